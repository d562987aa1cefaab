// Battery voltage 0x1001: decoding of the voltage, flags and status, and its notification.
#include "Features/Feature1001BatteryVoltage.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;

namespace {
using Info = IFeature1001BatteryVoltage::BatteryInfo;
struct VoltageSink : Subscriber<IFeature1001BatteryVoltage::Report> {
    std::vector<Info> events;
    void OnBatteryInfoChange(const Info info) override { events.push_back(info); }
};
}  // namespace

class BatteryVoltage1001Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        model_ = std::make_shared<sim::BatteryVoltageModel>(4000, 0x89);
        voltage_ = attach<Feature1001BatteryVoltage>(model_);
        ASSERT_TRUE(voltage_);
    }
    std::shared_ptr<sim::BatteryVoltageModel> model_;
    std::shared_ptr<Feature1001BatteryVoltage> voltage_;
};

TEST_F(BatteryVoltage1001Test, ReadAndNotifications) {
    Info info;
    info.eventFlag = 7;
    ASSERT_TRUE(voltage_->getBatteryInfo(info));
    EXPECT_EQ(info.voltage, 4000);
    EXPECT_TRUE(info.flag7);
    EXPECT_TRUE(info.flag3);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.eventFlag, 7);  // untouched by the query
    EXPECT_TRUE(voltage_->showBatteryStatus());
    EXPECT_EQ(model_->showRequests(), 1);

    host();
    VoltageSink sink;
    sink.subscribe(voltage_, Delivery::Queued);
    struct Row {
        int function;
        Bytes payload;
        bool raised;
    } rows[] = {{0, bytes({0x0F, 0xA0, 0x89, 0x00}), true},
                {1, bytes({0x0F, 0xA0, 0x89, 0x00}), false},
                {0, bytes({0x0F, 0xA0, 0x89}), false}};
    for (const auto& r : rows) {
        voltage_->processFeatureReport(r.function, r.payload);
        const auto names = queuedEventNames();
        pump();
        ASSERT_EQ(sink.events.size(), r.raised ? 1u : 0u) << r.function << " " << r.payload.size();
        if (!r.raised) continue;
        EXPECT_EQ(names, std::vector<std::string>{"IFeature1001BatteryVoltage::Report::OnBatteryInfoChange"});
        const Info& e = sink.events[0];
        EXPECT_EQ(e.eventFlag, 1);
        EXPECT_EQ(e.voltage, 4000);
        EXPECT_TRUE(e.flag7 && e.flag3);
        EXPECT_EQ(e.status, 1);
        sink.events.clear();
    }
    // From the remote itself.
    model_->set(3700, 0x02);
    channel_->drain();
    pump();
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].voltage, 3700);
    EXPECT_FALSE(sink.events[0].flag7 || sink.events[0].flag3);
    EXPECT_EQ(sink.events[0].status, 2);
}

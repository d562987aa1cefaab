// Battery level 0x1000: queries, the reply cache flag, and every notification as a level event.
#include "Features/Feature1000BatteryUnifiedLeveStatus.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;

namespace {
struct BatterySink : Subscriber<IFeature1000BatteryUnifiedLevelStatus::Report> {
    std::vector<std::array<short, 3>> events;
    void onBatteryLevelStatus(short level, short next, short status) override {
        events.push_back({level, next, status});
    }
};
}  // namespace

class Battery1000Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        model_ = std::make_shared<sim::BatteryModel>(80, 50, sim::BatteryModel::kDischarging);
        model_->setCapability(4, 0x02, 0x1234, 5);
        battery_ = attach<Feature1000BatteryUnifiedLeveStatus>(model_);
        ASSERT_TRUE(battery_);
    }
    std::shared_ptr<sim::BatteryModel> model_;
    std::shared_ptr<Feature1000BatteryUnifiedLeveStatus> battery_;
};

TEST_F(Battery1000Test, LevelAndCapability) {
    short levels = 0, flags = 0;
    unsigned value = 0, critical = 0;
    ASSERT_TRUE(battery_->GetBatteryCapability(&levels, &flags, &value, &critical));
    EXPECT_EQ(levels, 4);
    EXPECT_EQ(flags, 2);
    EXPECT_EQ(value, 0x1234u);
    EXPECT_EQ(critical, 5u);

    struct Row {
        Bytes reply;
        std::array<short, 3> expected;
    } rows[] = {{bytes({80, 50, 0}), {80, 50, 0}}, {bytes({0xFF, 0x80, 0x04}), {255, 128, 4}}};
    for (const auto& r : rows) {
        answerNext(0, r.reply);
        short level = 0, next = 0, status = 9;
        ASSERT_TRUE(battery_->GetBatteryLevelStatus(&level, &next, &status));
        EXPECT_EQ((std::array<short, 3>{level, next, status}), r.expected);
    }
    EXPECT_TRUE(battery_->GetBatteryLevelStatus(nullptr, nullptr, nullptr));

    // The level is always asked; the capability may come from the reply cache.
    markCalls();
    EXPECT_TRUE(battery_->GetBatteryLevelStatus(nullptr, nullptr, nullptr));
    EXPECT_TRUE(battery_->GetBatteryLevelStatus(nullptr, nullptr, nullptr));
    EXPECT_TRUE(battery_->GetBatteryCapability(&levels, nullptr, nullptr, nullptr));
    const auto sent = calls();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& c) { return c.first == 0; }), 2);
}

TEST_F(Battery1000Test, AShortCapabilityAnswerFails) {
    answerNext(1, bytes({4, 2, 0}));
    short levels = 0;
    EXPECT_FALSE(battery_->GetBatteryCapability(&levels, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_EQ(levels, 0);
}

TEST_F(Battery1000Test, EveryNotificationIsALevelEvent) {
    host();
    BatterySink sink;
    sink.subscribe(battery_, Delivery::Queued);
    struct Row {
        std::function<void()> cause;
        std::vector<std::array<short, 3>> expected;
    } rows[] = {
        {[&] { model_->set(50, 20, sim::BatteryModel::kCharging); }, {{50, 20, 1}}},
        {[&] { model_->setCharging(false); }, {{50, 20, 0}}},
        {[&] {
             notify(7, bytes({0x32, 0x14, 0x01}));
         },
         {{50, 20, 1}}},  // any function number
        {[&] {
             battery_->processFeatureReport(0, bytes({0x32, 0x14}));
         },
         {}},
    };
    for (auto& r : rows) {
        r.cause();
        channel_->drain();
        const auto names = queuedEventNames();
        pump();
        EXPECT_EQ(sink.events, r.expected);
        EXPECT_EQ(names, std::vector<std::string>(
                             r.expected.size(),
                             "Feature1000BatteryUnifiedLeveStatus::Report::onBatteryLevelStatus"));
        sink.events.clear();
    }
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
}

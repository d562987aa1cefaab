// 3D sensor 0x1A01: the parameter block, modes and state, and the axis notifications.
#include "Features/Feature1A013DSensor.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {
struct AxisSink : Subscriber<IFeature1A013DSensor::RawXYZReport>,
                  Subscriber<IFeature1A013DSensor::Notif1Report>,
                  Subscriber<IFeature1A013DSensor::Notif2Report> {
    EventLines lines;
    void onRawXYZReport(short x, short y, short z) override { lines.add("raw", x, y, z); }
    void onNotif1(short x, short y, short z) override { lines.add("notif1", x, y, z); }
    void onNotif2(short x, short y, short z) override { lines.add("notif2", x, y, z); }
};
}  // namespace

class Sensor1A01Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        // Function 1 answers the block last set (without its first byte); 2 and 4 answer counts.
        f_ = attachScripted<Feature1A013DSensor>(0x1A01, [this](std::uint8_t fn, const sim::Frame& p) {
            std::lock_guard<std::mutex> guard(lock_);
            switch (fn) {
                case 0:
                    block_ = p;
                    return longAnswer(p);
                case 1:
                    return longAnswer(Bytes(block_.begin() + 1, block_.end()));
                case 2:
                    return sim::Answer::data({5});
                case 3:
                    return sim::Answer::data({});
                case 4:
                    return sim::Answer::data({2});
                default:
                    return sim::Answer::fail(sim::krn20::kErrInvalidFunction);
            }
        });
        ASSERT_TRUE(f_);
    }
    std::mutex lock_;
    Bytes block_ = Bytes(12, B(0));
    std::shared_ptr<Feature1A013DSensor> f_;
};

TEST_F(Sensor1A01Test, ParametersGoOutBigEndianAndComeBackWithoutTheirFirstByte) {
    ASSERT_TRUE(f_->SetParameters(B(1), B(2), -2, B(4), B(5), 0x1234, -32768, 32767));
    EXPECT_TRUE(lastCallIs(0, bytes({1, 2, 0xFF, 0xFE, 4, 5, 0x12, 0x34, 0x80, 0x00, 0x7F, 0xFF})));
    Byte o1{}, o3{}, o4{};
    short o2 = 0, o5 = 0, o6 = 0, o7 = 0;
    ASSERT_TRUE(f_->GetParameters(&o1, &o2, &o3, &o4, &o5, &o6, &o7));
    EXPECT_TRUE(lastCallIs(1, bytes({0x00})));
    EXPECT_EQ(U(o1), 2u);
    EXPECT_EQ(o2, -2);
    EXPECT_EQ(U(o3), 4u);
    EXPECT_EQ(U(o4), 5u);
    EXPECT_EQ(o5, 0x1234);
    EXPECT_EQ(o6, -32768);
    EXPECT_EQ(o7, 32767);
    EXPECT_TRUE(f_->GetParameters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

    Byte count{}, state{};
    ASSERT_TRUE(f_->GetNumOfModes(&count));
    EXPECT_TRUE(lastCallIs(2, bytes({0x00})));
    EXPECT_EQ(U(count), 5u);
    ASSERT_TRUE(f_->Get3DSensorState(&state));
    EXPECT_TRUE(lastCallIs(4, bytes({0x00})));
    EXPECT_EQ(U(state), 2u);
    ASSERT_TRUE(f_->SetMode(B(3)));  // any successful exchange
    EXPECT_TRUE(lastCallIs(3, bytes({0x03})));
}

TEST_F(Sensor1A01Test, ShortRepliesFailWithoutWritingOutputs) {
    struct Row {
        const char* what;
        unsigned function;
        Bytes reply;
        std::function<bool()> call;
    } rows[] = {
        {"parameters in 10 bytes", 1, padTo({}, 10),
         [&] {
             short o2 = 99;
             const bool ok = f_->GetParameters(nullptr, &o2, nullptr, nullptr, nullptr, nullptr, nullptr);
             EXPECT_EQ(o2, 99);
             return ok;
         }},
        {"set answered in a short report", 0, bytes({1, 2, 3}),
         [&] { return f_->SetParameters(B(0), B(0), 0, B(0), B(0), 0, 0, 0); }},
    };
    for (const auto& r : rows) {
        answerNext(r.function, r.reply, true);
        EXPECT_FALSE(r.call()) << r.what;
        EXPECT_EQ(errcode, ERR_SHORT_REPLY) << r.what;
    }
    remote_->errorNext(sim::krn20::kErrBusy + 1);
    EXPECT_FALSE(f_->SetMode(B(1)));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrBusy + 1);
}

TEST_F(Sensor1A01Test, NotificationsCarryThreeSignedAxes) {
    AxisSink sink;
    sink.Subscriber<IFeature1A013DSensor::RawXYZReport>::subscribe(f_, Delivery::Queued);
    sink.Subscriber<IFeature1A013DSensor::Notif1Report>::subscribe(f_, Delivery::Queued);
    sink.Subscriber<IFeature1A013DSensor::Notif2Report>::subscribe(f_, Delivery::Queued);
    const Bytes axes = bytes({0xFF, 0xFE, 0x00, 0x01, 0x80, 0x00, 0, 0});
    struct Row {
        int event;
        Bytes payload;
        std::vector<std::string> lines, names;
    } rows[] = {
        {0, axes, {"raw -2 1 -32768"}, {"Feature1A013DSensor::RawXYZReport::onRawXYZReport"}},
        {1, axes, {"notif1 -2 1 -32768"}, {"Feature1A013DSensor::Notif1Report::onNotif1"}},
        {2, axes, {}, {}},
        {0, Bytes(axes.begin(), axes.begin() + 7), {}, {}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(deliver(*f_, r.event, r.payload), r.names) << r.event;
        EXPECT_EQ(sink.lines.take(), r.lines) << r.event;
    }
    // A short report's three bytes carry no axes.
    notifyAndDrain(0, bytes({1, 2, 3}));
    EXPECT_TRUE(sink.lines.take().empty());
    notifyAndDrain(1, padTo(bytes({0, 7, 0, 8, 0, 9}), 16));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"notif1 7 8 9"});
}

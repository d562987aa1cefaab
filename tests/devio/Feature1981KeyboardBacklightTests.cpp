// Keyboard backlight 0x1981: the backlight duration and the backlight notification.
#include "Features/Feature1981KeyboardBacklight.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class KeyboardBacklight1981Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature1981KeyboardBacklight>(0x1981, [](std::uint8_t fn, const sim::Frame&) {
            return fn == 0 ? sim::Answer::data({0xC8}) : sim::Answer::data({});
        });
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature1981KeyboardBacklight> f_;
};

TEST_F(KeyboardBacklight1981Test, DurationOnTheWire) {
    short duration = 0;
    ASSERT_TRUE(f_->GetBacklightDuration(&duration));
    EXPECT_TRUE(lastCallIs(0, {}));
    EXPECT_EQ(duration, 200);
    EXPECT_TRUE(f_->GetBacklightDuration(nullptr));
    ASSERT_TRUE(f_->SetBacklightDuration(0x1234));
    EXPECT_TRUE(lastCallIs(1, bytes({0x34})));
    remote_->errorNext(sim::krn20::kErrInvalidArgument);
    EXPECT_FALSE(f_->SetBacklightDuration(1));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrInvalidArgument);
}

TEST_F(KeyboardBacklight1981Test, NotificationsOfAnyEventNumber) {
    struct Sink : Subscriber<IFeature1981KeyboardBacklight::Report> {
        EventLines lines;
        void onBacklightChangeEvent(short a, short b, short c) override { lines.add(a, b, c); }
    } sink;
    sink.subscribe(f_, Delivery::Queued);
    const std::string trace = "Feature1981KeyboardBacklight::Report::onBacklightChangeEvent";
    struct Row {
        int event;
        Bytes payload;
        std::vector<std::string> lines;
    } rows[] = {{0, bytes({0x05, 0x01, 0xFF}), {"5 1 255"}},
                {1, bytes({0x05, 0x01, 0xFF, 0x09}), {"5 1 255"}},
                {0, bytes({0x05, 0x01}), {}}};
    for (const auto& r : rows) {
        EXPECT_EQ(deliver(*f_, r.event, r.payload), std::vector<std::string>(r.lines.size(), trace));
        EXPECT_EQ(sink.lines.take(), r.lines);
    }
    notifyAndDrain(7, bytes({1, 2, 3}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"1 2 3"});
}

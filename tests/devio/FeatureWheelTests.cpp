// Wheel features 0x2130 (mode and movement) and 0x2110 (ratchet control mode).
#include "Features/Feature2110Gearvane.h"
#include "Features/Feature2130RatchetWheel.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class RatchetWheel2130Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature2130RatchetWheel>(0x2130, [](std::uint8_t fn, const sim::Frame&) {
            return fn == 0 ? sim::Answer::data({0xF0}) : sim::Answer::data({});
        });
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature2130RatchetWheel> f_;
};

TEST_F(RatchetWheel2130Test, ModeOnTheWire) {
    short mode = 0;
    ASSERT_TRUE(f_->GetWheelMode(&mode));
    EXPECT_EQ(mode, 240);
    EXPECT_TRUE(f_->GetWheelMode(nullptr));
    EXPECT_FALSE(f_->configured());
    ASSERT_TRUE(f_->SetWheelMode(0x102));
    EXPECT_TRUE(lastCallIs(1, bytes({0x02})));
    EXPECT_TRUE(f_->configured());
    auto keep = f_;
    f_.reset();
    freshRemote();
    EXPECT_FALSE(keep->GetWheelMode(&mode));
    EXPECT_EQ(errcode, ERR_GONE);
    keep->clear_configured();
    EXPECT_FALSE(keep->SetWheelMode(2));
    EXPECT_EQ(errcode, ERR_GONE);
}

TEST_F(RatchetWheel2130Test, MovementOfAnyEventNumber) {
    struct Sink : Subscriber<IFeature2130RatchetWheel::Report> {
        EventLines lines;
        void onWheelMovement(int a, int b) override { lines.add(a, b); }
    } sink;
    sink.subscribe(f_, Delivery::Queued);
    const std::string trace = "Feature2130RatchetWheel::Report::onWheelMovement";
    struct Row {
        int event;
        Bytes payload;
        std::vector<std::string> lines;
    } rows[] = {{0, bytes({0xFE, 0x03, 0x00}), {"-2 3"}},
                {5, bytes({0x7F, 0x80, 0x11, 0x22}), {"127 -128"}},
                {0, bytes({0xFE, 0x03}), {}}};
    for (const auto& r : rows) {
        EXPECT_EQ(deliver(*f_, r.event, r.payload), std::vector<std::string>(r.lines.size(), trace));
        EXPECT_EQ(sink.lines.take(), r.lines);
    }
    notifyAndDrain(1, bytes({0x01, 0xFF, 0}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"1 -1"});
}

TEST_F(RatchetWheel2130Test, GearvaneControlMode) {
    freshRemote();
    auto g = attachScripted<Feature2110Gearvane>(0x2110, [](std::uint8_t fn, const sim::Frame& p) {
        return fn == 1 ? sim::Answer::data({U(p[0]), U(p[1])}) : sim::Answer::data({0x02, 0x0A});
    });
    ASSERT_TRUE(g);
    unsigned mode = 0;
    Byte setting{};
    ASSERT_TRUE(g->GetRatchetControlMode(&mode, &setting));
    EXPECT_TRUE(lastCallIs(0, {}));
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(U(setting), 10u);
    EXPECT_TRUE(g->GetRatchetControlMode(nullptr, nullptr));
    ASSERT_TRUE(g->SetRatchetControlMode(0x103, B(0x20), &mode, &setting));
    EXPECT_TRUE(lastCallIs(1, bytes({0x03, 0x20})));
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(U(setting), 0x20u);
    EXPECT_TRUE(g->SetRatchetControlMode(2, B(10), nullptr, nullptr));
    EXPECT_FALSE(g->configured());
    remote_->errorNext(sim::krn20::kErrInvalidArgument);
    mode = 77;
    EXPECT_FALSE(g->SetRatchetControlMode(9, B(9), &mode, nullptr));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrInvalidArgument);
    EXPECT_EQ(mode, 77u);
}

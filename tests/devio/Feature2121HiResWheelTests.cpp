// Hi-res wheel 0x2121: capability, mode and ratchet; movement and ratchet notifications; mode changes
// made by other programs.
#include "Features/Feature2121HiResWheel.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {
struct WheelSink : Subscriber<IFeature2121HiResWheel::Report>,
                   Subscriber<IFeature2121HiResWheel::SettingChange>,
                   Subscriber<IFeature2121HiResWheel::RatchetSwitch> {
    EventLines lines;
    void onWheelMovement(bool flag, unsigned count, int v1, int v2) override {
        lines.add("move", flag, count, v1, v2);
    }
    void onRatchetSwitch(bool state) override { lines.add("ratchet", state); }
    void onSettingChange(unsigned swid, bool f1, bool f2, bool f3, unsigned m1, unsigned m2) override {
        lines.add("setting", swid, f1, f2, f3, m1, m2);
    }
    template <class F>
    void attach(const std::shared_ptr<F>& f) {
        Subscriber<IFeature2121HiResWheel::Report>::subscribe(f, Delivery::Queued);
        Subscriber<IFeature2121HiResWheel::SettingChange>::subscribe(f, Delivery::Queued);
        Subscriber<IFeature2121HiResWheel::RatchetSwitch>::subscribe(f, Delivery::Queued);
    }
};
}  // namespace

class HiResWheel2121Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        // The wheel keeps the mode set last; the ratchet is engaged.
        f_ = attachScripted<Feature2121HiResWheel>(0x2121, [this](std::uint8_t fn, const sim::Frame& p) {
            std::lock_guard<std::mutex> guard(lock_);
            switch (fn) {
                case 0:
                    return sim::Answer::data({8, 0x0A});
                case 2:
                    mode_ = Bytes(p.begin(), p.begin() + 3);
                    [[fallthrough]];
                case 1:
                    return sim::Answer::data(mode_);
                case 3:
                    return sim::Answer::data({0x03});
                default:
                    return sim::Answer::fail(sim::krn20::kErrInvalidFunction);
            }
        });
        ASSERT_TRUE(f_);
    }
    std::mutex lock_;
    Bytes mode_ = bytes({0x06, 0x10, 0x20});
    std::shared_ptr<Feature2121HiResWheel> f_;
};

TEST_F(HiResWheel2121Test, CapabilityModeAndRatchet) {
    unsigned value = 0;
    bool b[4] = {};
    ASSERT_TRUE(f_->GetWheelCapability(&value, &b[0], &b[1], &b[2], &b[3]));
    EXPECT_EQ(value, 8u);
    EXPECT_EQ((std::vector<bool>{b[0], b[1], b[2], b[3]}), (std::vector<bool>{false, true, false, true}));
    // Only the capability may come from the reply cache.
    markCalls();
    ASSERT_TRUE(f_->GetWheelCapability(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(calls().empty());

    IFeature2121HiResWheel& wheel = *f_;
    bool f1 = false, f2 = false, f3 = false;
    unsigned m1 = 0, m2 = 0;
    ASSERT_TRUE(wheel.GetWheelMode(&f1, &f2, &f3, &m1, &m2));
    EXPECT_TRUE(lastCallIs(1, {}));
    EXPECT_EQ((std::vector<unsigned>{f1, f2, f3, m1, m2}), (std::vector<unsigned>{0, 1, 1, 0x10, 0x20}));
    ASSERT_TRUE(wheel.GetWheelMode(&f1, &f2, &m1, &m2));

    struct Row {
        std::function<bool()> set;
        Bytes params;
    } rows[] = {
        {[&] { return wheel.SetWheelMode(true, false, true, 0x108, 7, &f1, &f2, &f3, &m1, &m2); },
         bytes({0x05, 0x08, 0x07})},
        {[&] { return wheel.SetWheelMode(true, true, 1, 2, &f1, &f2, &m1, &m2); }, bytes({0x03, 0x01, 0x02})},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(r.set());
        EXPECT_TRUE(lastCallIs(2, r.params));
        EXPECT_EQ(m1, U(r.params[1]));
        EXPECT_EQ(m2, U(r.params[2]));
    }
    EXPECT_TRUE(f_->configured());
    bool ratchet = false;
    ASSERT_TRUE(f_->GetRatchetSwitchState(&ratchet));
    EXPECT_TRUE(lastCallIs(3, {}));
    EXPECT_TRUE(ratchet);

    // A refused mode writes nothing.
    remote_->errorNext(sim::krn20::kErrInvalidArgument);
    m1 = 99;
    EXPECT_FALSE(wheel.SetWheelMode(true, true, true, 1, 2, &f1, &f2, &f3, &m1, &m2));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrInvalidArgument);
    EXPECT_EQ(m1, 99u);
}

TEST_F(HiResWheel2121Test, SettingTheModeOfAGoneDeviceSendsNothing) {
    auto keep = f_;
    freshRemote();
    EXPECT_FALSE(keep->SetWheelMode(true, false, 1, 2, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_GONE);
}

TEST_F(HiResWheel2121Test, NotificationsAndOtherProgramsChanges) {
    WheelSink sink;
    sink.attach(f_);
    struct Row {
        bool foreign;
        int function;
        unsigned swid;
        Bytes payload;
        std::vector<std::string> lines, names;
    } rows[] = {
        {false,
         0,
         0,
         bytes({0x13, 0xFF, 0xFE, 0x00, 0x05}),
         {"move true 3 -2 5"},
         {"Feature2121HiResWheel::Report::onWheelMovement"}},
        {false,
         0,
         0,
         bytes({0x0F, 0x80, 0x00, 0x7F, 0xFF}),
         {"move false 15 -32768 32767"},
         {"Feature2121HiResWheel::Report::onWheelMovement"}},
        {false, 0, 0, bytes({0x13, 0xFF, 0xFE}), {}, {}},
        {false,
         1,
         0,
         bytes({0x02, 0x00, 0x00}),
         {"ratchet false"},
         {"Feature2121HiResWheel::RatchetSwitch::onRatchetSwitch"}},
        {false,
         1,
         0,
         bytes({0x03, 0x00, 0x00}),
         {"ratchet true"},
         {"Feature2121HiResWheel::RatchetSwitch::onRatchetSwitch"}},
        {false, 2, 0, bytes({0x03, 0x00, 0x00}), {}, {}},
        {true,
         2,
         3,
         bytes({0x06, 0x10, 0x00}),
         {"setting 3 false true true 16 0"},
         {"Feature2121HiResWheel::SettingChange::onSettingChange"}},
        {true, 1, 3, bytes({0x06, 0x10, 0x00}), {}, {}},
        {true, 2, 3, bytes({0x06, 0x10}), {}, {}},
    };
    for (const auto& r : rows) {
        const auto names = r.foreign ? deliverForeign(*f_, unsigned(r.function), r.swid, r.payload)
                                     : deliver(*f_, r.function, r.payload);
        EXPECT_EQ(names, r.names) << toHex(r.payload);
        EXPECT_EQ(sink.lines.take(), r.lines) << toHex(r.payload);
    }
    // The same through the remote: a short report is too short for a movement, another program's reply
    // arrives as an unexpected one.
    notifyAndDrain(0, bytes({0x13, 0xFF, 0xFE}));
    EXPECT_TRUE(sink.lines.take().empty());
    foreignReply(2, kForeignSwid, bytes({0x01, 0x02, 0x03}));
    drainQueue();
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"setting 3 true false false 2 3"});
}

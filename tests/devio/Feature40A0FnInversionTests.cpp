// Fn inversion 0x40A0, 0x40A2 and 0x40A3: queries and settings on the wire, 0x40A2's stored settings and
// their replay, other programs' settings and F-lock changes.
#include "Features/Feature40A0FnInversion.h"
#include "Features/Feature40A2FnInversion.h"
#include "Features/Feature40A3FnInversion.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {

struct Sink : Subscriber<IFeature40A2FnInversion::SettingChange>,
              Subscriber<IFeature40A3FnInversion::Report> {
    EventLines lines;
    void onSettingChange(unsigned swid, bool value) override { lines.add("setting", swid, value); }
    void onFLockChange(short lead, bool a, bool b, int extra) override {
        lines.add("flock", lead, a, b, extra);
    }
};

}  // namespace

class FnInversionTest : public RemoteFeatureTest {
  protected:
    std::vector<Bytes> writesOf(unsigned function) const {
        std::vector<Bytes> out;
        for (const auto& [fn, p] : calls())
            if (fn == function) out.push_back(Bytes(p.begin(), p.begin() + 1));
        return out;
    }
};

TEST_F(FnInversionTest, Global40A0) {
    auto f = attachResponding<Feature40A0FnInversion>();
    ASSERT_TRUE(f);
    struct Row {
        unsigned byte;
        bool inverted;
    } rows[] = {{0x11, true}, {0x01, true}, {0x10, false}, {0x02, false}};
    for (const auto& r : rows) {
        answer(0, bytes({r.byte}));
        bool inverted = !r.inverted;
        ASSERT_TRUE(f->GetGlobalFnInversion(inverted));
        EXPECT_EQ(inverted, r.inverted) << r.byte;
    }
    ASSERT_TRUE(f->SetGlobalFnInversion(true));
    EXPECT_TRUE(lastCallIs(1, bytes({0x01})));
    EXPECT_FALSE(f->configured());
    // Nothing is kept for a device that is away.
    disconnect();
    EXPECT_FALSE(f->SetGlobalFnInversion(true));
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
    EXPECT_FALSE(f->pending());
}

TEST_F(FnInversionTest, Stored40A2SettingsAreReplayedInOrder) {
    auto f = attachResponding<Feature40A2FnInversion>();
    ASSERT_TRUE(f);
    answer(0, bytes({0x01, 0x00}));
    bool a = false, b = true;
    ASSERT_TRUE(f->GetGlobalFnInversion(a, b));
    EXPECT_TRUE(lastCallIs(0, bytes({0x00})));
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);

    disconnect();
    EXPECT_TRUE(f->SetGlobalFnInversion(true));
    EXPECT_EQ(errcode, ERR_NONE);
    EXPECT_EQ(errcode_str, nullptr);
    EXPECT_TRUE(f->SetGlobalFnInversion(false));
    EXPECT_EQ(f->pendingValues(), bytes({1, 0}));
    EXPECT_TRUE(f->pending());
    reconnect();
    markCalls();
    EXPECT_TRUE(f->process_pending_changes_base(false));
    EXPECT_EQ(writesOf(1), (std::vector<Bytes>{bytes({1}), bytes({0})}));
    EXPECT_TRUE(f->pendingValues().empty());
    EXPECT_FALSE(f->pending());
}

TEST_F(FnInversionTest, A40A2ReplayThatFailsKeepsEverything) {
    auto f = attachResponding<Feature40A2FnInversion>();
    // Claimed while connected, so that the replay sends only the settings.
    ASSERT_TRUE(f->SetGlobalFnInversion(false));
    disconnect();
    ASSERT_TRUE(f->SetGlobalFnInversion(true));
    ASSERT_TRUE(f->SetGlobalFnInversion(false));
    reconnect();
    // The second value is refused by the device.
    int seen = 0;
    const int index = index_;
    script_->setScript(
        [&seen, index](const sim::Frame& fr, sim::RemoteModel&) -> std::optional<std::vector<sim::Frame>> {
            if (U(fr[2]) != unsigned(index) || (U(fr[3]) >> 4) != 1 || ++seen != 2) return std::nullopt;
            return std::vector<sim::Frame>{sim::errorFrame20(fr, sim::krn20::kErrHardware)};
        });
    EXPECT_FALSE(f->process_pending_changes_base(false));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
    EXPECT_EQ(f->pendingValues(), bytes({1, 0}));
    EXPECT_TRUE(f->pending());
    script_->setScript(nullptr);
    // Any failure other than an absent device stores nothing.
    remote_->errorNext(sim::krn20::kErrInvalidArgument);
    EXPECT_FALSE(f->SetGlobalFnInversion(true));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrInvalidArgument);
    EXPECT_EQ(f->pendingValues().size(), 2u);
}

TEST_F(FnInversionTest, OtherProgramsSettingsAndFLockChanges) {
    auto f2 = attachResponding<Feature40A2FnInversion>();
    Sink sink;
    sink.Subscriber<IFeature40A2FnInversion::SettingChange>::subscribe(f2, Delivery::Immediate);
    foreignReply(1, kForeignSwid, bytes({0x00}));
    foreignReply(1, kForeignSwid, bytes({0x05}));
    foreignReply(0, kForeignSwid, bytes({0x01}));
    EXPECT_EQ(sink.lines.take(), (std::vector<std::string>{"setting 3 false", "setting 3 true"}));

    freshRemote();
    auto f3 = attachResponding<Feature40A3FnInversion>();
    sink.Subscriber<IFeature40A3FnInversion::Report>::subscribe(f3, Delivery::Immediate);
    notify(2, bytes({0x03, 0x00, 0x01, 0xFF}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"flock 3 false true 255"});
    // A short report's three bytes are too few.
    notify(0, bytes({0x03, 0x00, 0x01}));
    EXPECT_TRUE(sink.lines.take().empty());
}

TEST_F(FnInversionTest, LeadByteOf40A3GoesOutAndComesBack) {
    auto f = attachResponding<Feature40A3FnInversion>();
    answer(0, bytes({0x01, 0x01, 0x00, 0x07}));
    Byte lead = B(2);
    bool a = false, b = true;
    int extra = 0;
    ASSERT_TRUE(f->GetGlobalFnInversion(lead, a, b, &extra));
    EXPECT_TRUE(lastCallIs(0, bytes({0x02})));
    EXPECT_EQ(U(lead), 1u);
    EXPECT_TRUE(a);
    EXPECT_FALSE(b);
    EXPECT_EQ(extra, 7);
    EXPECT_TRUE(f->GetGlobalFnInversion(lead, a, b, nullptr));
    answer(1, bytes({0, 0, 0, 0}));
    ASSERT_TRUE(f->SetGlobalFnInversion(B(4), true));
    EXPECT_TRUE(lastCallIs(1, bytes({0x04, 0x01})));
    answer(1, bytes({0, 0, 0}));
    EXPECT_FALSE(f->SetGlobalFnInversion(B(4), false));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
}

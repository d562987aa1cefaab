// Disable keys 0x4521 (five keys, stored while away, other programs' settings) and 0x4522 (keys by usage
// in commands of 15).
#include "Features/Feature4521DisableKeys.h"
#include "Features/Feature4522DisableKeysByUsage.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {
struct DisableKeysSink : Subscriber<IFeature4521DisableKeys::SettingChange> {
    EventLines lines;
    void onSettingChange(unsigned swid, bool a, bool b, bool c, bool d, bool e) override {
        lines.add("setting", swid, a, b, c, d, e);
    }
};
}  // namespace

class DisableKeysTest : public RemoteFeatureTest {
  protected:
    // Parameter bytes of every command of a function since the last mark, padding dropped past n.
    std::vector<Bytes> sentTo(unsigned function, std::size_t n) const {
        std::vector<Bytes> out;
        for (const auto& [fn, p] : calls())
            if (fn == function)
                out.push_back(Bytes(p.begin(), p.begin() + static_cast<long>(std::min(n, p.size()))));
        return out;
    }
};

TEST_F(DisableKeysTest, FiveKeysOnTheWire) {
    auto f = attachResponding<Feature4521DisableKeys>();
    ASSERT_TRUE(f);
    struct Row {
        bool k[5];
        unsigned byte;
    } rows[] = {{{true, false, false, false, true}, 0x11},
                {{true, true, true, true, true}, 0x1F},
                {{false, true, false, true, false}, 0x0A}};
    for (auto r : rows) {
        ASSERT_TRUE(f->SetDisabledKeysNow(r.k[0], r.k[1], r.k[2], r.k[3], r.k[4]));
        EXPECT_TRUE(lastCallIs(2, bytes({r.byte})));
    }
    EXPECT_TRUE(f->configured());
    answer(1, bytes({0xE8, 0x00}));
    bool k1 = true, k2 = false, k3 = true, k4 = true, k5 = true;
    ASSERT_TRUE(f->GetDisabledKeys(k1, k2, k3, k4, k5));
    EXPECT_TRUE(lastCallIs(1, bytes({0x00})));
    EXPECT_FALSE(k1);
    EXPECT_TRUE(k2);
    EXPECT_FALSE(k3 || k4 || k5);
    // Capabilities may come from the reply cache; the disabled keys are always asked.
    answer(0, bytes({0x1F, 0x00}));
    markCalls();
    ASSERT_TRUE(f->GetCapabilities(k1, k2, k3, k4, k5));
    ASSERT_TRUE(f->GetCapabilities(k1, k2, k3, k4, k5));
    EXPECT_TRUE(k1 && k2 && k3 && k4 && k5);
    ASSERT_TRUE(f->GetDisabledKeys(k1, k2, k3, k4, k5));
    ASSERT_TRUE(f->GetDisabledKeys(k1, k2, k3, k4, k5));
    std::vector<unsigned> fns;
    for (const auto& c : calls()) fns.push_back(c.first);
    EXPECT_EQ(fns, (std::vector<unsigned>{0, 1, 1}));
}

TEST_F(DisableKeysTest, SettingsStoredWhileAwayAreReplayed) {
    auto f = attachResponding<Feature4521DisableKeys>();
    disconnect();
    bool t = true, n = false;
    EXPECT_TRUE(f->SetDisabledKeys(t, n, n, n, t));
    EXPECT_EQ(errcode, ERR_NONE);
    EXPECT_TRUE(f->SetDisabledKeys(n, n, n, n, t));
    EXPECT_EQ(f->pendingSettings().size(), 2u);
    EXPECT_TRUE(t && !n);  // the flags are not changed
    reconnect();
    markCalls();
    EXPECT_TRUE(f->process_pending_changes_base(false));
    EXPECT_EQ(sentTo(2, 1), (std::vector<Bytes>{bytes({0x11}), bytes({0x01})}));
    EXPECT_TRUE(f->pendingSettings().empty());
    // Another program's setting is reported; its queries are not.
    DisableKeysSink sink;
    sink.subscribe(f, Delivery::Immediate);
    foreignReply(2, kForeignSwid, bytes({0x03}));
    foreignReply(1, kForeignSwid, bytes({0x03}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"setting 3 false false false true true"});
}

TEST_F(DisableKeysTest, UsagesInCommandsOfFifteen) {
    auto f = attachResponding<Feature4522DisableKeysByUsage>();
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->DisableKeys({0x104, 0x39}));
    EXPECT_TRUE(lastCallIs(1, bytes({0x04, 0x39, 0x00})));
    markCalls();
    ASSERT_TRUE(f->DisableKeys({}));
    EXPECT_EQ(sentTo(1, 1), std::vector<Bytes>{bytes({0x00})});

    struct Row {
        std::size_t usages;
        std::vector<std::size_t> counts;  // usages per command
    } rows[] = {{16, {15, 1}}, {30, {15, 15}}, {15, {15}}, {31, {15, 15, 1}}};
    for (const auto& r : rows) {
        std::vector<int> usages;
        for (std::size_t i = 0; i < r.usages; ++i) usages.push_back(int(0x100 + i));
        markCalls();
        ASSERT_TRUE(f->DisableKeys(usages));
        auto sent = sentTo(1, 16);
        ASSERT_EQ(sent.size(), r.counts.size()) << r.usages;
        std::size_t next = 0;
        for (std::size_t c = 0; c < sent.size(); ++c) {
            for (std::size_t i = 0; i < r.counts[c]; ++i) EXPECT_EQ(U(sent[c][i]), (next++) & 0xFF);
            EXPECT_EQ(U(sent[c][r.counts[c]]), 0u);
        }
    }
    // A failed first command leaves the rest unsent.
    remote_->errorNext(sim::krn20::kErrHardware);
    markCalls();
    EXPECT_FALSE(f->DisableKeys(std::vector<int>(16, 0x04)));
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_FALSE(f->configured());
}

TEST_F(DisableKeysTest, EnablingIsBoundedByTheCapability) {
    auto f = attachResponding<Feature4522DisableKeysByUsage>();
    struct Row {
        unsigned capability;
        Bytes sent;
    } rows[] = {{3, bytes({1, 2, 3, 0})}, {0, bytes({0})}, {9, bytes({1, 2, 3, 4, 5, 0})}};
    for (const auto& r : rows) {
        answer(0, bytes({r.capability}));
        ASSERT_TRUE(f->EnableKeys({1, 2, 3, 4, 5}));
        EXPECT_TRUE(lastCallIs(2, r.sent)) << r.capability;
    }
    int maxKeys = 0;
    ASSERT_TRUE(f->GetCapabilities(maxKeys));
    EXPECT_EQ(maxKeys, 9);
    remote_->errorNext(sim::krn20::kErrHardware);
    markCalls();
    EXPECT_FALSE(f->EnableKeys({1}));
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].first, 0u);
    ASSERT_TRUE(f->EnableAllKeys());
    EXPECT_TRUE(lastCallIs(3, {}));
}

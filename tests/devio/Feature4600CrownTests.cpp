// Crown 0x4600: capabilities and mode with zero-padded answers, crown events and other programs' modes.
#include "Features/Feature4600Crown.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;
using Crown = IFeature4600Crown;

namespace {
struct CrownSink : Subscriber<Crown::CrownEvent> {
    EventLines lines;
    void onCrownEvent(Crown::CrownEventData e) override {
        lines.add("event", unsigned(e.event), e.signed1, e.signed2, e.word, e.trailing);
    }
    void onModeChanged(unsigned swid, Crown::CrownMode m) override {
        lines.add("mode", swid, unsigned(m.mode0), unsigned(m.mode1), m.value2, m.value3, m.value4);
    }
};
std::string flags(const Crown::CrownInfo& i) {
    std::string s;
    for (bool b : i.flags0) s += b ? '1' : '0';
    s += ' ';
    for (bool b : i.flags1) s += b ? '1' : '0';
    return s;
}
}  // namespace

class Crown4600Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        f_ = attachResponding<Feature4600Crown>();
        ASSERT_TRUE(f_);
        sink_.subscribe(f_, Delivery::Immediate);
    }
    std::shared_ptr<Feature4600Crown> f_;
    CrownSink sink_;
};

TEST_F(Crown4600Test, InfoWithShortAnswersReadAsZeros) {
    struct Row {
        Bytes reply;
        bool exact;
        std::string flags;
        unsigned info1, info2;
    } rows[] = {{bytes({0x3F, 0x0F, 0x01, 0x2C, 0x00, 0x0A}), false, "111111 1111", 300, 10},
                {bytes({0x21, 0x00, 0x00}), false, "100001 0000", 0, 0}};
    for (const auto& r : rows) {
        freshRemote();
        f_ = attachResponding<Feature4600Crown>();
        answerNext(0, r.reply, r.exact);
        Crown::CrownInfo info;
        ASSERT_TRUE(f_->GetInfo(&info)) << toHex(r.reply);
        EXPECT_EQ(flags(info), r.flags);
        EXPECT_EQ(info.info1, r.info1);
        EXPECT_EQ(info.info2, r.info2);
    }
}

TEST_F(Crown4600Test, ModeGoesOutAndComesBackAsAnswered) {
    Crown::CrownMode m{1, 2, 0x103, 4, 5};
    answer(2, bytes({0x01, 0x02, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(f_->SetMode(&m));
    EXPECT_TRUE(lastCallIs(2, bytes({0x01, 0x02, 0x03, 0x04, 0x05})));
    EXPECT_EQ(m.value2 + m.value3 + m.value4, 0u);
    EXPECT_EQ(m.mode1, 2);
    EXPECT_TRUE(f_->configured());
    answer(1, bytes({7, 8, 9}));
    ASSERT_TRUE(f_->GetMode(&m));
    EXPECT_EQ(m.mode0, 7);
    EXPECT_EQ(m.value2, 9u);
    EXPECT_EQ(m.value4, 0u);
    markCalls();
    ASSERT_TRUE(f_->GetMode(&m));
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(Crown4600Test, CrownEventsAndOtherProgramsModes) {
    Bytes event(16, B(0));
    event[0] = B(0x42);
    event[1] = B(0xFF);
    event[2] = B(0x02);
    event[3] = B(0x01);
    event[14] = B(0x01);
    event[15] = B(0x00);
    notify(0, event);
    Bytes wordOrder(16, B(0));
    for (unsigned i = 3; i <= 6; ++i) wordOrder[i] = B(i);
    notify(0, wordOrder);
    notify(1, event);
    f_->processFeatureReport(0, Bytes(event.begin(), event.begin() + 15));
    foreignReply(2, kForeignSwid, bytes({0x02, 0x00, 0x00}));
    foreignReply(1, kForeignSwid, bytes({0x02, 0x00, 0x00}));
    EXPECT_EQ(sink_.lines.take(), (std::vector<std::string>{"event 66 -1 2 1 256", "event 0 0 0 100992003 0",
                                                            "mode 3 2 0 0 0 0"}));
}

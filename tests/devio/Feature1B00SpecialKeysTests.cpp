// Special keys 0x1B00: the control list and key changes decoded from every notification.
#include "Features/Feature1B00SpecialKeys.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class SpecialKeys1B00Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        // Two controls: 0xD9 (second id 0xA9, flags 0x31) and 0xDB.
        f_ = attachScripted<Feature1B00SpecialKeys>(0x1B00, [](std::uint8_t fn, const sim::Frame& p) {
            if (fn == 0) return sim::Answer::data({2});
            if (fn == 1 && U(p[0]) < 2) {
                const unsigned cid = U(p[0]) ? 0xDB : 0xD9;
                return longAnswer(bytes({0, cid, 0, cid - 0x30, 0x31}));
            }
            return sim::Answer::fail(sim::krn20::kErrOutOfRange);
        });
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature1B00SpecialKeys> f_;
};

TEST_F(SpecialKeys1B00Test, ControlListMayComeFromTheReplyCache) {
    unsigned count = 0;
    ASSERT_TRUE(f_->GetCount(&count));
    EXPECT_EQ(count, 2u);
    struct Row {
        unsigned index, cid, second;
    } rows[] = {{0, 0xD9, 0xA9}, {1, 0xDB, 0xAB}, {0x101, 0xDB, 0xAB}};
    for (const auto& r : rows) {
        unsigned cid = 0, second = 0;
        Byte flags{};
        ASSERT_TRUE(f_->GetCtrlIdInfo(r.index, &cid, &second, &flags)) << r.index;
        EXPECT_EQ(cid, r.cid);
        EXPECT_EQ(second, r.second);
        EXPECT_EQ(U(flags), 0x31u);
    }
    markCalls();
    EXPECT_TRUE(f_->GetCount(nullptr));
    EXPECT_TRUE(f_->GetCtrlIdInfo(0, nullptr, nullptr, nullptr));
    EXPECT_TRUE(calls().empty());
    // A short report lacks the flags byte.
    answerNext(1, bytes({0, 0xD9, 0}));
    EXPECT_FALSE(f_->GetCtrlIdInfo(5, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_FALSE(f_->GetCtrlIdInfo(7, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrOutOfRange);
}

TEST_F(SpecialKeys1B00Test, EveryEventNumberIsAKeyChange) {
    struct Sink : Subscriber<IFeature1B00SpecialKeys::KeyReport> {
        EventLines lines;
        void onKeyChange(std::vector<unsigned> ids) override { lines.add(ids); }
    } sink;
    sink.subscribe(f_, Delivery::Queued);
    const std::string trace = "Feature1B00SpecialKeys::KeyReport::onKeyChange";
    struct Row {
        int event;
        Bytes payload;
        std::vector<std::string> lines;
    } rows[] = {{0, bytes({0x00, 0xD9, 0, 0, 0, 0, 0, 0}), {"217,0,0,0"}},
                {1, bytes({0x00, 0xD9, 0x00, 0xDB, 0, 0, 0x12, 0x34, 0xFF}), {"217,219,0,4660"}},
                {2, Bytes(8, B(0)), {"0,0,0,0"}},
                {0, bytes({0x00, 0xD9, 0, 0, 0, 0, 0}), {}}};
    for (const auto& r : rows) {
        EXPECT_EQ(deliver(*f_, r.event, r.payload), std::vector<std::string>(r.lines.size(), trace));
        EXPECT_EQ(sink.lines.take(), r.lines);
    }
    notifyAndDrain(3, padTo(bytes({0x00, 0xDB}), 16));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"219,0,0,0"});
}

// Persistent remappable action 0x1C00: stored actions carried as bytes; failures keep their own code.
#include "Features/Feature1C00PersistentRemappableAction.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;
using Action = IFeature1C00PersistentRemappableAction::PersistentAction;

class RemappableAction1C00Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature1C00PersistentRemappableAction>(
            0x1C00, [](std::uint8_t fn, const sim::Frame& p) {
                switch (fn) {
                    case 0:
                        return sim::Answer::data({0x01, 0x02});
                    case 1:
                        return sim::Answer::data({3, 9});
                    case 2:
                        return sim::Answer::data({0x00, 0xC4, U(p[0])});
                    // The stored action echoes the control id: [cid, 0x11, 0x22, 0x3344, 0x55, 0x66].
                    case 3:
                        return longAnswer(bytes({U(p[0]), U(p[1]), 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
                    default:
                        return sim::Answer::data({});
                }
            });
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature1C00PersistentRemappableAction> f_;
};

TEST_F(RemappableAction1C00Test, RequestsAndDecodedReplies) {
    unsigned info = 9;
    ASSERT_TRUE(f_->getFeatureInfo(info));
    EXPECT_TRUE(lastCallIs(0, {}));
    EXPECT_EQ(info, 0x0102u);
    int first = 0, second = 0;
    ASSERT_TRUE(f_->getCount(first, second));
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 9);
    unsigned cid = 0;
    ASSERT_TRUE(f_->getCidInfo(B(3), B(0xFF), cid));
    EXPECT_TRUE(lastCallIs(2, bytes({3, 0xFF})));
    EXPECT_EQ(cid, 0x00C4u);
    Action a{};
    ASSERT_TRUE(f_->getPersistentAction(0x10D9, B(7), a));
    EXPECT_TRUE(lastCallIs(3, bytes({0x10, 0xD9, 7})));
    EXPECT_EQ(a.cid, 0x10D9u);
    EXPECT_EQ(U(a.byte2), 0x11u);
    EXPECT_EQ(U(a.byte3), 0x22u);
    EXPECT_EQ(a.word4, 0x3344u);
    EXPECT_EQ(U(a.byte6), 0x55u);
    EXPECT_EQ(U(a.byte7), 0x66u);

    struct Row {
        std::function<bool()> call;
        unsigned function;
        Bytes params;
    } rows[] = {
        {[&] { return f_->setPersistentAction(0x1234, B(0xFF), B(1), 0x0A0B, B(2)); }, 4,
         bytes({0x12, 0x34, 0xFF, 0x01, 0x0A, 0x0B, 0x02})},
        {[&] { return f_->setPersistentAction(0x71234, B(0), B(0), 0x10A0B, B(0)); }, 4,
         bytes({0x12, 0x34, 0, 0, 0x0A, 0x0B, 0})},  // only the low 16 bits
        {[&] { return f_->resetPersistentAction(0xD9, B(4)); }, 5, bytes({0x00, 0xD9, 4})},
        {[&] { return f_->resetToFactorySettings(B(1)); }, 6, bytes({1})},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(r.call()) << r.function;
        EXPECT_TRUE(lastCallIs(r.function, r.params));
    }
}

TEST_F(RemappableAction1C00Test, FailuresLeaveTheFirstValuesAndTheirOwnCode) {
    // A short reply: errcode 2, outputs at their first values.
    answerNext(3, bytes({0, 1, 2, 3, 4, 5, 6}), true);
    Action a{};
    EXPECT_FALSE(f_->getPersistentAction(1, B(0), a));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_EQ(a.cid, ~0u);
    EXPECT_EQ(a.word4, ~0u);
    EXPECT_EQ(U(a.byte2) & U(a.byte3) & U(a.byte6) & U(a.byte7), 0xFFu);

    // A failed exchange keeps the engine's code: an error reply, a remote that is away.
    remote_->errorNext(sim::krn20::kErrInvalidArgument);
    unsigned cid = 0;
    EXPECT_FALSE(f_->getCidInfo(B(1), B(2), cid));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrInvalidArgument);
    EXPECT_EQ(cid, ~0u);
    disconnect();
    unsigned info = 5;
    EXPECT_FALSE(f_->getFeatureInfo(info));
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
    EXPECT_EQ(info, 0u);
    int first = 0, second = 0;
    EXPECT_FALSE(f_->getCount(first, second));
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);
    EXPECT_FALSE(f_->resetToFactorySettings(B(0)));
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
}

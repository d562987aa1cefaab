// Configurable device properties 0x1806: the name in pieces of 15 bytes, its commit and the property byte.
#include "Features/Feature1806ConfigurableDeviceProperties.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class ConfigurableProperties1806Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature1806ConfigurableDeviceProperties>(
            0x1806, [this](std::uint8_t fn, const sim::Frame&) {
                return fn == 0 ? sim::Answer::data({max_.load()}) : sim::Answer::data({});
            });
        ASSERT_TRUE(f_);
    }
    Bytes name(std::size_t n) {
        Bytes b;
        for (std::size_t i = 0; i < n; ++i) b.push_back(B(0x41 + i));
        return b;
    }
    std::atomic<unsigned> max_{32};
    std::shared_ptr<Feature1806ConfigurableDeviceProperties> f_;
};

TEST_F(ConfigurableProperties1806Test, NameGoesInPiecesThatFollowTheFirstOffset) {
    struct Row {
        unsigned offset;
        std::size_t length;
        std::vector<std::pair<unsigned, std::size_t>> pieces;  // (offset byte, first name byte)
    } rows[] = {{0, 0, {{0, 0}}},
                {0, 15, {{0, 0}}},
                {0, 40, {{0x00, 0}, {0x0F, 15}, {0x1E, 30}}},
                // A name written from offset 5 continues at 20 and 35, not at 15 and 30.
                {5, 40, {{0x05, 0}, {0x14, 15}, {0x23, 30}}}};
    for (const auto& r : rows) {
        markCalls();
        const Bytes full = name(r.length);
        ASSERT_TRUE(f_->setDeviceName(r.offset, full, 0)) << r.length;
        const auto sent = calls();
        ASSERT_EQ(sent.size(), r.pieces.size()) << r.length;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const auto [offset, from] = r.pieces[i];
            const std::size_t n = std::min<std::size_t>(15, r.length - from);
            Bytes expected{B(offset)};
            expected.insert(expected.end(), full.begin() + long(from), full.begin() + long(from + n));
            EXPECT_EQ(sent[i].first, 1u);
            EXPECT_EQ(Bytes(sent[i].second.begin(), sent[i].second.begin() + long(expected.size())),
                      expected);
        }
    }
    // A failing piece stops the rest.
    markCalls();
    model_->setRespond([](std::uint8_t fn, const sim::Frame& p) {
        return fn == 1 && U(p[0]) == 15 ? sim::Answer::fail(sim::krn20::kErrHardware) : sim::Answer::data({});
    });
    EXPECT_FALSE(f_->setDeviceName(0, name(40), 0));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(ConfigurableProperties1806Test, CommitIsBoundByTheCachedMaximum) {
    struct Row {
        unsigned length, sent;
    } rows[] = {{40, 0x20}, {10, 0x0A}, {32, 0x20}, {0x120, 0x20}};
    for (const auto& r : rows) {
        markCalls();
        ASSERT_TRUE(f_->setDeviceNameCommit(r.length));
        EXPECT_TRUE(lastCallIs(2, bytes({r.sent})));
    }
    // The maximum was asked once; later commits take it from the reply cache.
    max_ = 64;
    markCalls();
    ASSERT_TRUE(f_->setDeviceNameCommit(40));
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_TRUE(lastCallIs(2, bytes({0x20})));
    unsigned max = 7;
    ASSERT_TRUE(f_->getDeviceNameMaxCount(max));
    EXPECT_EQ(max, 32u);
    ASSERT_TRUE(f_->setDeviceProperties(0x1FF));
    EXPECT_TRUE(lastCallIs(3, bytes({0xFF})));
}

TEST_F(ConfigurableProperties1806Test, NoMaximumNoCommit) {
    remote_->errorNext(sim::krn20::kErrUnsupported);
    unsigned max = 7;
    EXPECT_FALSE(f_->getDeviceNameMaxCount(max));
    EXPECT_EQ(max, 0u);
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrUnsupported);
    remote_->errorNext(sim::krn20::kErrUnsupported);
    markCalls();
    EXPECT_FALSE(f_->setDeviceNameCommit(10));
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 0u);
}

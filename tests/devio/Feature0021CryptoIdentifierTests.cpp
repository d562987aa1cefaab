#include "DeviceTestSupport.h"
#include "Features/Feature0021CryptoIdentifier.h"

using namespace devio;

namespace {
struct RegenEvents : Subscriber<IFeature0021CryptoIdentifier::RegenDetect> {
    std::vector<unsigned> seen;
    void onRegenerateIdentifier(unsigned swid) override { seen.push_back(swid); }
};
}  // namespace

class CryptoIdentifierTest : public DeviceFixture {
  protected:
    std::shared_ptr<Feature0021CryptoIdentifier> feature() {
        remote_->addFeature(0x0021, [this](std::uint8_t fn, const sim::Frame&, std::uint8_t) {
            if (fn == 2) {
                ++regenerations_;
                return sim::Answer::data({});
            }
            sim::Frame half;
            const std::size_t n = (fn == 1 && shortSecond_) ? 3 : 16;
            for (std::size_t i = 0; i < n; ++i) half.push_back(B(fn * 0x10 + i));
            return n == 16 ? sim::Answer::longData(half) : sim::Answer::data(half);
        });
        make();
        return device_->feature<Feature0021CryptoIdentifier>();
    }
    bool shortSecond_ = false;
    std::atomic<int> regenerations_{0};
};

TEST_F(CryptoIdentifierTest, IdentifierIsBothHalvesInOrder) {
    auto f = feature();
    ASSERT_TRUE(f);
    std::vector<unsigned char> id{0xEE};
    ASSERT_TRUE(f->GetIdentifier(id));
    ASSERT_EQ(id.size(), 32u);
    for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(id[i], (i / 16) * 0x10 + i % 16) << i;
    EXPECT_TRUE(f->RegenerateIdentifier());
    EXPECT_EQ(regenerations_, 1);
}

TEST_F(CryptoIdentifierTest, ShortSecondHalfFailsAndKeepsTheFirst) {
    shortSecond_ = true;
    auto f = feature();
    ASSERT_TRUE(f);
    std::vector<unsigned char> id;
    clear_error();
    EXPECT_FALSE(f->GetIdentifier(id));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_EQ(id.size(), 16u);
}

TEST_F(CryptoIdentifierTest, AnotherProgramsRegenerationIsAnEvent) {
    auto f = feature();
    ASSERT_TRUE(f);
    RegenEvents ev;
    ev.subscribe(std::static_pointer_cast<Feature>(f), Delivery::Immediate);
    f->processUnexpectedResponse(2, 5, bytes({1}));
    f->processUnexpectedResponse(0, 5, bytes({1, 2, 3}));
    f->processUnexpectedResponse(2, 9, {});
    EXPECT_EQ(ev.seen, (std::vector<unsigned>{5, 9}));
}

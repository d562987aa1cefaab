// Pointer axes orientation 0x2006: one 16-bit value, read and set; setting it claims nothing.
#include "Features/Feature2006PointerAxesOrientation.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class AxesOrientation2006Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature2006PointerAxesOrientation>(
            0x2006, [this](std::uint8_t fn, const sim::Frame& p) {
                if (fn == 1) value_ = (U(p[0]) << 8) | U(p[1]);
                return sim::Answer::data({value_ >> 8, value_ & 0xFF, 0});
            });
        ASSERT_TRUE(f_);
    }
    std::atomic<unsigned> value_{0x0203};
    std::shared_ptr<Feature2006PointerAxesOrientation> f_;
};

TEST_F(AxesOrientation2006Test, ValuesOnTheWire) {
    unsigned short out = 0;
    ASSERT_TRUE(f_->GetOrientation(&out));
    EXPECT_TRUE(lastCallIs(0, {}));
    EXPECT_EQ(out, 0x0203);
    EXPECT_TRUE(f_->GetOrientation(nullptr));
    struct Row {
        unsigned short value;
        Bytes params;
    } rows[] = {{0x0102, bytes({0x01, 0x02})}, {0xFFFF, bytes({0xFF, 0xFF})}, {0, bytes({0, 0})}};
    for (const auto& r : rows) {
        out = 1;
        ASSERT_TRUE(f_->SetOrientation(r.value, &out));
        EXPECT_TRUE(lastCallIs(1, r.params));
        EXPECT_EQ(out, r.value);
    }
    EXPECT_FALSE(f_->configured());
    remote_->errorNext(sim::krn20::kErrInvalidArgument);
    out = 7;
    EXPECT_FALSE(f_->SetOrientation(0x0909, &out));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrInvalidArgument);
    EXPECT_EQ(out, 7);
    auto keep = f_;
    freshRemote();
    EXPECT_FALSE(keep->SetOrientation(1, &out));
    EXPECT_EQ(errcode, ERR_GONE);
    EXPECT_FALSE(keep->configured());
}

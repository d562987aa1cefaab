// Touchpad raw XY 0x6100: the surface description, the raw report state, dual-point raw reports with
// 14-bit signed coordinates, and other programs' changes of the state.
#include "Features/Feature6100TouchPadRawXY.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;
using Raw = IFeature6100TouchPadRawXY;

namespace {

struct TouchPadSink : Subscriber<Raw::Report> {
    EventLines lines;
    std::vector<Raw::DualXYData> data;
    std::mutex lock;
    void onDualXYData(Raw::DualXYData d) override {
        std::lock_guard<std::mutex> guard(lock);
        data.push_back(d);
    }
    void onModeChanged(unsigned swid) override { lines.add("mode", swid); }
};

}  // namespace

class TouchPadRawXY6100Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        f_ = attachResponding<Feature6100TouchPadRawXY>();
        ASSERT_TRUE(f_);
        sink_.subscribe(f_, Delivery::Immediate);
    }
    std::shared_ptr<Feature6100TouchPadRawXY> f_;
    TouchPadSink sink_;
};

TEST_F(TouchPadRawXY6100Test, CoordinatesAreSigned14Bits) {
    struct Row {
        unsigned hi, lo;
        int value;
    } rows[] = {{0x1F, 0xFF, 8191}, {0x3F, 0xFF, -1}, {0x20, 0x00, -8192}, {0xC0, 0x05, 5}, {0x00, 0x00, 0}};
    for (const auto& r : rows) {
        Bytes p(16, B(0));
        p[2] = B(r.hi);
        p[3] = B(r.lo);
        p[11] = B(r.hi);
        p[12] = B(r.lo);
        const auto d = Feature6100TouchPadRawXY::decode(p);
        EXPECT_EQ(d.first.x, r.value);
        EXPECT_EQ(d.second.y, r.value);
    }
}

TEST_F(TouchPadRawXY6100Test, RawReportsAndModeChanges) {
    notify(0, bytes({0x01, 0x02, 0x00, 0x05, 0x3F, 0xFF, 0x11, 0x22, 0xA5, 0x20, 0x00, 0x1F, 0xFF, 0x33, 0x44,
                     0x3C}));
    ASSERT_EQ(sink_.data.size(), 1u);
    const auto& d = sink_.data[0];
    EXPECT_EQ(d.leading_word, 0x0102u);
    EXPECT_EQ(d.first.x, 5);
    EXPECT_EQ(d.first.y, -1);
    EXPECT_EQ(d.first.extra1, 0x11);
    EXPECT_EQ(d.first.extra2, 0x22);
    EXPECT_EQ(d.first.nibble, 10);
    EXPECT_EQ(d.first.lead0 + d.first.lead1, 0);
    EXPECT_TRUE(d.flags[0]);
    EXPECT_FALSE(d.flags[1]);
    EXPECT_TRUE(d.flags[2]);
    EXPECT_FALSE(d.flags[3]);
    EXPECT_EQ(d.second.x, -8192);
    EXPECT_EQ(d.second.y, 8191);
    EXPECT_EQ(d.second.extra1, 0x33);
    EXPECT_EQ(d.second.nibble, 3);
    EXPECT_EQ(d.trailing_nibble, 12);
    // A short report carries three bytes: nothing.
    notify(1, bytes({1, 2, 3}));
    EXPECT_EQ(sink_.data.size(), 1u);

    foreignReply(2, kForeignSwid, bytes({0x01}));
    foreignReply(1, kForeignSwid, bytes({0x01}));
    EXPECT_EQ(sink_.lines.take(), std::vector<std::string>{"mode 3"});
}

TEST_F(TouchPadRawXY6100Test, InfoAndState) {
    answer(0, bytes({0x12, 0x34, 0x56, 0x78, 4, 5, 6, 7, 8, 0xFE, 0xAA, 0xBB, 12, 0x0D, 0x0E, 15}));
    Raw::touchPadInfo_s info;
    ASSERT_TRUE(f_->GetTouchPadInfo(&info));
    EXPECT_EQ(info.info_word0, 0x1234);
    EXPECT_EQ(info.info_word1, 0x5678);
    EXPECT_EQ(U(info.info_byte4), 4u);
    EXPECT_EQ(U(info.info_byte8), 8u);
    EXPECT_FALSE(info.info_flag);
    EXPECT_EQ(U(info.info_byte12), 12u);
    EXPECT_EQ(info.info_word13, 0x0D0E);
    EXPECT_EQ(U(info.info_byte15), 15u);
    EXPECT_TRUE(f_->GetTouchPadInfo(nullptr));
    answerNext(0, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), true);
    EXPECT_FALSE(f_->GetTouchPadInfo(&info));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_EQ(info.info_word0, 0x1234);

    answer(1, bytes({0x02}));
    Byte state{};
    ASSERT_TRUE(f_->GetRawReportState(&state));
    EXPECT_EQ(U(state), 2u);
    EXPECT_TRUE(f_->GetRawReportState(nullptr));
    ASSERT_TRUE(f_->SetRawReportState(B(1)));
    EXPECT_TRUE(lastCallIs(2, bytes({0x01})));
    EXPECT_TRUE(f_->configured());
}

TEST_F(TouchPadRawXY6100Test, SettingTheStateOfAGoneDeviceSendsNothing) {
    auto f = f_;
    f_.reset();
    sink_.unsubscribe(f);
    dropDevice();
    EXPECT_FALSE(f->SetRawReportState(B(1)));
    EXPECT_EQ(errcode, ERR_GONE);
}

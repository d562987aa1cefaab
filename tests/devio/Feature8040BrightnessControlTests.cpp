// Brightness 0x8040 and report rate 0x8060: values on the wire, rate bounds refused without traffic,
// brightness notifications.
#include "Features/Feature8040BrightnessControl.h"
#include "Features/Feature8060ReportRate.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {
struct BrightnessSink : Subscriber<IFeature8040BrightnessControl::Report> {
    EventLines lines;
    void onBrightnessChanged(unsigned short b) override { lines.add("brightness", b); }
};
}  // namespace

class BrightnessAndRateTest : public RemoteFeatureTest {};

TEST_F(BrightnessAndRateTest, Brightness8040) {
    auto f = attachResponding<Feature8040BrightnessControl>();
    ASSERT_TRUE(f);
    answer(0, bytes({0x12, 0x34, 0x56, 0x78, 0, 0}));
    IFeature8040BrightnessControl::FeatureInfo info;
    ASSERT_TRUE(f->getInfo(info));
    EXPECT_EQ(info.word_0, 0x1234);
    EXPECT_EQ(info.byte_2, 0x56);
    EXPECT_EQ(info.byte_3, 0x78);
    answerNext(0, bytes({1, 2, 3, 4, 5}), true);
    EXPECT_FALSE(f->getInfo(info));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    answer(1, bytes({0x01, 0x02}));
    unsigned short b = 0;
    ASSERT_TRUE(f->getBrightness(b));
    EXPECT_EQ(b, 0x0102);
    ASSERT_TRUE(f->setBrightness(0x0102));
    EXPECT_TRUE(lastCallIs(2, bytes({0x01, 0x02})));
    // No query may come from the reply cache.
    markCalls();
    EXPECT_TRUE(f->getInfo(info));
    EXPECT_TRUE(f->getInfo(info));
    EXPECT_EQ(calls().size(), 2u);

    BrightnessSink sink;
    sink.subscribe(f, Delivery::Immediate);
    notify(0, bytes({0x00, 0x64}));
    notify(1, bytes({0x00, 0x64}));
    f->processFeatureReport(0, bytes({0x01}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"brightness 100"});
}

TEST_F(BrightnessAndRateTest, ReportRateBounds) {
    auto f = attachResponding<Feature8060ReportRate>();
    ASSERT_TRUE(f);
    struct Row {
        unsigned rate;
        bool sent;
    } rows[] = {{0, false}, {9, false}, {255, false}, {1, true}, {8, true}};
    for (const auto& r : rows) {
        markCalls();
        set_error(ERR_TIMEOUT);
        EXPECT_EQ(f->SetReportRate(static_cast<unsigned char>(r.rate)), r.sent) << r.rate;
        if (r.sent) {
            EXPECT_TRUE(lastCallIs(2, bytes({r.rate})));
        } else {
            EXPECT_TRUE(calls().empty());
            EXPECT_EQ(errcode, ERR_TIMEOUT);
        }
    }
    struct Read {
        unsigned answer;
        bool ok;
    } reads[] = {{0, false}, {9, false}, {1, true}, {8, true}};
    for (const auto& r : reads) {
        answer(1, bytes({r.answer}));
        unsigned char rate = 77;
        set_error(ERR_NONE);
        EXPECT_EQ(f->GetReportRate(&rate), r.ok) << r.answer;
        EXPECT_EQ(rate, r.ok ? r.answer : 77u);
        EXPECT_EQ(errcode, ERR_NONE);
    }
    answer(0, bytes({0xA5}));
    unsigned char list = 0;
    ASSERT_TRUE(f->GetReportRateList(&list));
    EXPECT_EQ(list, 0xA5);
    markCalls();
    EXPECT_FALSE(f->GetReportRateList(nullptr));
    EXPECT_FALSE(f->GetReportRate(nullptr));
    EXPECT_TRUE(calls().empty());
}

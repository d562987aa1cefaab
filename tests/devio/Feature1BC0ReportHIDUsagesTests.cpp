// Report HID usages 0x1BC0: usages in pieces of six, reset, and the device's usage event.
#include "Features/Feature1BC0ReportHIDUsages.h"
#include "Features/FeatureReply.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class HidUsages1BC0Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature1BC0ReportHIDUsages>(0x1BC0, nullptr);
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature1BC0ReportHIDUsages> f_;
};

TEST_F(HidUsages1BC0Test, UsagesGoInPiecesOfSixAndASingleLastUsageIsSent) {
    EXPECT_TRUE(f_->getInfo());
    EXPECT_TRUE(calls().empty());
    struct Row {
        std::size_t usages;
        std::vector<std::size_t> pieces;
    } rows[] = {{2, {2}}, {6, {6}}, {12, {6, 6}}, {7, {6, 1}}, {13, {6, 6, 1}}};
    for (const auto& r : rows) {
        IFeature1BC0ReportHIDUsages::UsagePackage package{0x0007, {}};
        for (std::size_t i = 0; i < r.usages; ++i) package.usages.push_back(0x0100 + unsigned(i));
        markCalls();
        ASSERT_TRUE(f_->reportUsages(B(1), package)) << r.usages;
        const auto sent = calls();
        ASSERT_EQ(sent.size(), r.pieces.size()) << r.usages;
        std::size_t next = 0;
        for (std::size_t p = 0; p < sent.size(); ++p) {
            Bytes expected = bytes({0x01, 0x00, 0x07});
            for (std::size_t i = 0; i < r.pieces[p]; ++i, ++next)
                reply::putBe16(expected, 0x0100 + unsigned(next));
            EXPECT_EQ(sent[p].first, 1u);
            EXPECT_EQ(Bytes(sent[p].second.begin(), sent[p].second.begin() + long(expected.size())),
                      expected);
        }
    }
    markCalls();
    ASSERT_TRUE(f_->reportUsages(B(1), {0x0007, {4, 5}}));
    EXPECT_TRUE(lastCallIs(1, bytes({0x01, 0x00, 0x07, 0x00, 0x04, 0x00, 0x05})));
    // One usage alone is refused, nothing sent.
    markCalls();
    EXPECT_FALSE(f_->reportUsages(B(1), {0x0007, {4}}));
    EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(calls().empty());
    ASSERT_TRUE(f_->resetAllUsages());
    EXPECT_TRUE(lastCallIs(2, {}));
    remote_->errorNext(sim::krn20::kErrHardware);
    EXPECT_FALSE(f_->resetAllUsages());
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
}

TEST_F(HidUsages1BC0Test, UsageEventCarriesThePageAndOneUsagePerByte) {
    struct Sink : Subscriber<IFeature1BC0ReportHIDUsages::Report> {
        EventLines lines;
        void OnUsageEvent(const IFeature1BC0ReportHIDUsages::UsagePackage& p) override {
            lines.add(p.usagePage, p.usages);
        }
    } sink;
    sink.subscribe(f_, Delivery::Queued);
    const std::string trace = "IFeature1BC0ReportHIDUsages::Report::OnUsageEvent";
    EXPECT_EQ(deliver(*f_, 0, bytes({0x00, 0x0C, 0xE9, 0x00, 0x00})), std::vector<std::string>{trace});
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"12 233,0,0"});
    EXPECT_TRUE(deliver(*f_, 1, bytes({0x00, 0x0C, 0xE9})).empty());
    EXPECT_TRUE(sink.lines.take().empty());
    // A long report: fourteen usages, trailing zeros included.
    notifyAndDrain(0, padTo(bytes({0x01, 0x02, 0x03}), 16));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"258 3,0,0,0,0,0,0,0,0,0,0,0,0,0"});
}

// Backlights 0x1982 and 0x1983: configurations, information and the backlight notification.
#include "Features/Feature1982Backlight.h"
#include "Features/Feature1983KeyboardBacklight.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {
struct BacklightSink : Subscriber<IFeature1982Backlight::Report>,
                       Subscriber<IFeature1983KeyboardBacklight::Report> {
    EventLines lines;
    void onBacklightInfoEvent(Byte a, Byte b, Byte s) override { lines.add("info", a, b, s); }
    void onBacklightEventChange(Byte a, Byte b, Byte s) override { lines.add("change", a, b, s); }
};
// Answers every function with the payload set for it.
sim::ScriptedFeatureModel::Respond fixed(std::map<unsigned, Bytes> answers) {
    return [answers](std::uint8_t fn, const sim::Frame&) {
        auto it = answers.find(fn);
        return sim::Answer::data(it == answers.end() ? Bytes{} : it->second);
    };
}
}  // namespace

class Backlight1982Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature1982Backlight>(
            0x1982, fixed({{0, bytes({0x01, 0x02, 0x03})}, {2, bytes({5, 7, 1})}}));
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature1982Backlight> f_;
};

TEST_F(Backlight1982Test, ConfigurationAndInformation) {
    IFeature1982Backlight::Configuration config{};
    IFeature1982Backlight::SupportedOptions supported{};
    ASSERT_TRUE(f_->GetBacklightConfig(&config, &supported));
    EXPECT_TRUE(lastCallIs(0, {}));
    EXPECT_TRUE(config.enabled);
    EXPECT_FALSE(config.option0);
    EXPECT_TRUE(config.option1);
    EXPECT_TRUE(supported.option0);
    EXPECT_TRUE(supported.option1);
    EXPECT_TRUE(f_->GetBacklightConfig(nullptr, nullptr));

    struct Row {
        IFeature1982Backlight::Configuration config;
        Bytes params;
    } rows[] = {{{true, true, true}, bytes({0x01, 0x03})},
                {{false, true, false}, bytes({0x00, 0x01})},
                {{false, false, true}, bytes({0x00, 0x02})}};
    for (const auto& r : rows) {
        ASSERT_TRUE(f_->SetBacklightConfig(r.config));
        EXPECT_TRUE(lastCallIs(1, r.params));
    }
    Byte a{}, b{}, status{};
    ASSERT_TRUE(f_->GetBacklightInfo(&a, &b, &status));
    EXPECT_TRUE(lastCallIs(2, {}));
    EXPECT_EQ(U(a), 5u);
    EXPECT_EQ(U(b), 7u);
    EXPECT_EQ(U(status), 1u);
    remote_->errorNext(sim::krn20::kErrHardware);
    a = B(0x42);
    EXPECT_FALSE(f_->GetBacklightInfo(&a, &b, &status));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
    EXPECT_EQ(U(a), 0x42u);
}

class Backlight1983Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature1983KeyboardBacklight>(
            0x1983, fixed({{0, bytes({0x0A})}, {1, bytes({0xFF, 0x38, 0x0A})}, {3, bytes({9, 8, 2})}}));
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature1983KeyboardBacklight> f_;
};

TEST_F(Backlight1983Test, CapabilitiesSignedLevelAndFlags) {
    bool c[4] = {true, true, true, true};
    ASSERT_TRUE(f_->GetBacklightCapabilities(&c[0], &c[1], &c[2], &c[3]));
    EXPECT_EQ((std::vector<bool>{c[0], c[1], c[2], c[3]}), (std::vector<bool>{false, true, false, true}));
    short value = 0;
    bool f[4] = {true, false, true, false};
    ASSERT_TRUE(f_->GetBacklightConfig(&value, &f[0], &f[1], &f[2], &f[3]));
    EXPECT_TRUE(lastCallIs(1, {}));
    EXPECT_EQ(value, -200);
    EXPECT_EQ((std::vector<bool>{f[0], f[1], f[2], f[3]}), (std::vector<bool>{false, true, false, true}));

    struct Row {
        short value;
        bool f0, f1, f2, f3;
        Bytes params;
    } rows[] = {{300, true, false, true, true, bytes({0x01, 0x2C, 0x0D})},
                {-1, false, false, false, false, bytes({0xFF, 0xFF, 0x00})},
                {0, false, true, false, false, bytes({0x00, 0x00, 0x02})}};
    for (const auto& r : rows) {
        ASSERT_TRUE(f_->SetBacklightConfig(r.value, r.f0, r.f1, r.f2, r.f3));
        EXPECT_TRUE(lastCallIs(2, r.params));
    }
    Byte a{}, b{}, status{};
    ASSERT_TRUE(f_->GetBacklightInfo(&a, &b, &status));
    EXPECT_TRUE(lastCallIs(3, {}));
    EXPECT_EQ(U(a) * 100 + U(b) * 10 + U(status), 982u);
    remote_->errorNext(sim::krn20::kErrHardware);
    EXPECT_FALSE(f_->GetBacklightConfig(&value, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
    EXPECT_EQ(value, -200);
}

TEST_F(Backlight1983Test, BothFeaturesTurnEventZeroIntoTheirReport) {
    BacklightSink sink;
    sink.Subscriber<IFeature1983KeyboardBacklight::Report>::subscribe(f_, Delivery::Queued);
    auto other = std::make_shared<Feature1982Backlight>(B(9), device_);
    sink.Subscriber<IFeature1982Backlight::Report>::subscribe(other, Delivery::Queued);
    struct Row {
        int event;
        Bytes payload;
        std::vector<std::string> lines;
    } rows[] = {{0, bytes({5, 7, 1}), {"X 5 7 1"}}, {1, bytes({5, 7, 1}), {}}, {0, bytes({5, 7}), {}}};
    for (const auto& r : rows) {
        auto expected = r.lines;
        for (auto& l : expected) l.replace(0, 1, "change");
        EXPECT_EQ(deliver(*f_, r.event, r.payload),
                  std::vector<std::string>(expected.size(),
                                           "Feature1983KeyboardBacklight::Report::onBacklightEventChange"));
        EXPECT_EQ(sink.lines.take(), expected);
        expected = r.lines;
        for (auto& l : expected) l.replace(0, 1, "info");
        EXPECT_EQ(
            deliver(*other, r.event, r.payload),
            std::vector<std::string>(expected.size(), "Feature1982Backlight::Report::onBacklightInfoEvent"));
        EXPECT_EQ(sink.lines.take(), expected);
    }
    notifyAndDrain(0, bytes({3, 2, 1}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"change 3 2 1"});
}

// ADC measurement 0x1F20 (version read on first use, extended settings from version 4) and LED control
// 0x1300; failures always leave a reason.
#include "Features/Feature1300LEDControl.h"
#include "Features/Feature1F20ADCMeasurement.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class ADC1F20Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        make(3);
    }
    // The remote lists 0x1F20 with this version.
    void make(std::uint8_t version) {
        freshRemote();
        model_ =
            std::make_shared<sim::ScriptedFeatureModel>(0x1F20, [](std::uint8_t fn, const sim::Frame& p) {
                switch (fn) {
                    case 0:
                        return sim::Answer::data({0x0F, 0xA0, 0x05 + U(p[0])});
                    case 1:
                        return sim::Answer::data({30});
                    case 3:
                        return sim::Answer::data({0x01, 0x03});
                    default:
                        return sim::Answer::data({});
                }
            });
        index_ = model_->install(remote_, 0, version);
        RemoteFeatureTest::make(BusType::Usb, true);
        f_ = std::dynamic_pointer_cast<Feature1F20ADCMeasurement>(device_->feature_by_id(0x1F20));
        ASSERT_TRUE(f_);
        markCalls();
    }
    std::shared_ptr<Feature1F20ADCMeasurement> f_;
};

TEST_F(ADC1F20Test, StateTimeoutAndChannels) {
    IFeature1F20ADCMeasurement::DeviceState state{};
    ASSERT_TRUE(f_->GetDeviceState(state, 0x102));  // only the low byte counts
    EXPECT_TRUE(lastCallIs(0, bytes({0x02})));
    EXPECT_EQ(state.measurement, 4000);
    // Status 0x07: bits 1, 0, 2, 3.
    EXPECT_EQ((std::vector<bool>{state.statusBit1, state.statusBit0, state.statusBit2, state.statusBit3}),
              (std::vector<bool>{true, true, true, false}));
    markCalls();
    clear_error();
    EXPECT_FALSE(f_->GetDeviceState(state, 16));
    EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(calls().empty());

    unsigned char timeout = 0;
    ASSERT_TRUE(f_->GetNvSleepTimeout(timeout));
    EXPECT_EQ(timeout, 30);
    ASSERT_TRUE(f_->SetNvSleepTimeout(45));
    EXPECT_TRUE(lastCallIs(2, bytes({45})));
}

TEST_F(ADC1F20Test, ExtendedSettingsFollowTheVersionReadOnFirstUse) {
    // Unknown version: the calls go through.
    EXPECT_TRUE(f_->hasExtendedSettings());
    IFeature1F20ADCMeasurement::SettingsFlags flags = 0;
    unsigned char value = 7;
    ASSERT_TRUE(f_->GetExtendedSettings(flags, value));
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(f_->SetExtendedSetting(1, 0));
    EXPECT_TRUE(lastCallIs(4, bytes({0x01, 0x00})));
    markCalls();
    EXPECT_FALSE(f_->SetExtendedSetting(2, 1));
    EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(calls().empty());

    // Version 3, read through the root feature once: refused with a reason.
    EXPECT_EQ(f_->version(), 3u);
    EXPECT_FALSE(f_->hasExtendedSettings());
    markCalls();
    clear_error();
    EXPECT_FALSE(f_->GetExtendedSettings(flags, value));
    EXPECT_EQ(errcode, ERR_GENERAL);
    EXPECT_FALSE(f_->SetExtendedSetting(1, 1));
    EXPECT_EQ(errcode, ERR_GENERAL);
    EXPECT_TRUE(calls().empty());
    const auto before = sentCount();
    EXPECT_EQ(f_->version(), 3u);
    EXPECT_EQ(sentCount(), before);

    struct Row {
        std::uint8_t version;
        bool extended;
    } rows[] = {{4, true}, {0, false}, {9, true}};
    for (const auto& r : rows) {
        make(r.version);
        EXPECT_EQ(f_->version(), r.version);
        EXPECT_EQ(f_->hasExtendedSettings(), r.extended);
    }
}

TEST_F(ADC1F20Test, ExtendedValueIsReadOnlyWhenItsFlagIsSet) {
    model_->setRespond([](std::uint8_t, const sim::Frame&) { return sim::Answer::data({0x00, 0x01}); });
    IFeature1F20ADCMeasurement::SettingsFlags flags = 9;
    unsigned char value = 7;
    ASSERT_TRUE(f_->GetExtendedSettings(flags, value));
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(value, 7);
}

TEST_F(ADC1F20Test, StatusNotifications) {
    struct Sink : Subscriber<IFeature1F20ADCMeasurement::Report> {
        EventLines lines;
        void onStatusChange(const IFeature1F20ADCMeasurement::DeviceState& s) override {
            lines.add(s.measurement, s.statusBit1, s.statusBit0, s.statusBit2, s.statusBit3);
        }
    } sink;
    sink.subscribe(f_, Delivery::Queued);
    const std::string trace = "IFeature1F20ADCMeasurement::Report::onStatusChange";
    struct Row {
        int event;
        Bytes payload;
        std::vector<std::string> lines;
    } rows[] = {{0, bytes({0x0F, 0xA0, 0x05, 0x00}), {"4000 false true true false"}},
                {0, bytes({0x0F, 0xA0, 0x05}), {}},
                {1, bytes({0x0F, 0xA0, 0x05, 0x00}), {}},
                {0, bytes({0x00, 0x01, 0x0A, 0xFF, 0xFF}), {"1 true false false true"}}};
    for (const auto& r : rows) {
        EXPECT_EQ(deliver(*f_, r.event, r.payload), std::vector<std::string>(r.lines.size(), trace));
        EXPECT_EQ(sink.lines.take(), r.lines);
    }
}

class LED1300Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature1300LEDControl>(0x1300, [](std::uint8_t fn, const sim::Frame& p) {
            switch (fn) {
                case 0:
                    return sim::Answer::data({3});
                case 1:
                    return longAnswer(bytes({2, 7, 8, 0x00, 0x86, 9}));
                case 2:
                    return sim::Answer::data({2});
                case 4:
                    return longAnswer(bytes({U(p[0]), 0x04, 0, 11, 1, 12}));
                case 6:
                    return sim::Answer::data({U(p[0]), 4});
                default:
                    return sim::Answer::data({});
            }
        });
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature1300LEDControl> f_;
};

TEST_F(LED1300Test, RequestsAndDecodedReplies) {
    int count = 0;
    ASSERT_TRUE(f_->GetLEDCount(count));
    EXPECT_EQ(count, 3);
    IFeature1300LEDControl::LEDInfo info{};
    ASSERT_TRUE(f_->GetLEDInfo(1, info));
    EXPECT_TRUE(lastCallIs(1, bytes({1})));
    EXPECT_EQ(info.type, IFeature1300LEDControl::DPI);
    EXPECT_EQ(info.value1, 7u);
    EXPECT_EQ(info.value2, 8u);
    EXPECT_EQ(info.capabilities, 0x86u);
    EXPECT_EQ(info.value5, 9u);
    bool sw = false;
    ASSERT_TRUE(f_->HasSWControl(sw));
    EXPECT_TRUE(sw);
    IFeature1300LEDControl::LEDCapability state{};
    ASSERT_TRUE(f_->GetLEDState(2, state));
    EXPECT_TRUE(lastCallIs(4, bytes({2})));
    EXPECT_EQ(state, IFeature1300LEDControl::Blink);
    int value = 0, extra = 0;
    bool hasExtra = false;
    ASSERT_TRUE(f_->GetLEDStateAdditionalInfo(2, state, value, hasExtra, extra));
    EXPECT_EQ(value, 11);
    EXPECT_TRUE(hasExtra);
    EXPECT_EQ(extra, 12);
    IFeature1300LEDControl::LEDNvConfig config{};
    ASSERT_TRUE(f_->GetNvConfig(0, config));
    EXPECT_EQ(config, IFeature1300LEDControl::OnThenOff);

    struct Row {
        std::function<bool()> call;
        unsigned function;
        Bytes params;
    } rows[] = {
        {[&] { return f_->SetSWControl(true); }, 3, bytes({1})},
        {[&] { return f_->SetSWControl(false); }, 3, bytes({0})},
        {[&] { return f_->SetLEDState(1, IFeature1300LEDControl::Breathing, 0x1234, -1, 5); }, 5,
         bytes({1, 0x00, 0x80, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x05})},
        {[&] { return f_->SetNvConfig(2, IFeature1300LEDControl::AlwaysOn); }, 7, bytes({2, 2})},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(r.call()) << r.function;
        EXPECT_TRUE(lastCallIs(r.function, r.params));
    }

    // Extra information only when byte 4 is exactly 1.
    answerNext(4, longAnswer(bytes({0, 0x02, 0, 5, 2, 6})).payload);
    ASSERT_TRUE(f_->GetLEDStateAdditionalInfo(0, state, value, hasExtra, extra));
    EXPECT_FALSE(hasExtra);
    EXPECT_EQ(extra, 0);
}

TEST_F(LED1300Test, NegativeIndexesAndShortRepliesAreRefused) {
    IFeature1300LEDControl::LEDInfo info{};
    IFeature1300LEDControl::LEDCapability state{};
    IFeature1300LEDControl::LEDNvConfig config{};
    int value = 0, extra = 0;
    bool hasExtra = false;
    markCalls();
    for (auto call : std::vector<std::function<bool()>>{
             [&] { return f_->GetLEDInfo(-1, info); }, [&] { return f_->GetLEDState(-1, state); },
             [&] { return f_->GetLEDStateAdditionalInfo(-2, state, value, hasExtra, extra); },
             [&] { return f_->SetLEDState(-1, IFeature1300LEDControl::On, 0, 0, 0); },
             [&] { return f_->GetNvConfig(-1, config); },
             [&] { return f_->SetNvConfig(-1, IFeature1300LEDControl::None); }}) {
        clear_error();
        EXPECT_FALSE(call());
        EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);
    }
    EXPECT_TRUE(calls().empty());
    answerNext(1, bytes({1, 2, 3, 4, 5}), true);
    EXPECT_FALSE(f_->GetLEDInfo(0, info));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    answerNext(4, bytes({1, 2, 3, 4, 5}), true);
    EXPECT_FALSE(f_->GetLEDStateAdditionalInfo(0, state, value, hasExtra, extra));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
}

TEST(LED1300Text, NamesOfTypesStatesAndConfigurations) {
    using L = Feature1300LEDControl;
    EXPECT_EQ(L::LEDTypeToString(L::Logo), "Logo");
    EXPECT_EQ(L::LEDTypeToString(static_cast<L::LEDType>(9)), "Unknown");
    EXPECT_EQ(L::LEDNvConfigToString(L::AlwaysOff), "AlwaysOff");
    EXPECT_EQ(L::LEDNvConfigToString(static_cast<L::LEDNvConfig>(0)), "None");
    struct Row {
        std::uint32_t value;
        const char* state;
        const char* capabilities;
    } rows[] = {{0x01, "Off", "Off "},
                {0x02, "On", "On "},
                {0x06, "Off", "On Blink "},
                {0x81, "Off", "Off Breathing "},
                {0x80, "Breathing", "Breathing "},
                {0x00, "Off", ""}};
    for (const auto& r : rows) {
        EXPECT_EQ(L::LEDStateToString(static_cast<L::LEDCapability>(r.value)), r.state) << r.value;
        EXPECT_EQ(L::LEDCapabilityToString(r.value), r.capabilities) << r.value;
    }
}

// The settings window driven as a user would: its tabs for each model, the pointer speed and the
// vibration strength reaching the simulated remote once per drag, the about tab's regional texts,
// and a picture of each tab against the stored references.
#include <gtest/gtest.h>

#include "Analytics/PZAnalytics.h"
#include "Devices/PZDevice.h"
#include "Devices/PZDeviceUIRep.h"
#include "Features/IFeature2205PointerMotionScaling.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZAdvancedSettingsWindowController.h"
#include "UI/PZTextLinkView.h"
#include "UI/PZVornMenuButton.h"
#include "UIDeviceSupport.h"
#include "Utils/TamberAdditions.h"
#include "platform/bluetooth/LowEnergy.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SystemInfo.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Window.h"
#include "simulator/RemoteProducts.h"
#include "support/PictureCompare.h"

namespace products = sim::products;
using Settings = PZAdvancedSettingsWindowController;

class SettingsWindowTest : public UIDeviceFixture {
  protected:
    void SetUp() override {
        UIDeviceFixture::SetUp();
        platform::bluetooth::le::resetForTesting();
        PZDeviceUIRep::resetForTesting();
        // The pointer an earlier test left over the screen's middle would light the button under it.
        platform::ui::moveMouseTo({0, 0});
    }
    void TearDown() override {
        settings_.reset();
        PZDeviceUIRep::resetForTesting();
        devices_.clear();
        platform::setLocaleIdentifierForTesting("");
        platform::ui::resetEventsForTesting();
        UIDeviceFixture::TearDown();
    }
    // A remote of the kind behind a receiver, connected, as the registry's current device.
    std::shared_ptr<PZDevice> current(sim::RemoteKind kind) {
        const bool lumenor = kind == sim::RemoteKind::Lumenor;
        auto& r = addRemote(kind, lumenor ? products::kLumenorWirelessPid : products::kCorvexWirelessPid,
                            lumenor ? "sim:lumenor" : "sim:corvex");
        remote_ = &r;
        auto device = PZDevice::initWithIDevice(r.device);
        device->updateConnectState();
        runFor(std::chrono::seconds(1));
        PZDeviceUIRep::sharedInstance().setCurrentDevice2(device);
        devices_.push_back(device);  // the registry holds its current device weakly
        return device;
    }
    Settings& settings() {
        if (!settings_) settings_ = std::make_unique<Settings>();
        return *settings_;
    }
    std::vector<std::string> visibleTabs() {
        std::vector<std::string> out;
        for (int tag = 0; tag < 4; ++tag)
            if (!settings().tabButton(tag).isHidden())
                out.push_back(settings().tabButton(tag).label());
        return out;
    }
    // Drags the slider's knob from its left end to the given fraction of its width.
    static void drag(platform::ui::Slider& slider, double fraction) {
        const auto from =
            platform::ui::screenPointOfView(slider, platform::Point{2, slider.frame().height / 2});
        const auto to = platform::ui::screenPointOfView(
            slider, platform::Point{slider.frame().width * fraction, slider.frame().height / 2});
        ASSERT_TRUE(from && to);
        platform::ui::dragFrom(*from, *to, 8);
    }
    std::string picture(const char* name) {
        runFor(std::chrono::milliseconds(250));  // the selection bar ends its slide
        return picture_compare::compareWithReference(settings().window().picture(1), "daemon", name, 48, 600);
    }

    std::unique_ptr<Settings> settings_;
    std::vector<std::shared_ptr<PZDevice>> devices_;
    Remote* remote_ = nullptr;
};

TEST_F(SettingsWindowTest, WithoutADeviceOnlyConnectivityAndAboutShow) {
    settings().showWindow();
    EXPECT_TRUE(settings().window().isVisible());
    EXPECT_EQ(settings().titleText(), "Settings");
    EXPECT_EQ(visibleTabs(), (std::vector<std::string>{"CONNECTIVITY", "ABOUT"}));
    EXPECT_EQ(settings().activeTab(), Settings::kConnectivityTab);
    EXPECT_EQ(settings().selectorPosition(), settings().tabButton(2).frame().origin.x);
    EXPECT_EQ(picture("settings-connectivity"), "");
}

TEST_F(SettingsWindowTest, ALumenorHasFourTabsAndACorvexTwo) {
    struct Case {
        sim::RemoteKind kind;
        const char* title;
        std::vector<std::string> tabs;
        int active;
    };
    const Case cases[] = {
        {sim::RemoteKind::Lumenor,
         "Lumenor Settings",
         {"POINTER", "ALERT", "CONNECTIVITY", "ABOUT"},
         Settings::kPointerTab},
        {sim::RemoteKind::Corvex, "Corvex Settings", {"CONNECTIVITY", "ABOUT"}, Settings::kConnectivityTab},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        settings_.reset();
        current(c.kind);
        settings().showWindow();
        EXPECT_EQ(settings().titleText(), c.title);
        EXPECT_EQ(visibleTabs(), c.tabs);
        EXPECT_EQ(settings().activeTab(), c.active);
    }
}

// The keyboard alone: Tab moves a focus ring from control to control (each once around), Shift-Tab
// goes back, Space or Return works the focused control, the arrows step a focused slider.
TEST_F(SettingsWindowTest, TabMovesThroughTheControlsAndSpaceOrReturnWorksTheFocusedOne) {
    namespace ui = platform::ui;
    constexpr std::uint16_t kRightArrow = 124;
    auto device = current(sim::RemoteKind::Lumenor);
    settings().showWindow();
    auto& window = static_cast<PZAdvancedSettingsWindow&>(settings().window());
    ASSERT_TRUE(window.isKeyWindow());
    EXPECT_EQ(window.keyboardFocus(), nullptr);
    const auto tab = [](std::uint64_t flags = 0) { ui::postKeyDown(ui::KeyCode::Tab, "\t", flags); };
    std::vector<ui::Control*> seen;
    for (int i = 0; i < 30 && window.keyboardFocus() != &settings().tabButton(Settings::kAlertTab); ++i) {
        tab();
        ASSERT_NE(window.keyboardFocus(), nullptr);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), window.keyboardFocus()), 0) << "each control once";
        seen.push_back(window.keyboardFocus());
    }
    ASSERT_EQ(window.keyboardFocus(), &settings().tabButton(Settings::kAlertTab));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(picture("settings-keyboard-focus"), "") << "the ring around the ALERT tab's button";
    // As the X server types it: the character alone.
    ui::postKeyDown(0, " ");
    runFor(std::chrono::milliseconds(250));
    EXPECT_EQ(settings().activeTab(), Settings::kAlertTab) << "Space works the focused button";
    // Back to the control before it; Return works it.
    tab(platform::desktop::EventFlag::Shift);
    EXPECT_EQ(window.keyboardFocus(), seen[seen.size() - 2]);
    ui::postKeyDown(ui::KeyCode::Tab, "\t");
    // On to the alert tab's slider, which the arrows step by one, stored as a drag stores it.
    for (int i = 0; i < 30 && window.keyboardFocus() != &settings().vibrationIntensitySlider(); ++i) tab();
    ASSERT_EQ(window.keyboardFocus(), &settings().vibrationIntensitySlider());
    const double before = settings().vibrationIntensitySlider().doubleValue();
    ui::postKeyDown(kRightArrow, "");
    EXPECT_EQ(settings().vibrationIntensitySlider().doubleValue(), before + 1);
    // Return on the close cross closes the window.
    for (int i = 0; i < 30 && window.keyboardFocus() != &settings().closeButton(); ++i) tab();
    ASSERT_EQ(window.keyboardFocus(), &settings().closeButton());
    ui::postKeyDown(ui::KeyCode::Return, "\r");
    EXPECT_FALSE(settings().window().isVisible());
}

TEST_F(SettingsWindowTest, APointerSpeedDragReachesTheRemoteOnceWithTheFinalValue) {
    auto device = current(sim::RemoteKind::Lumenor);
    settings().showWindow();
    EXPECT_EQ(picture("settings-pointer"), "");
    drag(settings().cursorSpeedSlider(), 0.8);
    const auto speed = settings().cursorSpeedSlider().integerValue();
    EXPECT_GT(speed, 5);
    EXPECT_EQ(device->settings()->objectForKey(kCursorSpeedKey).integerValue(), speed);
    // The knob rests on the stored whole value: the next opening shows it where it was dropped.
    EXPECT_EQ(settings().cursorSpeedSlider().doubleValue(), double(speed));
    settings().onWindowClose();
    settings().showWindow();
    EXPECT_EQ(settings().cursorSpeedSlider().doubleValue(), double(speed));
    runFor(std::chrono::milliseconds(10));
    int scaling = 0;
    ASSERT_TRUE(remote_->device->feature<devio::IFeature2205PointerMotionScaling>()->GetPointerScalingValue(
        &scaling));
    EXPECT_EQ(scaling, speed * 256);
}

TEST_F(SettingsWindowTest, AVibrationDragMakesTheRemoteVibrateOnceAfterTheRelease) {
    auto device = current(sim::RemoteKind::Lumenor);
    settings().showWindow();
    ASSERT_TRUE(platform::ui::clickView(settings().tabButton(Settings::kAlertTab)));
    runFor(std::chrono::milliseconds(250));  // the tab shows once the bar is under it
    EXPECT_EQ(settings().activeTab(), Settings::kAlertTab);
    EXPECT_EQ(picture("settings-alert"), "");
    drag(settings().vibrationIntensitySlider(), 1.0);
    const auto strength = settings().vibrationIntensitySlider().integerValue();
    runFor(std::chrono::milliseconds(10));
    ASSERT_TRUE(pumpUntil([&] { return !remote_->model->presenter().vibrations().empty(); }));
    runFor(std::chrono::milliseconds(50));
    deliver();
    const auto vibrations = remote_->model->presenter().vibrations();
    ASSERT_EQ(vibrations.size(), 1u);
    EXPECT_EQ(vibrations[0].intensity, strength);
}

TEST_F(SettingsWindowTest, TheAboutTabShowsTheVersionsAndTheRegionalBrand) {
    current(sim::RemoteKind::Lumenor);
    for (const char* locale : {"en_US", "ja_JP"}) {
        SCOPED_TRACE(locale);
        platform::setLocaleIdentifierForTesting(locale);
        settings_.reset();
        settings().showWindow();
        ASSERT_TRUE(platform::ui::clickView(settings().tabButton(Settings::kAboutTab)));
        EXPECT_EQ(settings().versionString(),
                  PZDeviceUIRep::sharedInstance().currentDevice2()->firmwareVersionString() + " / 200");
        if (std::string(locale) == "en_US")
            EXPECT_EQ(picture("settings-about"), "");
        else
            EXPECT_EQ(picture("settings-about-jp"), "");
    }
}

TEST_F(SettingsWindowTest, TheWindowFollowsTheCurrentDeviceAndReportsOpeningAndClosing) {
    struct WindowEvents : RecordingAnalytics {
        std::vector<std::string> windows;
        void onEventForWindow(const std::string& window, const std::string& status) override {
            windows.push_back(window + " " + status);
        }
    } recording;
    PZAnalyticsController::setSharedInstanceForTesting(&recording);
    current(sim::RemoteKind::Lumenor);
    settings().showWindow();
    settings().selectTab(Settings::kAlertTab);
    // The current device becomes a Corvex while the alert tab is shown.
    current(sim::RemoteKind::Corvex);
    EXPECT_EQ(settings().titleText(), "Corvex Settings");
    EXPECT_EQ(visibleTabs(), (std::vector<std::string>{"CONNECTIVITY", "ABOUT"}));
    EXPECT_EQ(settings().activeTab(), Settings::kConnectivityTab);
    settings().onWindowClose();
    EXPECT_FALSE(settings().window().isVisible());
    EXPECT_EQ(settings().activeTab(), Settings::kPointerTab);
    EXPECT_EQ(recording.windows,
              (std::vector<std::string>{"Advanced Settings open", "Advanced Settings close"}));
    PZAnalyticsController::setSharedInstanceForTesting(&analytics_);
}

TEST_F(SettingsWindowTest, OnlyAPressInTheHeaderDragsTheWindow) {
    settings().showWindow();
    auto& window = settings().window();
    const platform::Point origin = window.frame().origin;
    struct Case {
        double y;  // in the window, from the bottom
        bool moves;
    };
    // 399: on the title's text, which takes no press of its own.
    for (const Case c : {Case{214, false}, Case{100, false}, Case{215, true}, Case{420, true}, Case{399, true}}) {
        SCOPED_TRACE(c.y);
        window.setFrameOrigin(origin);
        const platform::Point from{origin.x + 300, origin.y + c.y};
        platform::ui::dragFrom(from, {from.x + 40, from.y - 25}, 4);
        const platform::Point expected = c.moves ? platform::Point{origin.x + 40, origin.y - 25} : origin;
        EXPECT_EQ(window.frame().origin, expected);
    }
}

TEST_F(SettingsWindowTest, TheAboutTabLinksCheckForUpdatesAndOpenTheirPages) {
    struct Case {
        const char* locale;
        std::optional<sim::RemoteKind> current;
        const char* privacy;
        const char* support;
    } const cases[] = {
        {"en_US", sim::RemoteKind::Lumenor, Settings::kPrivacyURL, Settings::kFirstModelSupportURL},
        {"en_US", sim::RemoteKind::Corvex, Settings::kPrivacyURL, Settings::kSecondModelSupportURL},
        {"en_US", std::nullopt, Settings::kPrivacyURL, Settings::kSupportURL},
        {"ja_JP", sim::RemoteKind::Lumenor, Settings::kRegionalPrivacyURL, Settings::kRegionalFirstModelSupportURL},
        {"ja_JP", std::nullopt, Settings::kRegionalPrivacyURL, Settings::kRegionalSupportURL},
    };
    // A click on the first letters of a link view's link.
    auto clickLink = [](PZTextLinkView& view) {
        return platform::ui::clickView(view, platform::Point{12, view.frame().height / 2});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.current ? " with a remote" : " without a remote"));
        PZDeviceUIRep::resetForTesting();
        devices_.clear();
        if (c.current) current(*c.current);
        platform::setLocaleIdentifierForTesting(c.locale);
        platform::desktop::resetForTesting();
        settings_.reset();
        settings().showWindow();
        ASSERT_TRUE(platform::ui::clickView(settings().tabButton(Settings::kAboutTab)));
        runFor(std::chrono::milliseconds(250));
        EXPECT_EQ(settings().viewWebSiteTextView().text().string,
                  std::string(c.locale) == "ja_JP" ? "Visit Tarnelle website for more support"
                                                   : "Visit Velmora website for more support");
        // The labels that name the brand: regional and one size larger in Japan.
        const bool jp = std::string(c.locale) == "ja_JP";
        for (auto* label :
             {&settings().startCorvalleOnStartupLabel(), &settings().allowDataCollectionLabel()}) {
            const auto text = label->attributedStringValue().value_or(platform::AttributedString{});
            ASSERT_EQ(text.runs.size(), 1u);
            EXPECT_EQ(text.runs[0].attributes.font, (platform::Font{"BrownPro-Regular", jp ? 14.0 : 13.0}));
            EXPECT_EQ(text.runs[0].attributes.color, vornSilverColor());
            EXPECT_FALSE(text.runs[0].attributes.paragraphStyle);
        }
        EXPECT_EQ(settings().startCorvalleOnStartupLabel().stringValue(),
                  jp ? "START Tarnelle PRESENTATION ON STARTUP" : "START VELMORA PRESENTATION ON STARTUP");
        for (auto* toggle :
             {&settings().softwareAutoUpdateButton(), &settings().startCorvalleOnStartupButton(),
              &settings().dataCollectionButton()}) {
            for (const auto& title :
                 {toggle->buttonCell().attributedTitle(), toggle->buttonCell().attributedAlternateTitle()}) {
                ASSERT_TRUE(title && !title->runs.empty());
                EXPECT_EQ(title->runs[0].attributes.font, (platform::Font{"BrownPro-Bold", 13}));
            }
        }

        ASSERT_TRUE(clickLink(settings().privacyPolicyTextView()));
        ASSERT_TRUE(clickLink(settings().eulaTextView()));
        ASSERT_TRUE(clickLink(settings().viewWebSiteTextView()));
        std::vector<std::string> opened;
        for (const auto& call : platform::desktop::workspaceCalls())
            if (call.call == platform::desktop::WorkspaceCall::OpenURL) opened.push_back(call.argument);
        EXPECT_EQ(opened, (std::vector<std::string>{c.privacy, Settings::kLicenceURL, c.support}));
    }

    // "Check now" starts a check the user asked for, and opens nothing.
    platform::desktop::resetForTesting();
    update_.initOnce();  // as the program's start-up does
    ASSERT_FALSE(update_.updateInProgress());
    ASSERT_TRUE(clickLink(settings().checkUpdateLink()));
    EXPECT_TRUE(update_.updateInProgress());
    EXPECT_TRUE(platform::desktop::workspaceCalls().empty());
    update_.abortCurrentOperation();
}

// The bar slides to the chosen tab in 0.2 s; the tab (its content, its neon label and its pane
// event) follows when the bar is under it.
TEST_F(SettingsWindowTest, TheSelectionBarSlidesToTheChosenTabThenTheTabShows) {
    struct Panes : RecordingAnalytics {
        std::vector<std::string> panes;
        void sendAnalyticsWithDictionary(const PZAnalyticsEvent& event) override {
            auto name = event.find(nameAnalyticsKey), data = event.find(dataAnalyticsKey);
            if (name != event.end() && name->second == "pane" && data != event.end()) panes.push_back(data->second);
        }
    } recording;
    PZAnalyticsController::setSharedInstanceForTesting(&recording);
    current(sim::RemoteKind::Lumenor);
    settings().showWindow();
    recording.panes.clear();
    ASSERT_EQ(settings().selectorPosition(), settings().tabButton(Settings::kPointerTab).frame().origin.x);
    const double to = settings().tabButton(Settings::kAboutTab).frame().origin.x;
    auto& about = settings().tabButton(Settings::kAboutTab);
    ASSERT_TRUE(platform::ui::clickView(about));
    runFor(std::chrono::milliseconds(100));
    EXPECT_GT(settings().selectorPosition(), 0);
    EXPECT_LT(settings().selectorPosition(), to);
    EXPECT_EQ(settings().activeTab(), Settings::kPointerTab);
    EXPECT_FALSE(settings().cursorSpeedSlider().isHiddenOrHasHiddenAncestor());
    EXPECT_NE(about.textColor(), vornNeonYellowColor());
    EXPECT_TRUE(recording.panes.empty());
    // A redraw of the tab meanwhile leaves the slide alone; choosing the tab again slides on from
    // where the bar is (the first choice is made as the second starts).
    const double midway = settings().selectorPosition();
    settings().updateVersionString();
    EXPECT_EQ(settings().selectorPosition(), midway);
    settings().selectTab(Settings::kAboutTab);
    EXPECT_EQ(settings().selectorPosition(), midway);
    EXPECT_EQ(settings().activeTab(), Settings::kAboutTab);
    runFor(std::chrono::milliseconds(150));
    EXPECT_GT(settings().selectorPosition(), midway);
    EXPECT_LT(settings().selectorPosition(), to);
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(settings().selectorPosition(), to);
    EXPECT_EQ(settings().activeTab(), Settings::kAboutTab);
    EXPECT_TRUE(settings().cursorSpeedSlider().isHiddenOrHasHiddenAncestor());
    EXPECT_FALSE(settings().dataCollectionButton().isHiddenOrHasHiddenAncestor());
    EXPECT_EQ(about.textColor(), vornNeonYellowColor());
    EXPECT_EQ(recording.panes,
              (std::vector<std::string>{"Advanced Settings:About", "Advanced Settings:About"}));
    PZAnalyticsController::setSharedInstanceForTesting(&analytics_);
}

// A firmware update takes the connectivity tab: its page at once, the bar slides there, and the
// other tabs are disabled once it is there.
TEST_F(SettingsWindowTest, AFirmwareUpdateSlidesTheBarToConnectivity) {
    current(sim::RemoteKind::Lumenor);
    settings().showWindow();
    settings().selectTab(Settings::kAboutTab);
    runFor(std::chrono::milliseconds(250));
    const double from = settings().selectorPosition();
    const double to = settings().tabButton(Settings::kConnectivityTab).frame().origin.x;
    platform::NotificationCenter::defaultCenter().post(DFUWillStartNotification);
    EXPECT_EQ(settings().shownPage(), Settings::kUpdating);
    runFor(std::chrono::milliseconds(100));
    EXPECT_LT(settings().selectorPosition(), from);
    EXPECT_GT(settings().selectorPosition(), to);
    EXPECT_EQ(settings().activeTab(), Settings::kAboutTab);
    runFor(std::chrono::milliseconds(150));
    EXPECT_EQ(settings().selectorPosition(), to);
    EXPECT_EQ(settings().activeTab(), Settings::kConnectivityTab);
    for (int tab : {Settings::kPointerTab, Settings::kAlertTab, Settings::kAboutTab})
        EXPECT_FALSE(settings().tabButton(tab).isEnabled()) << tab;
    EXPECT_EQ(picture("settings-updating"), "");
    // An update that ends while the bar still slides leaves every tab usable.
    platform::NotificationCenter::defaultCenter().post(DFUDidEndNotification);
    platform::NotificationCenter::defaultCenter().post(DFUWillStartNotification);
    platform::NotificationCenter::defaultCenter().post(DFUDidEndNotification);
    runFor(std::chrono::milliseconds(250));
    EXPECT_EQ(settings().shownPage(), Settings::kPairOptions);
    for (int tab = Settings::kPointerTab; tab <= Settings::kAboutTab; ++tab)
        EXPECT_TRUE(settings().tabButton(tab).isEnabled()) << tab;
}

TEST_F(SettingsWindowTest, PanesAndTheDataCollectionSwitchGoToTheAnalyticsController) {
    struct Events : RecordingAnalytics {
        std::vector<std::string> sent;
        void sendAnalyticsWithDictionary(const PZAnalyticsEvent& event) override {
            auto at = [&](const char* key) {
                auto it = event.find(key);
                return it == event.end() ? std::string() : it->second;
            };
            sent.push_back(at(nameAnalyticsKey) + " " + at(dataAnalyticsKey) + " " + at(statusAnalyticsKey));
        }
    };
    // Collection off at start: the switch is off; turning it on opts in, off opts out.
    PZSettings::sharedInstance().setBool(false, kAllowDataCollectionKey);
    Events recording;
    PZAnalyticsController::setSharedInstanceForTesting(&recording);
    current(sim::RemoteKind::Lumenor);
    settings().showWindow();
    ASSERT_TRUE(platform::ui::clickView(settings().tabButton(Settings::kAlertTab)));
    ASSERT_TRUE(platform::ui::clickView(settings().tabButton(Settings::kAboutTab)));
    runFor(std::chrono::milliseconds(250));
    EXPECT_EQ(recording.sent, (std::vector<std::string>{"window Advanced Settings open",
                                                        "pane Advanced Settings:Pointer open",
                                                        "pane Advanced Settings:Alert open",
                                                        "pane Advanced Settings:About open"}));
    auto& toggle = settings().dataCollectionButton();
    EXPECT_EQ(toggle.state(), platform::ui::kOffState);
    recording.sent.clear();
    ASSERT_TRUE(platform::ui::clickView(toggle));
    EXPECT_TRUE(PZSettings::sharedInstance().boolForKey(kAllowDataCollectionKey));
    ASSERT_TRUE(platform::ui::clickView(toggle));
    EXPECT_FALSE(PZSettings::sharedInstance().boolForKey(kAllowDataCollectionKey));
    EXPECT_EQ(recording.sent, (std::vector<std::string>{"collect_anonymous_data true ",
                                                        "collect_anonymous_data false "}));
    // A double click counts once: the switch does not opt in and straight out again.
    recording.sent.clear();
    const auto at = platform::ui::screenPointOfView(toggle);
    ASSERT_TRUE(at);
    for (int click = 1; click <= 2; ++click) {
        platform::ui::postMouseEvent(platform::ui::EventType::LeftMouseDown, *at, click);
        platform::ui::postMouseEvent(platform::ui::EventType::LeftMouseUp, *at, click);
    }
    EXPECT_EQ(toggle.state(), platform::ui::kOnState);
    EXPECT_TRUE(PZSettings::sharedInstance().boolForKey(kAllowDataCollectionKey));
    EXPECT_EQ(recording.sent, (std::vector<std::string>{"collect_anonymous_data true "}));
    // Collecting: a window opened anew shows the switch on.
    PZSettings::sharedInstance().setBool(true, kAllowDataCollectionKey);
    settings_.reset();
    settings().showWindow();
    EXPECT_EQ(settings().dataCollectionButton().state(), platform::ui::kOnState);
    PZAnalyticsController::setSharedInstanceForTesting(nullptr);
    PZSettings::sharedInstance().setBool(false, kAllowDataCollectionKey);
}

TEST_F(SettingsWindowTest, TheAutomaticUpdateSwitchStoresAtOnceAndTheHintFollowsIt) {
    auto hintColour = [&] {
        const auto text = settings().activateText().attributedStringValue();
        return text && !text->runs.empty() ? text->runs.front().attributes.color : std::nullopt;
    };
    auto& store = PZSettings::sharedInstance();
    for (const bool initially : {true, false}) {
        SCOPED_TRACE(initially ? "on at the opening" : "off at the opening");
        store.setBool(initially, kSoftwareAutoUpdateKey);
        settings_.reset();
        settings().showWindow();
        auto& toggle = settings().softwareAutoUpdateButton();
        EXPECT_EQ(toggle.state(), initially ? platform::ui::kOnState : platform::ui::kOffState);
        EXPECT_EQ(settings().activateText().stringValue(), "Recommended");
        // Updates off: the hint stands out in neon yellow; on: it fades to half-transparent white.
        EXPECT_EQ(hintColour(), initially ? vornWhite50Color() : vornNeonYellowColor());
        settings().selectTab(Settings::kAboutTab);
        runFor(std::chrono::milliseconds(250));
        ASSERT_TRUE(platform::ui::clickView(toggle));
        EXPECT_EQ(store.boolForKey(kSoftwareAutoUpdateKey), !initially);
        EXPECT_EQ(hintColour(), initially ? vornNeonYellowColor() : vornWhite50Color());
    }
    store.setBool(false, kSoftwareAutoUpdateKey);
}

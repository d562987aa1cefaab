// The connectivity tab's pages over the whole device layer: simulated presenter receivers on the
// virtual HID registry, the daemon's device notifications, the 30 s pairing time-out on the virtual
// clock, the Bluetooth state and the new-receiver notice.
#include <gtest/gtest.h>

#include "App/AZDefaultApplicationServices.h"
#include "ColoredBackgroundSupport.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/ZRUIDaemonInterface.h"
#include "ReceiverPairingSupport.h"
#include "UI/PZAdvancedSettingsWindowController.h"
#include "UI/PZMenuViews.h"
#include "UI/PZUserMenuWindowController.h"
#include "UI/PZUserNotification.h"
#include "UI/PZVornMenuButton.h"
#include "Utils/TamberAdditions.h"
#include "platform/bluetooth/LowEnergy.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Events.h"
#include "platform/ui/EventDispatch.h"
#include "support/GccCopyReports.h"
#include "support/PictureCompare.h"

namespace products = sim::products;
namespace le = platform::bluetooth::le;
using Settings = PZAdvancedSettingsWindowController;

class ConnectivityTabTest : public ReceiverPairingTest {
  protected:
    void SetUp() override {
        ReceiverPairingTest::SetUp();
        le::resetForTesting();
        platform::desktop::resetEventsForTesting();
        PZUserNotificationCenter::sharedInstance().resetForTesting();
        ZRDaemonAPI::instance().installServer();
    }
    void TearDown() override {
        settings_.reset();
        PZUserNotificationCenter::sharedInstance().resetForTesting();
        ReceiverPairingTest::TearDown();
        le::resetForTesting();
    }
    // Until the daemon has announced `count` receivers and the announcements have been delivered.
    void waitForReceiverNotices(std::size_t count) {
        auto notices = [&] {
            std::size_t n = 0;
            for (const auto& p : posted_)
                if (auto d = ZRParseDaemonDeviceNotification(p);
                    d && (d->notificationType == ZRDaemonNotifUnpairedRcvrArrived ||
                          d->notificationType == ZRDaemonNotifPairedRcvrArrived))
                    ++n;
            return n;
        };
        ASSERT_TRUE(pumpUntil([&] { return notices() >= count; }));
        runFor(0.01);
    }
    Settings& settings() {
        if (!settings_) settings_ = std::make_unique<Settings>(center_.get());
        return *settings_;
    }
    void postDeviceNotification(std::int32_t code, std::uint32_t busType) {
        center_->post(kZRDaemonDeviceNotification, std::nullopt,
                      ZRDaemonNotificationUserInfo(code, products::kLumenorBlePid, "ble-path", busType),
                      true);
    }

VELMORA_GCC_COPY_REPORTS_OFF  // gcc 12 false reports (see the header)
    std::string trace() {
        std::string out = "page " + std::to_string(settings().shownPage()) + " receivers " +
                          std::to_string(PZDevicePairing::howManyReceiversAvailable()) + " posted:";
        for (const auto& n : posted_)
            if (auto p = ZRParseDaemonDeviceNotification(n)) out += " " + std::to_string(p->notificationType);
        return out;
    }
VELMORA_GCC_COPY_REPORTS_ON
    std::string connectivityPicture(const char* name) {
        runFor(0.25);  // the selection bar ends its slide
        return picture_compare::compareWithReference(settings().window().picture(1), "daemon", name, 48, 600);
    }
    std::unique_ptr<Settings> settings_;
};

TEST_F(ConnectivityTabTest, ASecondRemotePairsToTheReceiverThroughTheTab) {
    auto rx = plug(products::kLumenorReceiverPid, true);
    waitForReceiverNotices(1);
    ASSERT_TRUE(pumpUntil([&] { return settings().devicePairing().pairedReceiverCount() == 1; }));
    settings().selectTab(Settings::kConnectivityTab);
    EXPECT_EQ(settings().shownPage(), Settings::kPairOptions);

    settings().onPairWithReceiver();
    EXPECT_EQ(settings().shownPage(), Settings::kAlreadyPaired);
    EXPECT_EQ(settings().text("alreadyPairedLabel"), "Lumenor ALREADY PAIRED");
    settings().onUnpairAction();
    EXPECT_EQ(settings().shownPage(), Settings::kHoldTwoButtonsToPair);
    EXPECT_EQ(lockWrites(*rx), (std::vector<std::string>{"unpair 1", "open"}));
    EXPECT_TRUE(settings().timerRunning());
    EXPECT_EQ(settings().connectionType(), Settings::kConnectionReceiver);

    // The new remote pairs while the lock is open; the daemon announces it and the page shows it.
    ASSERT_TRUE(rx->lockOpen());
    ASSERT_EQ(rx->pairThroughLock(sim::PresenterRemote::create(sim::RemoteKind::Lumenor,
                                                               sim::RemoteModel::kDirect, 0x0BADCAFE)),
              0);
    ASSERT_TRUE(pumpUntil([&] { return settings().shownPage() == Settings::kPairingIsDone; })) << trace();
    EXPECT_EQ(settings().text("corvallePairedReceiverLabel"), "Lumenor PAIRED");
    EXPECT_EQ(settings().text("yourCorvalleIsNowPairedReceiverLabel"),
              "Your new receiver is now paired to your device");
    EXPECT_EQ(lockWrites(*rx), (std::vector<std::string>{"unpair 1", "open", "close"}));
    EXPECT_FALSE(settings().timerRunning());
    EXPECT_FALSE(settings().observingDistributedNotifications());
    EXPECT_TRUE(settings().hasBeenPaired());
}

TEST_F(ConnectivityTabTest, NoRemoteWithinThirtySecondsClosesTheLockAndShowsTheTimeOut) {
    auto rx = plug(products::kLumenorReceiverPid, false);
    waitForReceiverNotices(1);
    settings().selectTab(Settings::kConnectivityTab);
    settings().onPairWithReceiver();
    ASSERT_EQ(settings().shownPage(), Settings::kHoldTwoButtonsToPair);
    runFor(29.9);
    EXPECT_EQ(settings().shownPage(), Settings::kHoldTwoButtonsToPair);
    EXPECT_TRUE(rx->lockOpen());
    runFor(0.2);
    EXPECT_EQ(settings().shownPage(), Settings::kReceiverTimedOut);
    EXPECT_EQ(settings().text("pairedTimedOutTitleText"), "PAIRING TIMEOUT");
    EXPECT_EQ(settings().text("pairedTimedOutBodyText"), "Receiver pairing timed out on your LUMENOR");
    EXPECT_EQ(settings().text("pairedTimedOutOKText"), "OK");
    EXPECT_FALSE(rx->lockOpen()) << "closed at the time-out, not when the tab is left";
    EXPECT_FALSE(settings().devicePairing().receiverUnlocked());
    // A remote switched on now finds the receiver closed.
    EXPECT_EQ(rx->pairThroughLock(sim::PresenterRemote::create(sim::RemoteKind::Lumenor)), -1);
    settings().onReceiverTimedOutOKButtonPressed();
    EXPECT_EQ(settings().shownPage(), Settings::kPairOptions);
}

TEST_F(ConnectivityTabTest, WithoutAReceiverTheTabWaitsAndASecondReceiverStopsThePairing) {
    settings().selectTab(Settings::kConnectivityTab);
    settings().onPairWithReceiver();
    EXPECT_EQ(settings().shownPage(), Settings::kConnectNewReceiver);
    EXPECT_TRUE(settings().observingDistributedNotifications());
    // A receiver plugged in is examined half a second after its arrival.
    auto first = plug(products::kCorvexReceiverPid, false);
    ASSERT_TRUE(pumpUntil([&] { return settings().shownPage() == Settings::kHoldTwoButtonsToPair; }))
        << trace();
    EXPECT_TRUE(first->lockOpen());
    // A second receiver during the pairing: page 8, the timer stopped and the lock closed.
    plug(products::kLumenorReceiverPid, false);
    ASSERT_TRUE(pumpUntil([&] { return settings().shownPage() == Settings::kMultipleReceivers; }));
    EXPECT_FALSE(settings().timerRunning());
    EXPECT_FALSE(first->lockOpen());
    EXPECT_EQ(lockWrites(*first), (std::vector<std::string>{"unpair 1", "open", "close"}));
}

TEST_F(ConnectivityTabTest, BluetoothPairingNeedsAUsableRadioAndIgnoresReceiverConnections) {
    struct Case {
        le::ManagerState state;
        bool available, turnOnHint;
    };
    const Case cases[] = {
        {le::ManagerState::PoweredOn, true, false},
        {le::ManagerState::PoweredOff, false, true},
        {le::ManagerState::Unauthorized, false, false},
        {le::ManagerState::Unsupported, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        settings_.reset();
        le::setRadioState(c.state);
        settings();
        runFor(0.01);
        EXPECT_EQ(settings().bleIsAvailable(), c.available);
        EXPECT_EQ(settings().isEnabled("pairViaBluetoothButton"), c.available);
        EXPECT_EQ(settings().isVisible("connectivityTurnOnYourBluetoothLabel"), c.turnOnHint);
    }
    settings_.reset();
    le::setRadioState(le::ManagerState::PoweredOn);
    runFor(0.01);
    // The remote's record, as the daemon keeps it once the remote is connected.
    auto record = std::make_shared<ZRDeviceInfo>(products::kLumenorBlePid, "ble-path", 1);
    record->setName("Lumenor");
    record->setConnState(ZRConnStateConnectedValue);
    ZRDaemonAPI::instance().addDeviceInfoForTesting(record);
    runFor(0.01);
    settings().onPairViaBluetooth();
    EXPECT_EQ(settings().shownPage(), Settings::kPairViaBluetooth);
    EXPECT_EQ(settings().connectionType(), Settings::kConnectionBluetooth);
    std::string script;
    for (const auto& entry : platform::desktop::eventLog())
        if (entry.family == platform::desktop::LogFamily::ScriptRun) script = entry.script;
    EXPECT_NE(script.find("set current pane to pane \"com.apple.preferences.Bluetooth\""), std::string::npos);
    postDeviceNotification(ZRDaemonNotifNewDeviceArrived, 2);
    runFor(0.01);
    EXPECT_EQ(settings().shownPage(), Settings::kPairViaBluetooth) << "a receiver connection does not end it";
    postDeviceNotification(ZRDaemonNotifNewDeviceArrived, 1);
    runFor(0.01);
    EXPECT_EQ(settings().shownPage(), Settings::kPairingIsDone);
    EXPECT_EQ(settings().text("corvallePairedReceiverLabel"), "Lumenor CONNECTED");
    EXPECT_EQ(settings().text("yourCorvalleIsNowPairedReceiverLabel"),
              "Your device is now connected via Bluetooth");

    // Bluetooth going off while its page is shown returns to the start page.
    settings().onPairViaBluetooth();
    le::setRadioState(le::ManagerState::PoweredOff);
    runFor(0.01);
    EXPECT_EQ(settings().shownPage(), Settings::kPairOptions);
}

TEST_F(ConnectivityTabTest, ANewReceiverNoticeUnlessAPairingIsUnderWayAndPairNowStartsIt) {
    auto& notices = PZUserNotificationCenter::sharedInstance();
    settings().onBlankReceiverArrival(0x1234);
    EXPECT_TRUE(notices.submitted().empty()) << "not a presenter receiver";
    settings().onBlankReceiverArrival(PZDeviceIdentification::kCorvexReceiverPid);
    ASSERT_EQ(notices.submitted().size(), 1u);
    const auto notice = notices.submitted()[0];
    EXPECT_EQ(notice->messageText(), "NEW RECEIVER DETECTED");
    EXPECT_EQ(notice->informativeText(), "We have detected you plugged in\na new Corvex receiver");
    EXPECT_EQ(notice->yellowButtonText(), "PAIR NOW");
    EXPECT_EQ(notice->blackButtonText(), "LATER");
    EXPECT_EQ(notice->timeoutTime(), 0);
    EXPECT_TRUE(notice->showWhenPresenting());

    auto rx = plug(products::kCorvexReceiverPid, false);
    waitForReceiverNotices(1);
    notice->press(1);
    EXPECT_TRUE(settings().isWindowShown());
    EXPECT_EQ(settings().activeTab(), Settings::kConnectivityTab);
    EXPECT_EQ(settings().shownPage(), Settings::kHoldTwoButtonsToPair);
    settings().onBlankReceiverArrival(PZDeviceIdentification::kCorvexReceiverPid);
    EXPECT_EQ(notices.submitted().size(), 1u) << "no notice while a pairing is under way";
    // Leaving the tab closes the receiver's lock, once the bar has slid to the new tab.
    settings().selectTab(Settings::kPointerTab);
    runFor(0.25);
    EXPECT_FALSE(rx->lockOpen());
}

TEST_F(ConnectivityTabTest, AFirmwareUpdateTakesTheTabAndItsEndGivesItBack) {
    settings().selectTab(Settings::kPointerTab);
    platform::NotificationCenter::defaultCenter().post(DFUWillStartNotification);
    EXPECT_EQ(settings().shownPage(), Settings::kUpdating);
    EXPECT_EQ(settings().activeTab(), Settings::kConnectivityTab);
    for (const char* control :
         {"pairNewReceiverButton", "pairViaBluetoothButton", "cursorButton", "vibrationButton"})
        EXPECT_FALSE(settings().isEnabled(control)) << control;
    platform::NotificationCenter::defaultCenter().post(DFUDidEndNotification);
    EXPECT_EQ(settings().shownPage(), Settings::kPairOptions);
    for (const char* control : {"pairNewReceiverButton", "cursorButton", "vibrationButton"})
        EXPECT_TRUE(settings().isEnabled(control)) << control;
}

// Each page as it is styled at load: the texts its labels keep, white headings and silver texts on
// the dark tab, the time-out page's dark texts on its silver panel, the updating page's veil.
TEST_F(ConnectivityTabTest, EachPageShowsItsTextsInItsStyles) {
    using platform::Color;
    const Color white = Color::grey(1, 1);
    struct Case {
        int page;
        const char* heading;
        const char* body;
        Color headingColour, bodyColour;
        double headingSize;
        bool panel, veil;
    } const cases[] = {
        {Settings::kConnectNewReceiver, "CONNECT NEW RECEIVER",
         "Plug your receiver into a USB port of this computer.", white, vornSilverColor(), 16, false, false},
        {Settings::kHoldTwoButtonsToPair, "HOLD TWO BUTTONS TO PAIR",
         "Switch your remote on, then hold its two buttons together until its light blinks.", white,
         vornSilverColor(), 16, false, false},
        {Settings::kPairViaBluetooth, "PAIR VIA BLUETOOTH",
         "Hold the two buttons of your remote together until its light blinks, then choose it in the "
         "Bluetooth "
         "preferences.",
         white, vornSilverColor(), 16, false, false},
        {Settings::kMultipleReceivers, "MULTIPLE RECEIVERS DETECTED",
         "Unplug every receiver but the one you want to pair, then try again.", white, vornSilverColor(), 16,
         false, false},
        {Settings::kAlreadyPaired, "LUMENOR ALREADY PAIRED", "", white, vornSilverColor(), 16, false, false},
        {Settings::kUpdating, "", "", white, vornSilverColor(), 16, false, true},
    };
    settings().showWindow();
    settings().selectTab(Settings::kConnectivityTab);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        settings().setCurrentConnectivityView(c.page);
        const auto heading =
            settings().pageTitle().attributedStringValue().value_or(platform::AttributedString{});
        const auto body =
            settings().pageText().attributedStringValue().value_or(platform::AttributedString{});
        EXPECT_EQ(heading.string, c.heading);
        EXPECT_EQ(body.string, c.body);
        ASSERT_EQ(heading.runs.size(), 1u);
        ASSERT_EQ(body.runs.size(), 1u);
        EXPECT_EQ(heading.runs[0].attributes.font, (platform::Font{"BrownPro-Regular", c.headingSize}));
        EXPECT_EQ(heading.runs[0].attributes.color, c.headingColour);
        EXPECT_EQ(body.runs[0].attributes.font, (platform::Font{"BrownPro-Regular", 14}));
        EXPECT_EQ(body.runs[0].attributes.color, c.bodyColour);
        for (const auto* text : {&heading, &body})
            EXPECT_EQ(text->runs[0].attributes.paragraphStyle->alignment, platform::TextAlignment::Center);
        EXPECT_EQ(settings().notificationBodyArea().isHidden(), !c.panel);
        EXPECT_EQ(settings().connectivityUpdatingView().isHidden(), !c.veil);
        // The page alone in the tab's page area, with the heading and the text on it.
        ASSERT_EQ(settings().connectivityTabPage().subviews().size(), 1u);
        EXPECT_EQ(settings().connectivityTabPage().subviews()[0].get(), &settings().connectivityPage(c.page));
        EXPECT_EQ(settings().pageTitle().superview(), &settings().connectivityPage(c.page));
        EXPECT_EQ(settings().pageText().superview(), &settings().connectivityPage(c.page));
    }
    // The updating page: bold silver on black at 0xCC over the whole tab.
    EXPECT_EQ(settings().connectivityUpdatingView().backgroundColor(), vornDarkBackgroundColor());
    const auto updating = settings().connectivityUpdatingTextfield().attributedStringValue().value_or(
        platform::AttributedString{});
    ASSERT_FALSE(updating.runs.empty());
    EXPECT_EQ(updating.runs[0].attributes.font, (platform::Font{"BrownPro-Bold", 14}));
    EXPECT_EQ(updating.runs[0].attributes.color, vornSilverColor());
    // The options page: its two labels drawn centred under their buttons (the tab's views stand in the
    // window's lower part, from its left edge).
    settings().setCurrentConnectivityView(Settings::kPairOptions);
    const auto picture = settings().window().picture(1);
    const double height = settings().window().frame().height;
    struct Under {
        platform::ui::TextField& label;
        PZVornMenuButton& button;
    } const unders[] = {
        {settings().connectivityPairNewReceiverLabel(), settings().pairNewReceiverButton()},
        {settings().connectivityPairViaBluetoothLabel(), settings().pairViaBluetoothButton()}};
    for (const auto& u : unders) {
        SCOPED_TRACE(u.label.stringValue());
        const platform::Rect f = u.label.frame();
        int left = -1, right = -1;
        for (int y = int(height - f.maxY()); y < int(height - f.origin.y); ++y)
            for (int x = int(f.origin.x); x < int(f.maxX()); ++x)
                if ((picture.pixel(x, y) >> 24) > 0xA0) {
                    if (left < 0 || x < left) left = x;
                    right = std::max(right, x);
                }
        ASSERT_GE(left, 0) << "the label shows";
        EXPECT_NEAR((left + right + 1) / 2.0, u.button.frame().origin.x + u.button.frame().width / 2, 2.0);
    }
}

// The page shown is lit while the pointer is over it: on entry, not after the exit, not after the
// clearing notification. Without a highlight colour it looks the same lit or not (the updating
// page keeps its veil).
TEST_F(ConnectivityTabTest, ThePageShownLightsUpUnderThePointerAndLooksTheSame) {
    settings().showWindow();
    settings().selectTab(Settings::kConnectivityTab);
    runFor(0.25);  // the tab shows once the bar is under it
    for (const int page : {Settings::kPairOptions, Settings::kUpdating, Settings::kReceiverTimedOut}) {
        settings().setCurrentConnectivityView(page);
        // A point of the page away from its controls.
        EXPECT_EQ(colored_background::litOnlyUnderThePointer(settings().connectivityPage(page), settings().window(),
                                                             {20, 300}, [this] { runFor(0.01); }),
                  "")
            << page;
    }
}

// The time-out page: its silver panel with the bold 18 title and the texts in the dark grey.
TEST_F(ConnectivityTabTest, TheTimeOutPageSitsOnItsSilverPanel) {
    plug(products::kLumenorReceiverPid, false);
    waitForReceiverNotices(1);
    settings().showWindow();
    settings().selectTab(Settings::kConnectivityTab);
    settings().onPairWithReceiver();
    runFor(30.1);
    ASSERT_EQ(settings().shownPage(), Settings::kReceiverTimedOut);
    EXPECT_FALSE(settings().notificationBodyArea().isHidden());
    EXPECT_EQ(settings().notificationBodyArea().color(), vornSilverColor());
    const auto heading =
        settings().pageTitle().attributedStringValue().value_or(platform::AttributedString{});
    const auto body = settings().pageText().attributedStringValue().value_or(platform::AttributedString{});
    ASSERT_FALSE(heading.runs.empty());
    ASSERT_FALSE(body.runs.empty());
    EXPECT_EQ(heading.string, "PAIRING TIMEOUT");
    EXPECT_EQ(heading.runs[0].attributes.font, (platform::Font{"BrownPro-Bold", 18}));
    EXPECT_EQ(heading.runs[0].attributes.color, vornDarkGreyThreeColor());
    EXPECT_EQ(body.runs[0].attributes.font, (platform::Font{"BrownPro-Regular", 14}));
    EXPECT_EQ(body.runs[0].attributes.color, vornDarkGreyThreeColor());
}

TEST_F(ConnectivityTabTest, TheMenuPassesABlankReceiverOnToTheSettingsWindow) {
    AZDefaultApplicationServices services([] {});
    services.createMenuController();
    ASSERT_TRUE(PZDeviceUIHooks::menuBlankReceiverArrival());
    PZDeviceUIHooks::menuBlankReceiverArrival()(PZDeviceIdentification::kLumenorReceiverPid);
    ASSERT_EQ(PZUserNotificationCenter::sharedInstance().submitted().size(), 1u);
    EXPECT_EQ(PZUserNotificationCenter::sharedInstance().submitted()[0]->informativeText(),
              "We have detected you plugged in\na new LUMENOR receiver");
}

// The update window's offer link reaches the settings window's about tab through the menu.
TEST_F(ConnectivityTabTest, TheMenuOpensTheAboutTabForTheUpdateWindow) {
    AZDefaultApplicationServices services([] {});
    services.createMenuController();
    ASSERT_TRUE(PZDeviceUIHooks::menuAdvancedSettings());
    PZDeviceUIHooks::menuAdvancedSettings()("about");
    auto& shown = services.menuController()->advancedSettingsController();
    EXPECT_TRUE(shown.isWindowShown());
    runFor(0.25);  // the selection bar ends its slide
    EXPECT_EQ(shown.activeTab(), Settings::kAboutTab);
}

TEST_F(ConnectivityTabTest, ReceiverPairingByThePageButtons) {
    auto rx = plug(products::kLumenorReceiverPid, true);
    waitForReceiverNotices(1);
    ASSERT_TRUE(pumpUntil([&] { return settings().devicePairing().pairedReceiverCount() == 1; }));
    settings().showWindow();
    ASSERT_TRUE(platform::ui::clickView(settings().tabButton(Settings::kConnectivityTab)));
    ASSERT_EQ(settings().shownPage(), Settings::kPairOptions);
    EXPECT_FALSE(settings().pairNewReceiverButton().isHidden());
    EXPECT_TRUE(settings().backButton().isHidden());
    EXPECT_EQ(connectivityPicture("settings-pair-options"), "");

    // Already paired: Back returns to the options, UNPAIR opens the lock for the new remote.
    ASSERT_TRUE(platform::ui::clickView(settings().pairNewReceiverButton()));
    ASSERT_EQ(settings().shownPage(), Settings::kAlreadyPaired);
    EXPECT_TRUE(settings().pairNewReceiverButton().isHidden());
    EXPECT_EQ(connectivityPicture("settings-already-paired"), "");
    ASSERT_TRUE(platform::ui::clickView(settings().backButton()));
    ASSERT_EQ(settings().shownPage(), Settings::kPairOptions);
    ASSERT_TRUE(platform::ui::clickView(settings().pairNewReceiverButton()));
    ASSERT_TRUE(platform::ui::clickView(settings().unpairButton()));
    ASSERT_EQ(settings().shownPage(), Settings::kHoldTwoButtonsToPair);
    EXPECT_EQ(lockWrites(*rx), (std::vector<std::string>{"unpair 1", "open"}));
    ASSERT_EQ(rx->pairThroughLock(sim::PresenterRemote::create(sim::RemoteKind::Lumenor, sim::RemoteModel::kDirect,
                                                               0x0BADCAFE)),
              0);
    ASSERT_TRUE(pumpUntil([&] { return settings().shownPage() == Settings::kPairingIsDone; })) << trace();
    EXPECT_EQ(lockWrites(*rx), (std::vector<std::string>{"unpair 1", "open", "close"}));

    // The time-out page's OK starts the tab again; a disabled pairing button does nothing.
    ASSERT_TRUE(platform::ui::clickView(settings().tabButton(Settings::kAboutTab)));
    ASSERT_TRUE(platform::ui::clickView(settings().tabButton(Settings::kConnectivityTab)));
    runFor(0.25);  // the tab shows once the bar is under it
    ASSERT_TRUE(platform::ui::clickView(settings().pairNewReceiverButton()));
    ASSERT_TRUE(platform::ui::clickView(settings().unpairButton()));
    ASSERT_EQ(settings().shownPage(), Settings::kHoldTwoButtonsToPair);
    runFor(30.1);
    ASSERT_EQ(settings().shownPage(), Settings::kReceiverTimedOut);
    EXPECT_FALSE(settings().okButton().isHidden());
    EXPECT_EQ(connectivityPicture("settings-pairing-timeout"), "");
    ASSERT_TRUE(platform::ui::clickView(settings().okButton()));
    EXPECT_EQ(settings().shownPage(), Settings::kPairOptions);
    settings().showUpdatingViewPage();
    EXPECT_FALSE(settings().pairNewReceiverButton().isEnabled());
    runFor(0.25);  // the other tabs go once the bar is under the connectivity tab
    EXPECT_FALSE(settings().tabButton(Settings::kAboutTab).isEnabled());
}

TEST_F(ConnectivityTabTest, TheCrossClosesTheWindowDuringAPairingAndTheNextOpeningStartsAfresh) {
    auto rx = plug(products::kLumenorReceiverPid, false);
    waitForReceiverNotices(1);
    settings().showWindow();
    ASSERT_TRUE(platform::ui::clickView(settings().tabButton(Settings::kConnectivityTab)));
    runFor(0.25);
    ASSERT_TRUE(platform::ui::clickView(settings().pairNewReceiverButton()));
    ASSERT_EQ(settings().shownPage(), Settings::kHoldTwoButtonsToPair);
    ASSERT_TRUE(rx->lockOpen());
    ASSERT_TRUE(settings().timerRunning());

    ASSERT_TRUE(platform::ui::clickView(settings().closeButton()));
    EXPECT_FALSE(settings().window().isVisible());
    EXPECT_FALSE(settings().isWindowShown());
    EXPECT_FALSE(rx->lockOpen()) << "the receiver stops taking remotes";
    EXPECT_FALSE(settings().timerRunning());
    EXPECT_FALSE(settings().observingDistributedNotifications());
    EXPECT_EQ(settings().activeTab(), Settings::kPointerTab);
    EXPECT_EQ(settings().currentConnectivityView(), Settings::kPairOptions);
    runFor(31);
    EXPECT_NE(settings().shownPage(), Settings::kReceiverTimedOut) << "no time-out after the window went";

    settings().showWindow();
    EXPECT_TRUE(settings().window().isVisible());
    EXPECT_EQ(settings().activeTab(), Settings::kConnectivityTab) << "two tabs without a remote";
    EXPECT_EQ(settings().shownPage(), Settings::kPairOptions);
}

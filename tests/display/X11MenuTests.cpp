// The menu and the settings window on a real X server, clicked as a person would through the
// server's test extension: the settings window's cross closes it, and the headers' chevrons lead
// back from a level-4 page to the first page; a slide between pages shows on the server frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "Devices/PZDeviceUIHooks.h"
#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZAdvancedSettingsWindowController.h"
#include "UI/PZMessageBox.h"
#include "UI/PZTestWindowController.h"
#include "UI/PZTimerWindow.h"
#include "UI/PZTimerWindowController.h"
#include "UI/PZUserMenuCustomViewController.h"
#include "UI/PZUserMenuDeviceViewController.h"
#include "UI/PZUserMenuTimerAlertViewController.h"
#include "UI/PZUserMenuTimerViewController.h"
#include "UI/PZUserMenuViewController.h"
#include "UI/PZUserMenuWindowController.h"
#include "UI/PZUserNotification.h"
#include "UI/PZUserPermissionsWindowController.h"
#include "UI/PZVornActionWindowController.h"
#include "UI/PZVornMenuButton.h"
#include "UIDeviceSupport.h"
#include "Updates/PZDFUWindowController.h"
#include "display/XServerFixture.h"
#include "platform/bluetooth/LowEnergy.h"
#include "platform/core/Dispatch.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/X11Presenter.h"
#include "simulator/RemoteProducts.h"
#include "support/PictureCompare.h"

namespace ui = platform::ui;
namespace products = sim::products;

namespace {

class X11MenuTest : public XServerFixture<UIDeviceFixture> {
  protected:
    void SetUp() override {
        UIDeviceFixture::SetUp();
        platform::desktop::resetForTesting();
        ui::resetEventsForTesting();
        ui::AnimationContext::resetForTesting();
        platform::bluetooth::le::resetForTesting();
        PZDeviceUIRep::resetForTesting();
        connectToServer();
    }
    void TearDown() override {
        menu_.reset();
        settings_.reset();
        PZTimerWindowController::resetForTesting();
        devices_.clear();
        disconnectFromServer();
        PZDeviceUIRep::resetForTesting();
        ui::resetEventsForTesting();
        UIDeviceFixture::TearDown();
    }
    // A person clicks the middle of the view where the server shows it.
    void clickOnServer(ui::View& view) {
        if (auto* w = view.window(); w && w->contentView()) w->contentView()->layoutSubtreeIfNeeded();
        sync();
        const auto at = ui::screenPointOfView(view);
        ASSERT_TRUE(at);
        user_->clickAt(*at);
    }
    // A connected remote of the model, listed by the registry.
    void connectedRemote(bool lumenor) {
        auto& r = addRemote(lumenor ? sim::RemoteKind::Lumenor : sim::RemoteKind::Corvex,
                            lumenor ? products::kLumenorWirelessPid : products::kCorvexWirelessPid,
                            lumenor ? "sim:lumenor" : "sim:corvex");
        auto device = PZDeviceUIRep::sharedInstance().addDeviceForIDevice(r.device);
        ASSERT_TRUE(device);
        device->updateConnectState();
        runFor(std::chrono::seconds(1));
        devices_.push_back(device);
    }

    // The timer counting at its place in the top-right corner of the server's one screen, the
    // presenter's: a remote connected, the timers on, a slide show started and the timer started.
    PZTimerWindowController& countingTimer() {
        PZSettings::sharedInstance().userSettings()->setObject(kTimerEnabledKey, platform::Value(true));
        PZSettings::sharedInstance().setBool(true, PZTimerWindowController::kVisibleWithOneScreenKey);
        PZTimerWindowController::connectedDevicesHook() = [] { return 1; };
        PZDeviceUIHooks::privateScreen() = []() -> std::optional<platform::desktop::Screen> {
            return ui::screens().front();
        };
        auto& timer = PZTimerWindowController::sharedInstance();
        platform::NotificationCenter::defaultCenter().post(kPresentationModeStartedNotification);
        EXPECT_TRUE(timer.timerWindow().isVisible());
        timer.onPlayPause();
        EXPECT_EQ(timer.state(), PZTimerWindowController::kStateRunning);
        return timer;
    }
    void fillTheScreen(PZTimerWindowController& timer) {
        timer.onSwapFullScreen();
        ASSERT_TRUE(runClockUntil([&] {
            return timer.fullScreen() && timer.timerWindow().frame() == ui::screens().front().frame;
        })) << "the timer grows over the whole screen";
    }
    // The server shows the view's window on top at the view's centre: a click there reaches it.
    bool onTopAtItsCentre(ui::View& view) {
        if (auto* w = view.window(); w && w->contentView()) w->contentView()->layoutSubtreeIfNeeded();
        sync();
        const auto at = ui::screenPointOfView(view);
        return at && view.window() && user_->windowAt(*at) == presenter_->xWindowOf(*view.window());
    }

    // The menu open on the choice of model.
    void openWithBothModels() {
        connectedRemote(true);
        connectedRemote(false);
        menu_ = std::make_unique<PZUserMenuWindowController>();
        menu_->statusItem().button().performClick();
        runFor(std::chrono::milliseconds(400));
    }

    // The menu open on the hold-next page, its keystroke field recording.
    PZKeystrokeCaptureFieldView& recordingKeystrokeField() {
        connectedRemote(true);
        menu_ = std::make_unique<PZUserMenuWindowController>();
        menu_->statusItem().button().performClick();
        runFor(std::chrono::milliseconds(400));
        menu_->onHoldNextMenuAction();
        runFor(std::chrono::milliseconds(301));
        EXPECT_EQ(menu_->currentViewController(), &menu_->holdNextController());
        // The hold page is taller than the server's small screen: the field, at its foot, is clicked
        // where the capture hears it, and the keys then come from the server's keyboard.
        auto& field = menu_->holdNextController().customTextButton();
        menu_->window().contentView()->layoutSubtreeIfNeeded();
        field.refresh();
        const auto at = ui::screenPointOfView(field);
        EXPECT_TRUE(at);
        if (!at) return field;
        platform::desktop::injectUserMouseEvent(
            platform::desktop::createMouseEvent(platform::desktop::SourceKind::HIDSystemState,
                                                platform::desktop::EventType::LeftMouseDown, *at, 0),
            true);
        EXPECT_TRUE(waitFor([&] { return field.capture().swallowingKeystroke(); }, kAnswerBound));
        return field;
    }

    std::unique_ptr<PZUserMenuWindowController> menu_;
    std::unique_ptr<PZAdvancedSettingsWindowController> settings_;
    std::vector<std::shared_ptr<PZDevice>> devices_;
};

TEST_F(X11MenuTest, TheSettingsWindowsCrossClosesIt) {
    settings_ = std::make_unique<PZAdvancedSettingsWindowController>();
    settings_->showWindow();
    sync();
    ASSERT_NE(presenter_->xWindowOf(settings_->window()), 0u);
    // The header's silver, where the server shows the window (counted from the top).
    const platform::Rect f = settings_->window().frame();
    const int x = int(f.origin.x + 100), y = kXvfbHeight - int(f.maxY()) + 10;
    constexpr std::uint32_t kSilver = 0xC3C6C8FF;
    ASSERT_EQ(user_->screenPixel(x, y), kSilver);

    clickOnServer(settings_->closeButton());
    EXPECT_TRUE(waitFor([&] { return !settings_->window().isVisible(); }));
    EXPECT_FALSE(settings_->isWindowShown());
    sync();
    EXPECT_NE(user_->screenPixel(x, y), kSilver) << "gone from the server's screen";

    // It opens again as before.
    settings_->showWindow();
    sync();
    EXPECT_EQ(user_->screenPixel(x, y), kSilver);
}

// Without a window manager another program may size the settings window: it comes back to the size
// its layout is for, drawn whole, and where it reached out to the screen shows again.
TEST_F(X11MenuTest, TheSettingsWindowSizedFromOutsideComesBackDrawnWhole) {
    constexpr std::uint32_t kScreenBlue = 0x2050A0;
    user_->paintRoot([](int, int) { return kScreenBlue; });
    settings_ = std::make_unique<PZAdvancedSettingsWindowController>();
    settings_->showWindow();
    // In the top left corner of the small screen, with room right of it and below it.
    settings_->window().setFrameTopLeftPoint({0, double(kXvfbHeight)});
    settings_->window().contentView()->layoutSubtreeIfNeeded();
    sync();
    const auto id = presenter_->xWindowOf(settings_->window());
    ASSERT_NE(id, 0u);
    const auto before = user_->geometry(id);
    ASSERT_EQ(before.size(), 4u);
    const int x = before[0], y = before[1], width = before[2], height = before[3];
    // Inside the window near its lower right corner, and past it where the outside size reaches.
    const std::uint32_t corner = user_->screenPixel(x + width - 4, y + height - 4);
    ASSERT_NE(corner, kScreenBlue << 8 | 0xFF);
    const int grow = 30;
    ASSERT_LT(x + width + grow, kXvfbWidth);
    ASSERT_LT(y + height + grow, kXvfbHeight);

    user_->resize(id, width + grow, height + grow);
    EXPECT_TRUE(waitFor([&] { return presenter_->sync() && user_->geometry(id) == before; }, kAnswerBound))
        << "the window kept the size from outside";
    sync();
    EXPECT_TRUE(platform::ui::writePNG(user_->screenImage(),
                                       ::testing::TempDir() + "/x11-settings-sized-from-outside.png"));
    EXPECT_EQ(user_->screenPixel(x + width - 4, y + height - 4), corner);
    EXPECT_EQ(user_->screenPixel(x + width + grow / 2, y + height / 2), kScreenBlue << 8 | 0xFF);
    EXPECT_EQ(user_->screenPixel(x + width / 2, y + height + grow / 2), kScreenBlue << 8 | 0xFF);
    // And it still answers where it is: its cross closes it.
    clickOnServer(settings_->closeButton());
    EXPECT_TRUE(waitFor([&] { return !settings_->window().isVisible(); }, kAnswerBound));
}

// The connectivity tab as a person uses it on the server: the page under the pointer lights up and
// goes dark when the pointer moves off it onto the tab bar; PAIR NEW RECEIVER without a receiver
// shows the waiting page, Back the options again, and the cross closes the window.
TEST_F(X11MenuTest, TheConnectivityPagesLightUpUnderThePointerAndLeadOnAndBack) {
    using Settings = PZAdvancedSettingsWindowController;
    settings_ = std::make_unique<Settings>();
    settings_->showWindow();
    const auto panesOpened = analytics_.sentNamed("pane").size();
    clickOnServer(settings_->tabButton(Settings::kConnectivityTab));
    // The tab is chosen, and its pane reported open, once the bar has slid under its button.
    ASSERT_TRUE(runClockUntil([&] { return analytics_.sentNamed("pane").size() > panesOpened; }));
    ASSERT_EQ(settings_->activeTab(), Settings::kConnectivityTab);
    ASSERT_EQ(settings_->shownPage(), Settings::kPairOptions);
    auto& options = settings_->connectivityPage(Settings::kPairOptions);
    sync();
    const auto corner = ui::screenPointOfView(options, platform::Point{20, 300});
    ASSERT_TRUE(corner);
    user_->moveTo(*corner);
    EXPECT_TRUE(waitFor([&] { return options.isHighlighted(); }));
    const auto tabBar = ui::screenPointOfView(settings_->tabButton(Settings::kAboutTab));
    ASSERT_TRUE(tabBar);
    user_->moveTo(*tabBar);
    EXPECT_TRUE(waitFor([&] { return !options.isHighlighted(); }));
    // Lit again, then the pointer leaves the window altogether: the page goes dark too.
    user_->moveTo(*corner);
    EXPECT_TRUE(waitFor([&] { return options.isHighlighted(); }));
    const platform::Rect frame = settings_->window().frame();
    user_->moveTo({frame.origin.x - 40, frame.origin.y + frame.height / 2});
    EXPECT_TRUE(waitFor([&] { return !options.isHighlighted(); }));

    clickOnServer(settings_->pairNewReceiverButton());
    ASSERT_TRUE(waitFor([&] { return settings_->shownPage() == Settings::kConnectNewReceiver; }));
    EXPECT_EQ(settings_->connectivityTabPage().subviews().size(), 1u);
    clickOnServer(settings_->backButton());
    ASSERT_TRUE(waitFor([&] { return settings_->shownPage() == Settings::kPairOptions; }));
    clickOnServer(settings_->closeButton());
    EXPECT_TRUE(waitFor([&] { return !settings_->window().isVisible(); }));
}

// Dragged by its header to the top edge of the screen (and beyond, as far as the pointer goes), the
// settings window keeps its header on the screen, and its cross closes it from there.
TEST_F(X11MenuTest, TheSettingsWindowDraggedToTheTopKeepsItsCrossOnTheScreen) {
    settings_ = std::make_unique<PZAdvancedSettingsWindowController>();
    settings_->showWindow();
    auto& window = settings_->window();
    window.contentView()->layoutSubtreeIfNeeded();
    sync();
    const platform::Rect before = window.frame();
    // A press low on the header, 75 points under the window's top edge; the pointer ends at the top
    // edge of the screen (the window's own top would go 75 points above it).
    const platform::Point from{before.origin.x + 200, before.maxY() - 75};
    user_->moveTo(from);
    user_->button(true);
    user_->moveTo({from.x + 30, double(kXvfbHeight)});
    ASSERT_TRUE(waitFor([&] { return window.frame().origin.x == before.origin.x + 30; }));
    user_->button(false);
    sync();
    EXPECT_EQ(window.frame().maxY(), kXvfbHeight) << "the header's top on the screen's top";
    const auto cross = ui::screenPointOfView(settings_->closeButton());
    ASSERT_TRUE(cross);
    EXPECT_LT(cross->y + 8, kXvfbHeight) << "the cross whole on the screen";
    const auto shown = user_->geometry(presenter_->xWindowOf(window));
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1], 0) << "on the server too";

    clickOnServer(settings_->closeButton());
    EXPECT_TRUE(waitFor([&] { return !window.isVisible(); }));
}

// The timer full screen covers the whole screen, the status button's corner too: the button stays
// above it, and a click made there on the server reaches the button: the menu opens, its window
// mapped on the server.
TEST_F(X11MenuTest, TheStatusButtonOverTheFullScreenTimerTakesAClickOnTheServer) {
    connectedRemote(true);
    connectedRemote(false);
    auto& timer = countingTimer();
    fillTheScreen(timer);

    menu_ = std::make_unique<PZUserMenuWindowController>();
    sync();
    const platform::Rect button = menu_->statusItem().window().frame();
    const auto stack = user_->stacking();
    const auto at = [&](const ui::Window& w) {
        return std::find(stack.begin(), stack.end(), presenter_->xWindowOf(w)) - stack.begin();
    };
    ASSERT_NE(presenter_->xWindowOf(menu_->statusItem().window()), 0u) << "no tray here: the button of its own";
    EXPECT_GT(at(menu_->statusItem().window()), at(timer.timerWindow()));

    user_->clickAt({button.origin.x + button.width / 2, button.origin.y + button.height / 2});
    ASSERT_TRUE(waitFor([&] { return menu_->menuShowing(); }));
    sync();
    const auto shownMenu = presenter_->xWindowOf(menu_->window());
    ASSERT_NE(shownMenu, 0u);
    EXPECT_TRUE(user_->isViewable(shownMenu)) << "the menu's window is on the server";
    EXPECT_TRUE(timer.fullScreen());
    runFor(std::chrono::milliseconds(400));
    EXPECT_TRUE(onTopAtItsCentre(menu_->userMenuController().lumenorSelect()))
        << "the menu shows over the timer";
}

// With the timer counting at its normal size in the corner where the menu opens, the menu shows over
// it, its first row and its maker's pop-up on top where a click reaches them.
TEST_F(X11MenuTest, TheMenuOpensOverTheCountingTimer) {
    auto& timer = countingTimer();
    openWithBothModels();
    ASSERT_TRUE(menu_->menuShowing());
    EXPECT_TRUE(onTopAtItsCentre(menu_->userMenuController().lumenorSelect()));
    menu_->onvornMenuAction();
    auto* popup = menu_->actionController();
    ASSERT_NE(popup, nullptr);
    runFor(std::chrono::milliseconds(1));
    EXPECT_TRUE(onTopAtItsCentre(*popup->quitButton()));
    // The timer kept its level and place; the menu, closed, leaves it on top again.
    EXPECT_EQ(timer.timerWindow().level(), PZTimerWindowController::kTimerWindowLevel);
    menu_->closeWindows();
    ASSERT_TRUE(timer.timerView());
    EXPECT_TRUE(onTopAtItsCentre(*timer.timerView()));
}

// An in-app notice's OK clicked on the server closes the notice: one submitted as the low-battery
// warning is, and the one the menu's pop-up shows when the feature tour is asked for and missing.
TEST_F(X11MenuTest, AnInAppNoticesOkClickedOnTheServerClosesIt) {
    auto& notices = PZUserNotificationCenter::sharedInstance();
    for (const bool fromMenu : {false, true}) {
        SCOPED_TRACE(fromMenu ? "feature tour from the menu" : "low battery");
        notices.resetForTesting();
        int ended = 0;
        if (fromMenu) {
            connectedRemote(true);
            menu_ = std::make_unique<PZUserMenuWindowController>();
            menu_->statusItem().button().performClick();
            runFor(std::chrono::milliseconds(400));
            menu_->onvornMenuAction();
            auto* popup = menu_->actionController();
            ASSERT_NE(popup, nullptr);
            runFor(std::chrono::milliseconds(1));  // the pop-up lays out its entries
            clickOnServer(*popup->tourButton());
            ASSERT_TRUE(waitFor([&] { return !notices.submitted().empty(); }))
                << "no notice for the missing tour";
        } else {
            auto notice = PZUserNotification::notificationWithMessageText(
                "LOW BATTERY", "Charge it", "OK", "", [&](int code) { ended = code == 1 ? 1 : -1; });
            notice->setTimeoutTime(30);
            notices.submitNotification(notice);
        }
        ASSERT_EQ(notices.submitted().size(), 1u);
        const auto notice = notices.submitted().front();
        ASSERT_TRUE(notice->window() && notice->window()->isVisible());
        ASSERT_TRUE(notice->yellowButton());
        clickOnServer(*notice->yellowButton());
        EXPECT_TRUE(waitFor([&] { return !notice->window()->isVisible(); }))
            << "the notice stays after its OK";
        EXPECT_TRUE(notices.array().empty());
        if (!fromMenu) {
            EXPECT_EQ(ended, 1);
        }
    }
    notices.resetForTesting();
}

// While the timer counts in the top-right corner, a notice and the update window open there clear of
// it, below it at its normal size (following it when the presenter drags it) and over it when it fills
// the screen: their OK and CLOSE are on top where they show, and a click there closes them.
TEST_F(X11MenuTest, NoticesAndTheUpdateWindowShowClearOfTheCountingTimer) {
    auto& notices = PZUserNotificationCenter::sharedInstance();
    auto& timer = countingTimer();
    struct Shown {
        ui::Window* window;
        ui::View* button;
        std::function<bool()> ended;
    };
    int ended = -1;
    std::unique_ptr<PZDFUWindowController> update;
    const std::function<Shown()> windows[] = {
        [&] {
            auto notice = PZUserNotification::notificationWithMessageText(
                "LOW BATTERY", "Charge it", "OK", "", [&](int code) { ended = code; });
            notice->setShowWhenPresenting(true);
            notice->setTimeoutTime(30);
            notices.submitNotification(notice);
            return Shown{notice->window(), notice->yellowButton(), [&] { return ended == 1; }};
        },
        [&] {
            update = std::make_unique<PZDFUWindowController>(PZDFUWindowController::kTypeUpToDate, nullptr);
            update->showWindowWithType(PZDFUWindowController::kTypeUpToDate, [&](int code) { ended = code; });
            update->setNotice("SOFTWARE UPDATE",
                              "No update check during a presentation. Please check again when it has ended.");
            auto* close = ui::visibleButtonTitled("CLOSE");
            return Shown{close ? close->window() : nullptr, close, [&] { return ended == 0; }};
        },
    };
    for (const bool full : {false, true}) {
        if (full) fillTheScreen(timer);
        for (std::size_t i = 0; i < std::size(windows); ++i) {
            SCOPED_TRACE(std::string(i == 0 ? "the low-battery notice" : "the update window") +
                         (full ? " over the full-screen timer" : " beside the timer"));
            notices.resetForTesting();
            ended = -1;
            const Shown shown = windows[i]();
            ASSERT_TRUE(shown.window && shown.button && shown.window->isVisible());
            EXPECT_EQ(shown.window->level(), full ? timer.timerWindow().level() : ui::Window::kFloatingLevel)
                << "its own level unless raised over the full screen";
            EXPECT_TRUE(onTopAtItsCentre(*shown.button));
            if (!full) {
                const platform::Rect t = timer.timerWindow().frame();
                EXPECT_LE(shown.window->frame().maxY(), t.origin.y) << "below the timer";
                // The presenter drags the timer down by its body: the window follows.
                const platform::Point grip{t.origin.x + 60, t.maxY() - 60};
                user_->moveTo(grip);
                user_->button(true);
                user_->moveTo({grip.x - 30, grip.y - 40});
                ASSERT_TRUE(waitFor([&] { return timer.timerWindow().frame().origin.y == t.origin.y - 40; }));
                user_->button(false);
                EXPECT_LE(shown.window->frame().maxY(), timer.timerWindow().frame().origin.y);
                EXPECT_TRUE(onTopAtItsCentre(*shown.button)) << "after the drag";
                timer.timerWindow().setFrame(t, false);
                EXPECT_TRUE(onTopAtItsCentre(*shown.button)) << "the timer back in its corner";
            }
            const auto at = ui::screenPointOfView(*shown.button);
            ASSERT_TRUE(at);
            user_->clickAt(*at);
            // The click is answered at once; a click that reached another window is not answered.
            const bool gone = waitFor([&] { return !shown.window->isVisible(); }, kAnswerBound);
            EXPECT_TRUE(gone) << "it stays after the click";
            if (gone) {
                EXPECT_TRUE(waitFor(shown.ended, kAnswerBound));
            }
            update.reset();
        }
    }
    notices.resetForTesting();
}

// Over the full-screen timer every window the presenter opens shows in front of it, as the notices do:
// the settings from the pop-up's "More settings" (whose cross then closes them), the feature tour's
// notice from the pop-up, the test window, the permissions prompt and a message box each show on top
// at their centre, where the presenter's click reaches them. The timer stays full screen.
TEST_F(X11MenuTest, WindowsOpenedOverTheFullScreenTimerShowInFrontOfIt) {
    auto& timer = countingTimer();
    fillTheScreen(timer);
    // The first model's remote: its pop-up offers the feature tour.
    connectedRemote(true);
    menu_ = std::make_unique<PZUserMenuWindowController>();
    auto& notices = PZUserNotificationCenter::sharedInstance();
    notices.resetForTesting();
    // Each case opens its window as the presenter does and answers the view to find on top.
    const auto fromPopUp = [&](PZVornMenuButton* (PZVornActionWindowController::*entry)() const) {
        if (!menu_->menuShowing()) menu_->statusItem().button().performClick();
        runFor(std::chrono::milliseconds(400));
        menu_->onvornMenuAction();
        auto* popup = menu_->actionController();
        runFor(std::chrono::milliseconds(1));  // the pop-up lays out its entries
        if (popup && (popup->*entry)()) clickOnServer(*(popup->*entry)());
    };
    struct Case {
        const char* what;
        std::function<ui::View*()> open;
        std::function<void()> close;
    };
    auto& settings = menu_->advancedSettingsController();
    const Case cases[] = {
        {"the settings from More settings",
         [&]() -> ui::View* {
             fromPopUp(&PZVornActionWindowController::settingsButton);
             return waitFor([&] { return settings.isWindowShown(); }, kAnswerBound)
                        ? settings.window().contentView().get()
                        : nullptr;
         },
         [&] {
             clickOnServer(settings.closeButton());
             EXPECT_TRUE(waitFor([&] { return !settings.window().isVisible(); }, kAnswerBound))
                 << "its cross is out of reach";
         }},
        {"the feature tour's notice",
         [&]() -> ui::View* {
             fromPopUp(&PZVornActionWindowController::tourButton);
             return waitFor([&] { return !notices.submitted().empty(); }, kAnswerBound)
                        ? notices.submitted().front()->yellowButton()
                        : nullptr;
         },
         [&] { notices.resetForTesting(); }},
        {"the test window",
         [&]() -> ui::View* {
             menu_->onPerformTest();
             auto* test = menu_->testController();
             return test ? test->window()->contentView().get() : nullptr;
         },
         [&] { menu_->testController()->window()->close(); }},
        {"the permissions prompt",
         [&]() -> ui::View* {
             auto& permissions = PZUserPermissionsWindowController::sharedInstance();
             permissions.showWindow();
             return permissions.window().contentView().get();
         },
         [&] { PZUserPermissionsWindowController::resetForTesting(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui::View* shown = c.open();
        ASSERT_NE(shown, nullptr) << "it did not open";
        ASSERT_TRUE(shown->window() && shown->window()->isVisible());
        EXPECT_TRUE(onTopAtItsCentre(*shown)) << "hidden by the timer";
        EXPECT_TRUE(timer.fullScreen());
        c.close();
    }

    // A message box: on top while it waits for its answer, and its button takes the click.
    PZMessageBox box;
    bool boxOnTop = false;
    platform::DispatchQueue::main().async([&] {
        boxOnTop = onTopAtItsCentre(*box.messageBox1FirstButton());
        if (boxOnTop)
            clickOnServer(*box.messageBox1FirstButton());
        else
            ui::abortModal();
    });
    EXPECT_EQ(box.showMessageboxWithText("Sure?", "OK"), 0);
    EXPECT_TRUE(boxOnTop) << "the message box is hidden by the timer";
}

// Escape typed on the server while the hold page records a keystroke is recorded, and the menu stays
// open; typed once the recording is over, it closes the menu.
TEST_F(X11MenuTest, EscapeRecordedAsAKeystrokeLeavesTheMenuOpen) {
    constexpr std::uint32_t kEscape = 0xff1b;
    constexpr std::int32_t kEscapeUsage = 41;
    auto& field = recordingKeystrokeField();
    ASSERT_TRUE(field.capture().swallowingKeystroke());
    // The person types once the menu shows and has the keyboard: the server has taken the program's
    // requests before the key typed on another connection.
    sync();
    ASSERT_TRUE(user_->typeSymbol(kEscape));
    ASSERT_TRUE(waitFor([&] { return field.capture().keyHIDCode() == kEscapeUsage; }, kAnswerBound))
        << "Escape was not recorded";
    EXPECT_TRUE(menu_->menuShowing()) << "the recorded Escape also closed the menu";
    runFor(std::chrono::milliseconds(1));
    ASSERT_TRUE(user_->typeSymbol(kEscape));
    EXPECT_TRUE(waitFor([&] { return !menu_->menuShowing(); }, kAnswerBound)) << "Escape left the menu open";
}

// The menu ends (the program quits) while its hold page records a keystroke: the capture ends without
// touching the windows that go with the menu, and the keyboard is the desktop's again.
TEST_F(X11MenuTest, TheMenuEndedWhileItsKeystrokeFieldRecordsLetsGoOfTheKeyboard) {
    ASSERT_TRUE(recordingKeystrokeField().capture().swallowingKeystroke());
    menu_.reset();
    namespace desktop = platform::desktop;
    desktop::clearEventLog();
    desktop::postEvent(desktop::EventTap::HID,
                       desktop::createKeyboardEvent(desktop::SourceKind::HIDSystemState, 0, true));
    const auto log = desktop::eventLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& e) {
        return e.family == desktop::LogFamily::KeyboardEvent;
    })) << "a key typed after the menu ended was swallowed";
}

// The server's windows carry their titles for the desktop (its title bars and lists of windows), the
// program's name where a window has none; a title that changes follows there. Every one of them
// carries the program's and the application's names as its class, by which task bars group them.
TEST_F(X11MenuTest, WindowsOnTheServerCarryTheirTitlesAndClass) {
    settings_ = std::make_unique<PZAdvancedSettingsWindowController>();
    settings_->showWindow();
    openWithBothModels();
    ui::Window notes({{40, 40}, 200, 100}, ui::Window::kTitledStyle, ui::Window::kBufferedBacking, false);
    notes.setTitle("Notes");
    notes.orderFront();
    sync();
    const auto nameOf = [&](const ui::Window& w) {
        const auto id = presenter_->xWindowOf(w);
        const std::string name = user_->textProperty(id, "_NET_WM_NAME");
        EXPECT_EQ(user_->textProperty(id, "WM_NAME"), name);
        return name;
    };
    EXPECT_EQ(nameOf(settings_->window()), "Settings");
    EXPECT_EQ(nameOf(menu_->window()), "Velmora Presentation");
    EXPECT_EQ(nameOf(notes), "Notes");
    notes.setTitle("Notes \u2013 d\u00e9j\u00e0 vu");
    sync();
    EXPECT_EQ(nameOf(notes), "Notes \u2013 d\u00e9j\u00e0 vu");

    const std::string wmClass = std::string("display_tests") + '\0' + "Velmora Presentation" + '\0';
    const auto stack = user_->stacking();
    ASSERT_GE(stack.size(), 4u) << "the settings window, the menu, its status button and the notes at least";
    for (const auto id : stack) EXPECT_EQ(user_->textProperty(id, "WM_CLASS"), wmClass) << "window " << id;
}

TEST_F(X11MenuTest, TheChevronsLeadBackFromALevelFourPageToTheFirstPage) {
    openWithBothModels();
    ASSERT_EQ(menu_->menuLevel(), 1);
    menu_->onLumenorSelection();
    runFor(std::chrono::milliseconds(301));
    menu_->onTimerMenuAction();
    runFor(std::chrono::milliseconds(301));
    menu_->onTimerAlertSelection(0);
    runFor(std::chrono::milliseconds(301));
    ASSERT_EQ(menu_->menuLevel(), 4);
    ASSERT_EQ(menu_->currentViewController(), &menu_->alertController());

    struct Step {
        PZUserMenuBaseViewController* from;
        PZUserMenuBaseViewController* to;
    } const steps[] = {{&menu_->alertController(), &menu_->timerController()},
                       {&menu_->timerController(), &menu_->deviceMenuController()},
                       {&menu_->deviceMenuController(), &menu_->userMenuController()}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.from->nibName());
        ASSERT_NE(s.from->returnButton(), nullptr);
        clickOnServer(*s.from->returnButton());
        ASSERT_TRUE(waitFor([&] { return menu_->menuLevel() == s.to->menuLevel(); }));
        runFor(std::chrono::milliseconds(301));  // the slide ends
        EXPECT_EQ(menu_->currentViewController(), s.to);
        EXPECT_TRUE(menu_->menuShowing());
    }
    EXPECT_EQ(PZDeviceUIRep::sharedInstance().currentDevice2(), nullptr) << "the remote is chosen again";
}

// A slide between pages shows on the server frame by frame: halfway it shows the two pages side by
// side as the window's picture has them at that moment, not yet the page it slides to.
TEST_F(X11MenuTest, ThePagesSlideOnTheServer) {
    openWithBothModels();
    ASSERT_EQ(menu_->menuLevel(), 1);
    // The window as the server shows it.
    auto shown = [&] {
        sync();
        auto image = presenter_->screenshot(menu_->window());
        return image ? *image : ui::Image{};
    };
    ui::AnimationContext::resetForTesting();
    menu_->onLumenorSelection();
    const auto history = ui::AnimationContext::history();
    ASSERT_FALSE(history.empty());
    const auto frame = std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(1.0 / 60));
    platform::RunLoop::main()->runFor(history.front().start + 9 * frame - platform::clock().now());
    const auto halfway = shown();
    const auto picture = menu_->window().picture(1);
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(300));
    ASSERT_EQ(menu_->currentViewController(), &menu_->deviceMenuController());
    const auto devicePage = shown();
    // The window's picture as the server shows it: its clear parts over the server's black.
    auto onBlack = picture;
    for (std::size_t i = 0; i < onBlack.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) onBlack.rgba[i + c] = std::uint8_t(onBlack.rgba[i + c] * onBlack.rgba[i + 3] / 255);
        onBlack.rgba[i + 3] = 0xFF;
    }
    // Text drawn by the font library may differ by a little antialiasing.
    EXPECT_LE(picture_compare::differingPixels(halfway, onBlack, 48), 400) << "the server shows the frame of that moment";
    EXPECT_GT(picture_compare::differingPixels(halfway, devicePage, 48), 5000) << "not yet the device page";
}

}  // namespace

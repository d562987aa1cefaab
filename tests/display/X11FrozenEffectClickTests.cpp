// A frozen effect, or the focus screen of a long press, taken down by a click made anywhere on a real X
// server: the program hears the click through the desktop's mouse-down monitors, as it hears a click
// in another application.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZR1B04EffectsHooks.h"
#include "Devices/ZR1B04FeatureImplementation.h"
#include "Devices/ZROrlentaDevice.h"
#include "MenuPageSupport.h"
#include "PFDaemonHooks.h"
#include "PFPresenterFeatureController.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZAdvancedSettingsWindowController.h"
#include "UI/PZUserMenuCustomViewController.h"
#include "UI/PZUserMenuHighlightViewController.h"
#include "UI/PZUserMenuSubEffectViewControllers.h"
#include "UI/PZUserMenuWindowController.h"
#include "UI/PZVornActionWindowController.h"
#include "display/XServerFixture.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/X11Presenter.h"
#include "simulator/RemoteProducts.h"

namespace {

class FrozenEffectOnXServer : public XServerFixture<MenuPageFixture> {
  protected:
    void SetUp() override {
        MenuPageFixture::SetUp();
        PFPresenterFeatureController::resetForTesting();
        PFInstallDaemonHooks();
        connectToServer();
    }
    void TearDown() override {
        PFPresenterFeatureController::resetForTesting();
        uiDevice_.reset();
        devices_.clear();
        disconnectFromServer();
        ZR1B04EffectsHooks::reset();
        MenuPageFixture::TearDown();
    }
    // A Lumenor connected and set up with its model's settings, after `holdNext` as its long press of next.
    Remote& connectLumenor(const char* holdNext = kHoldActionFast) {
        auto& r = addRemote(sim::RemoteKind::Lumenor, sim::products::kLumenorWirelessPid, "sim:lumenor");
        auto ui = PZDeviceUIRep::sharedInstance().addDeviceForIDevice(r.device);
        EXPECT_TRUE(ui);
        if (ui) ui->settings()->setObject(kHoldNextActionKey, platform::Value(holdNext));
        uiDevice_ = ui;
        devices_.push_back(std::make_shared<ZROrlentaDevice>(r.device));
        devices_.back()->onConnected(false);
        devices_.back()->setupDevice(platform::Value(), platform::Value());
        EXPECT_TRUE(devices_.back()->getFeatureImplementation<ZR1B04FeatureImplementation>());
        return r;
    }
    // A highlight frozen on the screen, as the release of its button leaves it with its freeze on.
    void freezeAHighlight() {
        auto& effects = PFPresenterFeatureController::instance();
        effects.startVignetteWithCursorVisible(false, 40,
                                               {{kHighlightVignetteFreezeEffectKey, platform::Value(true)}});
        ASSERT_TRUE(runClockUntil([&] { return !effects.animationInProgress(); })) << "the highlight has faded in";
        effects.stopCurrentFeature();
        ASSERT_TRUE(effects.frozenFeature());
    }
    // The focus screen shown, its fade-in over.
    void showTheFocusScreen() {
        auto& effects = PFPresenterFeatureController::instance();
        effects.startFocusScreen();
        ASSERT_TRUE(
            runClockUntil([&] { return effects.isFocusScreenActive() && !effects.animationInProgress(); }));
    }
    // A window of the program stands above the window on the server at the point.
    bool coveredOnServer(const platform::ui::Window& window, platform::Point at) {
        const auto stack = user_->stacking();
        auto it = std::find(stack.begin(), stack.end(), presenter_->xWindowOf(window));
        if (it == stack.end()) return false;
        const int x = int(at.x), y = kXvfbHeight - int(at.y);
        return std::any_of(it + 1, stack.end(), [&](xcb_window_t above) {
            const auto g = user_->geometry(above);
            return user_->isViewable(above) && g.size() == 4 && x >= g[0] && x < g[0] + g[2] && y >= g[1] &&
                   y < g[1] + g[3];
        });
    }

    std::vector<std::shared_ptr<ZROrlentaDevice>> devices_;
    std::shared_ptr<PZDevice> uiDevice_;
};

// A click anywhere on the server, or the presenter's own mouse moved there, takes a frozen highlight
// down.
TEST_F(FrozenEffectOnXServer, AClickOrAPointerMoveAnywhereOnTheServerTakesAFrozenHighlightDown) {
    connectLumenor();
    auto& effects = PFPresenterFeatureController::instance();
    struct Case {
        const char* what;
        std::function<void()> act;
    } const cases[] = {{"a click",
                        [&] {
                            user_->clickAt({320, 240});
                        }},
                       {"a move", [&] {
                            for (int step = 1; step <= 3; ++step) user_->moveTo({300.0 + 10 * step, 200});
                        }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freezeAHighlight();
        sync();
        c.act();
        EXPECT_TRUE(waitFor([&] { return !effects.frozenFeature(); }, kAnswerBound))
            << "the " << c.what << " ends the highlight";
        EXPECT_EQ(effects.vignetteController(), nullptr);
        EXPECT_TRUE(runClockUntil([&] {
            return !effects.animationInProgress() && !effects.hasStoppingControllers();
        })) << "the highlight fades out and goes";
    }
}

// The focus screen is the "Blank screen" hold action: next held until the remote reports its long
// press, as a scenario's hold of next does.
TEST_F(FrozenEffectOnXServer, TheBlankScreenOfALongPressEndsOnAClickAnywhere) {
    auto& r = connectLumenor(kHoldActionBlank);
    auto& effects = PFPresenterFeatureController::instance();
    r.model->press(sim::controls::kNext);
    r.model->longPress(sim::controls::kNext);
    EXPECT_TRUE(waitFor([&] {
        deliver();
        return effects.isFocusScreenActive();
    }));
    r.model->release(sim::controls::kNextHold);
    deliver();
    runFor(std::chrono::milliseconds(600));
    ASSERT_TRUE(effects.isFocusScreenActive()) << "the release leaves the screen blank";
    sync();
    user_->clickAt({40, 440});
    EXPECT_TRUE(waitFor([&] { return !effects.isFocusScreenActive(); }, kAnswerBound))
        << "the click ends the focus screen";
    runFor(std::chrono::milliseconds(600));
}

// A click on the status button while a frozen highlight or the focus screen covers the screen ends
// it, as a click anywhere does, and opens the menu, which shows on top once the overlay has faded.
TEST_F(FrozenEffectOnXServer, TheStatusButtonsClickEndsTheOverlayAndOpensTheMenuOnTop) {
    connectLumenor();
    auto& effects = PFPresenterFeatureController::instance();
    const std::function<void()> overlays[] = {[&] { freezeAHighlight(); }, [&] { showTheFocusScreen(); }};
    for (std::size_t i = 0; i < std::size(overlays); ++i) {
        SCOPED_TRACE(i == 0 ? "frozen highlight" : "focus screen");
        PZUserMenuWindowController menu;
        overlays[i]();
        sync();
        const platform::Rect button = menu.statusItem().window().frame();
        user_->clickAt({button.origin.x + button.width / 2, button.origin.y + button.height / 2});
        ASSERT_TRUE(waitFor([&] { return menu.menuShowing(); }, kAnswerBound)) << "the click opens the menu";
        EXPECT_FALSE(effects.frozenFeature());
        EXPECT_FALSE(effects.isFocusScreenActive());
        EXPECT_TRUE(runClockUntil([&] {
            return !effects.animationInProgress() && !effects.hasStoppingControllers();
        })) << "the overlay fades out and goes";
        ASSERT_TRUE(menu.menuShowing()) << "one click: the menu stays open";
        menu.window().contentView()->layoutSubtreeIfNeeded();
        sync();
        const auto centre = platform::ui::screenPointOfView(*menu.window().contentView());
        ASSERT_TRUE(centre);
        EXPECT_EQ(user_->windowAt(*centre), presenter_->xWindowOf(menu.window())) << "the menu is on top";
        menu.closeWindows();
    }
}

// The menu left open under the focus screen or a frozen highlight: a click where a row of the menu or
// of its pop-up lies under the overlay ends the overlay and does nothing else. The row's action does
// not run (the setting stays, the page stays, nothing opens), and the menu is there as it was once
// the overlay has gone.
TEST_F(FrozenEffectOnXServer, AClickOnAnOverlayOverTheOpenMenuEndsTheOverlayAndNothingElse) {
    connectLumenor(kHoldActionBlank);
    auto& effects = PFPresenterFeatureController::instance();
    const std::function<void()> startOverlay[] = {[&] { showTheFocusScreen(); }, [&] { freezeAHighlight(); }};
    const auto overlayShows = [&] { return effects.isFocusScreenActive() || effects.frozenFeature(); };
    struct Case {
        const char* what;
        int overlay;  // 0 the focus screen, 1 a frozen highlight
        // Opens the menu's page (or pop-up) and answers the row to click.
        std::function<platform::ui::View*(PZUserMenuWindowController&)> open;
        // The menu shows what it showed before the click (the row's action would have changed it).
        std::function<bool(PZUserMenuWindowController&)> asBefore;
    };
    const auto slide = [&] { runFor(std::chrono::milliseconds(301)); };
    const Case cases[] = {
        {"the hold page's Start presentation under the focus screen", 0,
         [&](PZUserMenuWindowController& m) -> platform::ui::View* {
             m.onHoldNextMenuAction();
             slide();
             return &m.holdNextController().rowForTag(PZUserMenuCustomViewController::kPresentationTag);
         },
         [](PZUserMenuWindowController& m) { return m.currentViewController() == &m.holdNextController(); }},
        {"the highlight page's cursor control under a frozen highlight", 1,
         [&](PZUserMenuWindowController& m) -> platform::ui::View* {
             m.onHighlightMenuAction();
             slide();
             m.onOpenSubHighlightMenu();
             slide();
             return m.subHighlightViewController().cursorControlButton();
         },
         [](PZUserMenuWindowController& m) {
             return m.currentViewController() == &m.subHighlightViewController();
         }},
        {"the highlight page's back chevron under a frozen highlight", 1,
         [&](PZUserMenuWindowController& m) -> platform::ui::View* {
             m.onHighlightMenuAction();
             slide();
             return m.highlightController().returnButton();
         },
         [](PZUserMenuWindowController& m) {
             return m.menuLevel() == 3 && m.currentViewController() == &m.highlightController();
         }},
        {"the pop-up's More settings under the focus screen", 0,
         [&](PZUserMenuWindowController& m) -> platform::ui::View* {
             m.onvornMenuAction();
             runFor(std::chrono::milliseconds(1));  // the pop-up lays out its entries
             return m.actionController() ? m.actionController()->settingsButton() : nullptr;
         },
         [](PZUserMenuWindowController& m) {
             return !m.advancedSettingsController().isWindowShown() && m.actionController() &&
                    m.actionController()->window()->isVisible();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PZUserMenuWindowController menu;
        menu.statusItem().button().performClick();
        runFor(std::chrono::milliseconds(400));
        ASSERT_TRUE(menu.menuShowing());
        platform::ui::View* row = c.open(menu);
        ASSERT_NE(row, nullptr);
        startOverlay[c.overlay]();
        row->window()->contentView()->layoutSubtreeIfNeeded();
        sync();
        const auto at = platform::ui::screenPointOfView(*row);
        ASSERT_TRUE(at);
        ASSERT_TRUE(coveredOnServer(*row->window(), *at)) << "the overlay covers the row";
        const auto told = analytics_.events.size();
        const auto sent = analytics_.sent.size();
        const auto stored = uiDevice_->settings()->dictionary();

        user_->clickAt(*at);
        EXPECT_TRUE(waitFor([&] { return !overlayShows(); }, kAnswerBound)) << "the click ends the overlay";
        EXPECT_TRUE(runClockUntil([&] {
            return !effects.animationInProgress() && !effects.hasStoppingControllers();
        })) << "the overlay fades out and goes";
        EXPECT_TRUE(uiDevice_->settings()->dictionary() == stored)
            << "the row under the overlay changed a setting";
        EXPECT_TRUE(c.asBefore(menu)) << "the row under the overlay took the click";
        EXPECT_EQ(analytics_.events.size(), told) << "a setting was told changed";
        EXPECT_EQ(analytics_.sent.size(), sent) << "the menu told an action";
        EXPECT_TRUE(menu.menuShowing()) << "the menu is there as it was";
        sync();
        EXPECT_EQ(user_->windowAt(*at), presenter_->xWindowOf(*row->window())) << "and shows again";
        menu.closeWindows();
        runFor(std::chrono::milliseconds(400));
    }
}

}  // namespace

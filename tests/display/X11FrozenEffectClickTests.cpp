// A frozen effect, or the focus screen of a long press, taken down by a click made anywhere on a real X
// server: the program hears the click through the desktop's mouse-down monitors, as it hears a click
// in another application.
#include <gtest/gtest.h>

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
#include "UI/PZUserMenuWindowController.h"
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
        devices_.push_back(std::make_shared<ZROrlentaDevice>(r.device));
        devices_.back()->onConnected(false);
        devices_.back()->setupDevice(platform::Value(), platform::Value());
        EXPECT_TRUE(devices_.back()->getFeatureImplementation<ZR1B04FeatureImplementation>());
        return r;
    }
    std::vector<std::shared_ptr<ZROrlentaDevice>> devices_;
};

TEST_F(FrozenEffectOnXServer, AClickAnywhereOnTheServerTakesAFrozenHighlightDown) {
    connectLumenor();
    auto& effects = PFPresenterFeatureController::instance();
    effects.startVignetteWithCursorVisible(false, 40,
                                           {{kHighlightVignetteFreezeEffectKey, platform::Value(true)}});
    ASSERT_TRUE(runClockUntil([&] { return !effects.animationInProgress(); }))
        << "the highlight has faded in";
    effects.stopCurrentFeature();
    ASSERT_TRUE(effects.frozenFeature());
    sync();
    user_->clickAt({320, 240});
    EXPECT_TRUE(waitFor([&] { return !effects.frozenFeature(); }));
    EXPECT_EQ(effects.vignetteController(), nullptr);
    EXPECT_TRUE(runClockUntil([&] {
        return !effects.animationInProgress() && !effects.hasStoppingControllers();
    })) << "the highlight fades out and goes";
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
    EXPECT_TRUE(waitFor([&] { return !effects.isFocusScreenActive(); }));
    runFor(std::chrono::milliseconds(600));
}

// A click on the status button while a frozen highlight or the focus screen covers the screen ends
// it, as a click anywhere does, and opens the menu, which shows on top once the overlay has faded.
TEST_F(FrozenEffectOnXServer, TheStatusButtonsClickEndsTheOverlayAndOpensTheMenuOnTop) {
    connectLumenor();
    auto& effects = PFPresenterFeatureController::instance();
    const std::function<void()> overlays[] = {
        [&] {
            effects.startVignetteWithCursorVisible(
                false, 40, {{kHighlightVignetteFreezeEffectKey, platform::Value(true)}});
            ASSERT_TRUE(runClockUntil([&] { return !effects.animationInProgress(); }));
            effects.stopCurrentFeature();
            ASSERT_TRUE(effects.frozenFeature());
        },
        [&] {
            effects.startFocusScreen();
            ASSERT_TRUE(runClockUntil(
                [&] { return effects.isFocusScreenActive() && !effects.animationInProgress(); }));
        },
    };
    for (std::size_t i = 0; i < std::size(overlays); ++i) {
        SCOPED_TRACE(i == 0 ? "frozen highlight" : "focus screen");
        PZUserMenuWindowController menu;
        overlays[i]();
        sync();
        const platform::Rect button = menu.statusItem().window().frame();
        user_->clickAt({button.origin.x + button.width / 2, button.origin.y + button.height / 2});
        ASSERT_TRUE(waitFor([&] { return menu.menuShowing(); }));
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

}  // namespace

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
#include "display/XServerFixture.h"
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

}  // namespace

// A frozen effect taken down by a click made anywhere on a real X server: the remote's bridge hears
// the click through the desktop's global monitor, as it hears a click in another application.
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
    std::vector<std::shared_ptr<ZROrlentaDevice>> devices_;
};

TEST_F(FrozenEffectOnXServer, AClickAnywhereOnTheServerTakesAFrozenHighlightDown) {
    auto& r = addRemote(sim::RemoteKind::Lumenor, sim::products::kLumenorWirelessPid, "sim:lumenor");
    ASSERT_TRUE(PZDeviceUIRep::sharedInstance().addDeviceForIDevice(r.device));
    devices_.push_back(std::make_shared<ZROrlentaDevice>(r.device));
    devices_.back()->onConnected(false);
    devices_.back()->setupDevice(platform::Value(), platform::Value());
    ASSERT_TRUE(devices_.back()->getFeatureImplementation<ZR1B04FeatureImplementation>());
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

}  // namespace

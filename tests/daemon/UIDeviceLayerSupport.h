#pragma once

// The whole device layer with the UI device registry: the daemon API over the device library on the
// virtual HID registry, recording update and analytics controllers, the application bundle and a
// virtual clock (the registry's connect delay, the daemon's timers).

#include <functional>
#include <memory>

#include "CDevio.h"
#include "DeviceTestSupport.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZRDeviceIoManager.h"
#include "UIDeviceSupport.h"

class UIDeviceLayerTest : public DeviceLayerTest {
  protected:
    void SetUp() override {
        DeviceLayerTest::SetUp();
        devio::timing::set_scale(0.01);
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock_);
        installApplicationBundle();
        PZUpdate::setSharedInstanceForTesting(&update_);
        PZUpdate::installHooks();
        PZAnalyticsController::setSharedInstanceForTesting(&analytics_);
        PZDeviceUIRep::resetForTesting();
        PZDeviceUIRep::setNotificationCenterForTesting(center_.get());
    }
    void TearDown() override {
        ZRDaemonAPI::resetForTesting();
        PZDeviceUIRep::resetForTesting();
        ZRDeviceIoManager::uiArrivalHook() = nullptr;
        PZDeviceUIRep::setNotificationCenterForTesting(nullptr);
        devio::cdevio.reopen_for_testing();
        releaseHardware();
        PZAnalyticsController::setSharedInstanceForTesting(nullptr);
        PZUpdate::setSharedInstanceForTesting(nullptr);
        removeApplicationBundle();
        platform::setClock(nullptr);
        DeviceLayerTest::TearDown();
    }
    // Drops the simulated devices: after the application and the library, before the registries go.
    virtual void releaseHardware() {}
    PZDeviceUIRep& rep() { return PZDeviceUIRep::sharedInstance(); }

    std::shared_ptr<platform::VirtualClock> clock_;
    RecordingUpdate update_;
    RecordingAnalytics analytics_;
};

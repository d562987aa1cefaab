#pragma once

// Recording stand-ins of the update controller, analytics and the firmware transfer, and a fixture
// with simulated remotes, the application bundle and a virtual clock for the device objects.

#include <memory>
#include <string>
#include <vector>

#include "Analytics/PZAnalyticsController.h"
#include "ApplicationBundleSupport.h"
#include "Devices/PZDevice.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/SecureDFUWrapper.h"
#include "Devices/ZR1B04FeatureSingleton.h"
#include "PresenterDeviceFixture.h"
#include "Updates/PZUpdate.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

struct RecordingUpdate : PZUpdate {
    std::vector<std::string> calls;
    void deviceWasConnected(PZDevice& d) override { calls.push_back("connected " + d.path()); }
    void deviceWasRemoved(PZDevice& d) override { calls.push_back("removed " + d.path()); }
};

struct RecordingAnalytics : PZAnalyticsController {
    std::vector<std::string> events;
    void onBatteryEvent(int type, PZDevice& d) override {
        events.push_back("battery " + std::to_string(type) + " " + d.path());
    }
    void onKeystrokeReceived(int code, PZDevice* d, bool onlyWhileInPresentation) override {
        events.push_back("key " + std::to_string(code) + " " + (d ? d->path() : std::string("-")) +
                         (onlyWhileInPresentation ? "" : " always"));
    }
    void reportEventForKey(const std::string& key, const std::string& udid, const platform::Value& v,
                           const platform::Value::Dictionary&) override {
        events.push_back("setting " + key + "=" + std::to_string(v.integerValue()) + " " + udid);
    }
    // Every event the catalogue methods that are not recorded above build, as the controller
    // would write it; the controller's own consent rules still apply.
    std::vector<PZAnalyticsEvent> sent;
    void sendAnalyticsWithDictionary(const PZAnalyticsEvent& event) override {
        sent.push_back(event);
        PZAnalyticsController::sendAnalyticsWithDictionary(event);
    }
    std::vector<PZAnalyticsEvent> sentNamed(const std::string& prefix) const {
        std::vector<PZAnalyticsEvent> out;
        for (const auto& e : sent)
            if (e.at("evname").rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
};

// A transfer that answers as told and keeps its progress callback.
struct RecordingTransfer : SecureDFUWrapper {
    bool accept = true;
    int starts = 0;
    Progress progress;
    bool StartDFU(std::shared_ptr<devio::IDevice>, std::vector<std::uint8_t>, Progress p) override {
        ++starts;
        progress = p;
        if (!accept) p(2, 0);
        return accept;
    }
};

class UIDeviceFixture : public PresenterDeviceFixture {
  protected:
    void SetUp() override {
        PresenterDeviceFixture::SetUp();
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock_);
        platform::RunLoop::main()->resetForTesting();
        host();
        installApplicationBundle();
        PZUpdate::setSharedInstanceForTesting(&update_);
        PZAnalyticsController::setSharedInstanceForTesting(&analytics_);
        SecureDFUWrapper::setFactoryForTesting([this] { return transfer_; });
        PZDeviceUIHooks::reset();
        // The per-model key bindings outlive the bridges: each test starts from the settings' own.
        ZR1B04FeatureSingleton::resetForTesting();
        PZUpdate::installHooks();
    }
    void TearDown() override {
        PZDeviceUIHooks::reset();
        ZR1B04FeatureSingleton::resetForTesting();
        SecureDFUWrapper::setFactoryForTesting(nullptr);
        PZAnalyticsController::setSharedInstanceForTesting(nullptr);
        PZUpdate::setSharedInstanceForTesting(nullptr);
        PresenterDeviceFixture::TearDown();
        removeApplicationBundle();
        platform::setClock(nullptr);
    }
    // Runs the main loop for a span of virtual time.
    void runFor(std::chrono::milliseconds span) { platform::RunLoop::main()->runFor(span); }

    std::shared_ptr<platform::VirtualClock> clock_;
    RecordingUpdate update_;
    RecordingAnalytics analytics_;
    std::shared_ptr<RecordingTransfer> transfer_ = std::make_shared<RecordingTransfer>();
};

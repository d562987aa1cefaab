// Configuration state of Device: which features configured the device and which wait for a replay.
// The cookie handling joins with the configuration-change feature.
#include "Device.h"

namespace devio {

bool Device::set_configured(std::shared_ptr<Feature> feature) {
    if (shuttingDown_) return true;
    bool first;
    {
        std::lock_guard<std::mutex> guard(configLock_);
        first = configuredFeatures_.empty();
        configuredFeatures_.push_back(std::move(feature));
        cookieMayRemain_ = false;
    }
    if (first) raiseConfigChange();
    return true;
}

bool Device::configured() {
    std::lock_guard<std::mutex> guard(configLock_);
    return !configuredFeatures_.empty();
}

bool Device::set_pending(std::shared_ptr<Feature> feature) {
    if (shuttingDown_) return true;
    std::lock_guard<std::mutex> guard(configLock_);
    pendingFeatures_.push_back(std::move(feature));
    return true;
}

bool Device::pending() {
    std::lock_guard<std::mutex> guard(configLock_);
    return !pendingFeatures_.empty();
}

bool Device::shutdown() {
    shuttingDown_ = true;
    std::lock_guard<std::mutex> guard(configLock_);
    configuredFeatures_.clear();
    cookieMayRemain_ = false;
    return true;
}

void Device::confirm_configuration() {
    if (connectListening_ && hardware_->connected()) onConnect(nullptr);
}

bool Device::connectConfigurationStep(bool& keptConfiguration) {
    keptConfiguration = false;
    return true;
}

void Device::deactivate() {}

void Device::onWirelessStatusEvent(bool, bool, bool) {}

}  // namespace devio

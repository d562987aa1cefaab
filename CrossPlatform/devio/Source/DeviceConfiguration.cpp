// Configuration state of Device: the features that configured the device, those whose settings wait
// for a replay, and the cookie that tells at each connection whether the device kept our settings.
#include <algorithm>

#include "Device.h"
#include "OmniraDevice.h"

namespace devio {

namespace {
// The slot channel of a device behind a receiver, which also keeps bits in the receiver.
std::shared_ptr<OmniraDevice> receiver_slot(const std::shared_ptr<IHardwareDevice>& channel) {
    if (channel->bus_type() != BusType::Receiver) return nullptr;
    return std::dynamic_pointer_cast<OmniraDevice>(channel);
}
}  // namespace

std::shared_ptr<IFeature0020ConfigChange> Device::configChangeFeature() {
    auto feature = feature_by_id(IFeature0020ConfigChange::FEATURE_ID);
    if (!feature) return nullptr;
    auto configChange = std::dynamic_pointer_cast<IFeature0020ConfigChange>(feature);
    if (!configChange) set_error(ERR_GENERAL, 0, errtext::CANNOT_CAST);
    return configChange;
}

bool Device::configured() {
    std::lock_guard<std::mutex> guard(configLock_);
    return !configuredFeatures_.empty();
}

bool Device::pending() {
    std::lock_guard<std::mutex> guard(configLock_);
    return !pendingFeatures_.empty();
}

bool Device::set_configured(std::shared_ptr<Feature> feature) {
    if (shuttingDown_) return true;
    std::lock_guard<std::mutex> claim(claimLock_);
    const bool first = !configured();
    if (first) {
        if (auto slot = receiver_slot(hardware_)) {
            receiverClaimed_ = true;
            if (!slot->set_configured()) return false;
        }
        if (auto configChange = configChangeFeature()) {
            unsigned short value = 0;
            if (!configChange->GetConfigurationCookie(&value)) return false;
            if (value != 0) {
                foreignCookie_ = value;
                if (!configChange->SetConfigurationComplete(0)) return false;
            }
            // Never the cookie another program left: the first check after a reconnection must tell them
            // apart.
            auto cookie = static_cast<unsigned>(random(1, 0xFFFE));
            if (cookie >= foreignCookie_) ++cookie;
            cookie_ = static_cast<unsigned short>(cookie);
            // With settings waiting for their replay, the cookie is written once they are through.
            if (!pending() && !configChange->SetConfigurationComplete(cookie_)) return false;
        }
    }
    // The event comes before the list changes: a handler still sees the state it replaces.
    if (first) raiseConfigChange();
    std::lock_guard<std::mutex> guard(configLock_);
    configuredFeatures_.push_back(std::move(feature));
    cookieMayRemain_ = false;
    return true;
}

bool Device::set_pending(std::shared_ptr<Feature> feature) {
    if (shuttingDown_) return true;
    if (auto slot = receiver_slot(hardware_); slot && !pending()) {
        // The receiver keeps a per-slot flag of settings waiting for the device.
        if (receiverClaimed_) {
            if (!slot->set_pending()) return false;
        } else {
            receiverClaimed_ = true;
            if (!slot->set_configured() || !slot->set_pending()) return false;
        }
    }
    std::lock_guard<std::mutex> guard(configLock_);
    pendingFeatures_.push_back(std::move(feature));
    return true;
}

void Device::releaseConfigured() {
    std::vector<std::shared_ptr<Feature>> released;
    {
        std::lock_guard<std::mutex> guard(configLock_);
        released = configuredFeatures_;
    }
    if (released.empty()) return;
    raiseConfigChange();  // before the features let go and the list empties
    for (auto& feature : released) feature->clear_configured();
    std::lock_guard<std::mutex> guard(configLock_);
    std::erase_if(configuredFeatures_, [&](const std::shared_ptr<Feature>& f) {
        return std::find(released.begin(), released.end(), f) != released.end();
    });
}

bool Device::shutdown() {
    shuttingDown_ = true;
    bool result = true;
    if (auto slot = receiver_slot(hardware_); slot && receiverClaimed_) result = slot->shutdown();
    bool release;
    {
        std::lock_guard<std::mutex> guard(configLock_);
        release = !configuredFeatures_.empty() || cookieMayRemain_;
    }
    if (release) {
        if (auto configChange = configChangeFeature()) configChange->SetConfigurationComplete(0);
        std::lock_guard<std::mutex> guard(configLock_);
        configuredFeatures_.clear();
        cookieMayRemain_ = false;
    }
    return result;
}

void Device::confirm_configuration() {
    if (connectListening_ && hardware_->connected()) onConnect(nullptr);
}

bool Device::connectConfigurationStep(bool& keptConfiguration) {
    const bool wasConfigured = configured();
    bool kept = false, lost = false, changed = false;
    if (do_fwcheck()) {
        if (wasConfigured && cookie_ == 0) {
            lost = true;
            kept = true;
        } else if (wasConfigured) {
            kept = true;
            unsigned short value = 0;
            auto configChange = configChangeFeature();
            if (configChange && configChange->GetConfigurationCookie(&value)) {
                if (value != cookie_) {
                    changed = true;
                    lost = true;
                    if (value != 0) foreignCookie_ = value;
                }
            } else {
                if (errcode == ERR_NOT_CONNECTED) return false;
                lost = true;
            }
        }
    } else {
        if (errcode == ERR_NOT_CONNECTED) return false;
        clear_error();
    }

    if (!lost && pending()) {
        for (;;) {
            std::shared_ptr<Feature> feature;
            {
                std::lock_guard<std::mutex> guard(configLock_);
                if (pendingFeatures_.empty()) break;
                feature = pendingFeatures_.front();
            }
            if (!feature->process_pending_changes_base(kept)) {
                lost = true;
                if (errcode == ERR_NOT_CONNECTED) return false;  // stays first for the next connection
            }
            std::lock_guard<std::mutex> guard(configLock_);
            auto it = std::find(pendingFeatures_.begin(), pendingFeatures_.end(), feature);
            if (it != pendingFeatures_.end()) pendingFeatures_.erase(it);
        }
        if (auto configChange = configChangeFeature()) {
            if (!configChange->SetConfigurationComplete(cookie_)) {
                lost = true;
                if (errcode == ERR_NOT_CONNECTED) return false;
            }
        }
    }

    if (lost) {
        releaseConfigured();
        if (!changed) {
            std::lock_guard<std::mutex> guard(configLock_);
            cookieMayRemain_ = true;
        }
        keptConfiguration = false;
    } else {
        keptConfiguration = kept;
    }
    return true;
}

void Device::deactivate() {
    if (active_ || !connectListening_ || !hardware_->connected()) return;
    auto configChange = configChangeFeature();
    unsigned short value = 0;
    if (!configChange || !configChange->GetConfigurationCookie(&value)) return;
    if (value == cookie_) {
        configChange->SetConfigurationComplete(0);
        releaseConfigured();
    } else if (value != 0) {
        foreignCookie_ = value;  // another program has the device now; its settings are left alone
    }
}

void Device::onWirelessStatusEvent(bool, bool reconfigure, bool) {
    const auto keep = weak_from_this().lock();
    if (!keep || !reconfigure || removed_) return;
    do_fwcheck();
    if (!configured()) return;
    if (auto configChange = configChangeFeature()) {
        unsigned short value = 0;
        if (configChange->GetConfigurationCookie(&value)) {
            if (value == cookie_) return;
        } else if (errcode == ERR_NOT_CONNECTED) {
            return;
        }
    }
    if (connectionState_ != 2) return;
    // The device lost our settings: the features give up their claims, so that the host's settings
    // claim the device again and a new cookie is written.
    releaseConfigured();
    raiseDisconnect();
    raiseConnect(false);
}

}  // namespace devio

#include "Devices/ZRDeviceInfo.h"

#include <strings.h>

#include <algorithm>

#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZROrlentaDevice.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "platform/core/Clock.h"

double ZRNowSince1970() {
    using namespace std::chrono;
    return duration<double>(platform::clock().wallNow().time_since_epoch()).count();
}

ZRBatteryState::ZRBatteryState(std::int32_t minLevel, std::int32_t maxLevel) {
    minLevel_ = minLevel;
    maxLevel_ = maxLevel;
}

void ZRBatteryState::update(std::optional<Timestamp> timestamp, std::int64_t level, std::int64_t percents,
                            bool charging) {
    timestamp_.reset();
    if (timestamp && level >= minLevel_ && level <= maxLevel_ && percents >= 0 && percents <= 100) {
        chargeAsLevel_ = level;
        chargeAsPercent_ = percents;
        timestamp_ = timestamp;
    } else {
        chargeAsLevel_ = 0;
        chargeAsPercent_ = -1;
    }
    isCharging_ = charging;
}

void ZRBatteryState::setUnknown() {
    chargeAsLevel_ = 0;
    chargeAsPercent_ = -1;
}

ZRDeviceInfo::ZRDeviceInfo(std::uint32_t productId, std::string address, std::int32_t busType) {
    productId_ = productId;
    deviceAddress_ = std::move(address);
    busType_ = busType;
}

void ZRDeviceInfo::extractExtraInfoFrom(ZROrlentaDevice& device) {
    auto info = featureFromOrlentaDevice<devio::IFeature0003FirmwareInfo>(device);
    if (!info) return;
    unsigned int unitId = serialNumber_, extended = color_;
    if (info->GetEntityCount(nullptr, &unitId, nullptr, nullptr, nullptr, nullptr, &extended,
                             devio::Cached::Yes)) {
        serialNumber_ = unitId;
        color_ = extended;
    }
}

void ZRDeviceInfo::setName(const std::optional<std::string>& name) {
    if (name) deviceName_ = *name;
}

void ZRDeviceInfo::setType(std::int32_t type) {
    if (type >= 0 && type <= 7) deviceType_ = type;
}

void ZRDeviceInfo::setConnState(std::int32_t state) {
    const bool wasConnected = connectionState_ == ZRConnStateConnectedValue;
    if ((state == ZRConnStateConnectedValue) != wasConnected) actionTime_ = ZRNowSince1970();
    if (state == ZRConnStateConnectedValue || state == ZRConnStateDisconnectedValue) connectionState_ = state;
    if (state != ZRConnStateConnectedValue && batteryState_) batteryState_->setUnknown();
}

void ZRDeviceInfo::setBatteryState(std::shared_ptr<ZRBatteryState> battery, bool* notifyUI) {
    bool changed = false;
    if (battery) {
        if (!batteryState_) {
            batteryState_ = std::move(battery);
            changed = true;
            lastChargingState_ = batteryState_->isCharging();
        } else {
            if (battery != batteryState_) {
                batteryState_ = std::move(battery);
                changed = true;
            }
            if (lastChargingState_ != batteryState_->isCharging()) {
                lastChargingState_ = batteryState_->isCharging();
                changed = true;
                actionTime_ = ZRNowSince1970();
            }
            if (lastBatteryPercentage_ != batteryState_->chargeAsPercent()) {
                lastBatteryPercentage_ = static_cast<std::int32_t>(batteryState_->chargeAsPercent());
                changed = true;
            }
        }
    }
    if (notifyUI) *notifyUI = changed;
}

bool ZRDeviceInfo::isEqualByUid(const ZRDeviceInfo& other) const {
    if (deviceAddress_.empty() || other.deviceAddress_.empty()) return false;
    return productId_ == other.productId_ &&
           ::strcasecmp(deviceAddress_.c_str(), other.deviceAddress_.c_str()) == 0;
}

bool ZRDeviceInfo::isReadyForUI() const {
    return !deviceName_.empty() && connectionState_ != ZRConnStateUnknownValue && !deviceAddress_.empty();
}

std::int64_t ZRDeviceInfo::mappingPercentToLevel(std::int64_t n, std::int64_t p) {
    if (p <= 0 || p > 100 || n < 0) return 0;
    std::int64_t level = 0;
    if (n == 0 || n == 4) {
        level = p > 80 ? 4 : p > 30 ? 3 : p > 10 ? 2 : 1;
    } else if (n == 3) {
        level = p > 30 ? 3 : p > 10 ? 2 : 1;
    } else if (n == 2) {
        level = p > 10 ? 2 : 1;
    } else if (n <= 100) {
        level = (p - 1) / (100 / n) + 1;
    } else {
        // More levels than percent steps: the percentage's share of the scale, rounded up, instead of
        // dividing by a step of zero.
        level = (p * n + 99) / 100;
    }
    // The step rounds down, so the top percentages can land above the scale; the scale's own top
    // is where a full battery belongs.
    const std::int64_t top = n == 0 ? 4 : n;
    return std::clamp<std::int64_t>(level, 1, top);
}

void ZRDeviceInfo::onBatteryLevelStatus(std::int16_t level, std::int16_t, std::int16_t status) {
    const std::int64_t n = batteryState_ && batteryState_->maxLevel() >= 1 ? batteryState_->maxLevel() : 4;
    auto battery = std::make_shared<ZRBatteryState>(1, static_cast<std::int32_t>(n));
    battery->update(platform::clock().wallNow(), mappingPercentToLevel(n, level), level,
                    status == 1 || status == 3);
    if (auto* api = ZRDaemonAPI::existingInstance())
        api->updateBatteryInfoKrn200F1000(productId_, deviceAddress_, std::move(battery));
}

std::string ZRDeviceInfo::connectionStateString(std::int32_t state) {
    static const char* const names[] = {"ZRConnStateUnknown", "ZRConnStateConnected",
                                        "ZRConnStateDisconnected", "ZRConnStateUnpaired"};
    return state >= 0 && state <= 3 ? names[state] : "";
}

std::string ZRDeviceInfo::deviceTypeString(std::int32_t type) {
    static const char* const names[] = {
        "ZRDeviceTypeKeyboard", "ZRDeviceTypeRemoteCtrl", "ZRDeviceTypeNumpad",    "ZRDeviceTypeMouse",
        "ZRDeviceTypeTouchpad", "ZRDeviceTypeTrackball",  "ZRDeviceTypePresenter", "ZRDeviceTypeReceiver"};
    if (type >= 0 && type <= 7) return names[type];
    if (type == 8 || type == 255) return "ZRDeviceTypeUnknown";
    return "";
}

#include "Devices/ZR1000FeatureImplementation.h"

#include <algorithm>

#include "Devices/ZROrlentaDevice.h"

namespace {
const RegisterFeatureImplementation register1000(featureImplementationClass<ZR1000FeatureImplementation>(),
                                                 ZR1000FeatureImplementation::kFeatureID);
}  // namespace

ZR1000EventsListener::~ZR1000EventsListener() {
    devio::unsubscribe_all<devio::IFeature1000BatteryUnifiedLevelStatus::Report>(*this);
}

void ZR1000EventsListener::onBatteryLevelStatus(short level, short nextLevel, short status) {
    target_.onBatteryLevelStatus(level, nextLevel, status);
}

bool ZR1000FeatureImplementation::isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device) {
    return isFeatureAvailable<devio::IFeature1000BatteryUnifiedLevelStatus>(device);
}

ZR1000FeatureImplementation::ZR1000FeatureImplementation(ZROrlentaDevice& device)
    : device_(device),
      feature1000EventsListener_(std::make_unique<ZR1000EventsListener>(*this)),
      batteryStateMachine_(std::make_unique<BatteryStateMachine>(*this)) {}

ZR1000FeatureImplementation::~ZR1000FeatureImplementation() {
    // No notification may reach the bridge while it goes.
    feature1000EventsListener_.reset();
}

void ZR1000FeatureImplementation::onConnected(bool) {
    if (!feature1000_) {
        feature1000_ = featureFromOrlentaDevice<devio::IFeature1000BatteryUnifiedLevelStatus>(device_);
        if (!feature1000_) return;
        feature1000EventsListener_->subscribe(feature1000_, devio::Delivery::Queued, "");
    }
    short level = 0, nextLevel = 0, status = 0;
    if (!feature1000_->GetBatteryLevelStatus(&level, &nextLevel, &status)) return;
    short levels = 0, flags = 0;
    unsigned int value = 0, critical = lastReadBatteryCriticalLevel_;
    if (feature1000_->GetBatteryCapability(&levels, &flags, &value, &critical)) {
        lastReadNumberLevels_ = levels;
        lastReadBatteryCriticalLevel_ = (levels < 10 || !(flags & 2)) ? 10 : critical;
    }
    onBatteryLevelStatus(level, nextLevel, status);
}

void ZR1000FeatureImplementation::onBatteryLevelStatus(std::int16_t level, std::int16_t nextLevel,
                                                       std::int16_t status) {
    lastReadBatteryLevel_ = level;
    const bool charging = status == 1 || status == 3;
    lastReadChargingStatus_ = charging;
    if (charging) batteryStateMachine_->onChargingEvent();
    // A negative reading is no level at all, so it never counts as good.
    else if (level >= 0 && static_cast<std::uint32_t>(level) > lastReadBatteryCriticalLevel_)
        batteryStateMachine_->onGoodBatteryEvent();
    else
        batteryStateMachine_->onLowBatteryEvent();
    // A copy: a listener may register or leave while it is told.
    auto listeners = arrayFeature1000EventsListeners_;
    for (auto& listener : listeners) listener->onBatteryLevelStatus(level, nextLevel, status);
}

void ZR1000FeatureImplementation::onDisconnected() {
    batteryStateMachine_->onDisconnectedEvent();
}

void ZR1000FeatureImplementation::onDeviceRemoved() {
    batteryStateMachine_->deInit();
}

void ZR1000FeatureImplementation::onShowLowBatteryOSD() {
    if (!bShowLowBatteryOSD_) return;
    (void)device_.isConnected();
}

void ZR1000FeatureImplementation::addFeature1000EventsListener(
    std::shared_ptr<ZR1000EventsProtocol> listener) {
    if (listener) arrayFeature1000EventsListeners_.push_back(std::move(listener));
}

void ZR1000FeatureImplementation::removeFeature1000EventsListener(const ZR1000EventsProtocol* listener) {
    auto& v = arrayFeature1000EventsListeners_;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& l) { return l.get() == listener; }), v.end());
}

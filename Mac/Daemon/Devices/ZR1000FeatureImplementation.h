#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Devices/BatteryStateMachine.h"
#include "Devices/ZR1000EventsProtocol.h"
#include "Devices/ZRFeatureImplementation.h"
#include "Events.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"

// Takes the battery feature's notifications (queued, so on the main thread) to a target.
class ZR1000EventsListener : public devio::Subscriber<devio::IFeature1000BatteryUnifiedLevelStatus::Report> {
  public:
    explicit ZR1000EventsListener(ZR1000EventsProtocol& target) : target_(target) {}
    ~ZR1000EventsListener() override;
    void onBatteryLevelStatus(short level, short nextLevel, short status) override;

  private:
    ZR1000EventsProtocol& target_;
};

// The battery bridge (feature 0x1000): reads level and capability at each connection, forwards every
// reading to its listeners and drives the low-battery machine.
class ZR1000FeatureImplementation : public ZRFeatureImplementationProtocol,
                                    public ZR1000EventsProtocol,
                                    public BatteryStateMachineActions {
  public:
    static constexpr int kFeatureID = 0x1000;
    static bool isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device);

    explicit ZR1000FeatureImplementation(ZROrlentaDevice& device);
    ~ZR1000FeatureImplementation() override;

    int featureID() const override { return kFeatureID; }
    void onConnected(bool reconfigured) override;
    void onDisconnected() override;
    void onDeviceRemoved() override;
    void onBatteryLevelStatus(std::int16_t level, std::int16_t nextLevel, std::int16_t status) override;
    void onShowLowBatteryOSD() override;

    std::int32_t getLastReadBatteryLevel() const { return lastReadBatteryLevel_; }
    std::int32_t getLastReadNumberLevels() const { return lastReadNumberLevels_; }
    bool getLastReadChargingStatus() const { return lastReadChargingStatus_; }
    std::uint32_t getLastReadBatteryCriticalLevel() const { return lastReadBatteryCriticalLevel_; }

    // Listeners are held until removed; each gets every later reading, in registration order.
    void addFeature1000EventsListener(std::shared_ptr<ZR1000EventsProtocol> listener);
    void removeFeature1000EventsListener(const ZR1000EventsProtocol* listener);

    BatteryStateMachine& batteryStateMachine() { return *batteryStateMachine_; }

  private:
    ZROrlentaDevice& device_;
    std::shared_ptr<devio::IFeature1000BatteryUnifiedLevelStatus> feature1000_;
    std::unique_ptr<ZR1000EventsListener> feature1000EventsListener_;
    std::int32_t lastReadBatteryLevel_ = 0;
    std::int32_t lastReadNumberLevels_ = 0;
    std::uint32_t lastReadBatteryCriticalLevel_ = 0;
    bool lastReadChargingStatus_ = false;
    bool bShowLowBatteryOSD_ = false;
    std::vector<std::shared_ptr<ZR1000EventsProtocol>> arrayFeature1000EventsListeners_;
    std::unique_ptr<BatteryStateMachine> batteryStateMachine_;
};

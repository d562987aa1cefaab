#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Devices/ZR1000EventsProtocol.h"

class ZROrlentaDevice;

// A remote's battery as the daemon reports it: a level on the device's own scale and a percentage,
// both unknown (0 and -1) until a valid reading came in.
class ZRBatteryModel {
  public:
    using Timestamp = std::chrono::system_clock::time_point;

    virtual ~ZRBatteryModel() = default;

    std::int64_t minLevel() const { return minLevel_; }
    void setMinLevel(std::int64_t v) { minLevel_ = v; }
    std::int64_t maxLevel() const { return maxLevel_; }
    void setMaxLevel(std::int64_t v) { maxLevel_ = v; }
    std::int64_t chargeAsLevel() const { return chargeAsLevel_; }
    void setChargeAsLevel(std::int64_t v) { chargeAsLevel_ = v; }
    std::int64_t chargeAsPercent() const { return chargeAsPercent_; }
    void setChargeAsPercent(std::int64_t v) { chargeAsPercent_ = v; }
    bool isCharging() const { return isCharging_; }
    void setIsCharging(bool v) { isCharging_ = v; }
    const std::optional<Timestamp>& timestamp() const { return timestamp_; }
    void setTimestamp(std::optional<Timestamp> v) { timestamp_ = v; }

  protected:
    std::int64_t minLevel_ = 0;
    std::int64_t maxLevel_ = 0;
    std::int64_t chargeAsLevel_ = 0;
    std::int64_t chargeAsPercent_ = -1;
    bool isCharging_ = false;
    std::optional<Timestamp> timestamp_;
};

class ZRBatteryState : public ZRBatteryModel {
  public:
    ZRBatteryState() = default;
    // initWithLimits:max:
    ZRBatteryState(std::int32_t minLevel, std::int32_t maxLevel);

    // Takes the reading when it is complete and in range; otherwise the record becomes unknown. The
    // charging flag is taken either way.
    void update(std::optional<Timestamp> timestamp, std::int64_t level, std::int64_t percents, bool charging);
    bool isValid() const { return chargeAsPercent_ > 0; }
    void setUnknown();
    void debugBattLevel(const std::string&) {}
};

// What the daemon knows of one presenter device.
class ZRDeviceModel {
  public:
    virtual ~ZRDeviceModel() = default;

    std::uint32_t productId() const { return productId_; }
    void setProductId(std::uint32_t v) { productId_ = v; }
    std::int32_t deviceType() const { return deviceType_; }
    void setDeviceType(std::int32_t v) { deviceType_ = v; }
    const std::string& deviceName() const { return deviceName_; }
    void setDeviceName(std::string v) { deviceName_ = std::move(v); }
    const std::string& deviceAddress() const { return deviceAddress_; }
    void setDeviceAddress(std::string v) { deviceAddress_ = std::move(v); }
    const std::optional<std::string>& versionString() const { return versionString_; }
    void setVersionString(std::optional<std::string> v) { versionString_ = std::move(v); }
    std::int32_t connectionState() const { return connectionState_; }
    void setConnectionState(std::int32_t v) { connectionState_ = v; }
    // Seconds since 1970 of the last change of connectedness or of charging.
    double actionTime() const { return actionTime_; }
    void setActionTime(double v) { actionTime_ = v; }
    const std::shared_ptr<ZRBatteryState>& batteryState() const { return batteryState_; }
    std::int32_t busType() const { return busType_; }
    void setBusType(std::int32_t v) { busType_ = v; }
    std::uint64_t deviceCapabilities() const { return deviceCapabilities_; }
    void setDeviceCapabilities(std::uint64_t v) { deviceCapabilities_ = v; }

  protected:
    std::uint32_t productId_ = 0;
    std::int32_t deviceType_ = 255;
    std::string deviceName_;
    std::string deviceAddress_;
    std::optional<std::string> versionString_;
    std::int32_t connectionState_ = 0;
    double actionTime_ = 0;
    std::shared_ptr<ZRBatteryState> batteryState_;
    std::int32_t busType_ = 0;
    std::uint64_t deviceCapabilities_ = 0;
};

inline constexpr std::int32_t ZRConnStateUnknownValue = 0;
inline constexpr std::int32_t ZRConnStateConnectedValue = 1;
inline constexpr std::int32_t ZRConnStateDisconnectedValue = 2;
inline constexpr std::int32_t ZRConnStateUnpairedValue = 3;
inline constexpr std::int32_t ZRDeviceTypeUnknownValue = 255;
// deviceCapabilities bit: the device has the battery feature.
inline constexpr std::uint64_t ZRDeviceCapabilityBattery = 1;

// The daemon's record of one presenter device, with the pending reason the list refresh announces.
class ZRDeviceInfo : public ZRDeviceModel,
                     public ZR1000EventsProtocol,
                     public std::enable_shared_from_this<ZRDeviceInfo> {
  public:
    // initWithUid:address:busType:
    ZRDeviceInfo(std::uint32_t productId, std::string address, std::int32_t busType);

    // Serial number (unit id) and colour (extended model id) from the device's firmware information.
    void extractExtraInfoFrom(ZROrlentaDevice& device);
    std::uint32_t pid() const { return productId_; }
    void setName(const std::optional<std::string>& name);
    void setType(std::int32_t type);
    void setConnState(std::int32_t state);
    void setBatteryState(std::shared_ptr<ZRBatteryState> battery) {
        setBatteryState(std::move(battery), nullptr);
    }
    // notifyUI, when given, tells whether anything the user sees changed.
    void setBatteryState(std::shared_ptr<ZRBatteryState> battery, bool* notifyUI);
    const std::shared_ptr<ZRBatteryState>& getBatteryState() const { return batteryState_; }
    bool isEqualByUid(const ZRDeviceInfo& other) const;
    bool isReadyForUI() const;

    // Level of a percentage on a scale of n levels: 0 for an invalid percentage, else 1..n.
    static std::int64_t mappingPercentToLevel(std::int64_t levels, std::int64_t percent);

    void onBatteryLevelStatus(std::int16_t level, std::int16_t nextLevel, std::int16_t status) override;

    std::int32_t notificationReason() const { return notificationReason_; }
    void setNotificationReason(std::int32_t v) { notificationReason_ = v; }
    std::uint32_t serialNumber() const { return serialNumber_; }
    void setSerialNumber(std::uint32_t v) { serialNumber_ = v; }
    std::uint32_t color() const { return color_; }
    void setColor(std::uint32_t v) { color_ = v; }

    void loadDeviceInfo() {}
    static void removeDeviceInfo(std::uint32_t, const std::string&) {}

    // Names of the values ("" for values without one).
    static std::string connectionStateString(std::int32_t state);
    static std::string deviceTypeString(std::int32_t type);

  private:
    std::int32_t notificationReason_ = 0;
    std::int32_t lastBatteryPercentage_ = -1;
    bool lastChargingState_ = false;
    std::uint32_t serialNumber_ = 0;
    std::uint32_t color_ = 0;
};

// Seconds since 1970 on the platform's wall clock (virtual in tests).
double ZRNowSince1970();

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices/ZRDeviceInfo.h"
#include "platform/core/Value.h"
#include "platform/ipc/VendedObject.h"

// The daemon API as other processes of the user reach it: the name it is served under, the
// protocol, and what its records look like on the way.
inline constexpr const char* kZRDaemonServerName =
    "com.velmora.presenter.daemon-{B77A5070-E6EF-46D6-B0F6-77680A7AF99D}";
inline constexpr const char* kZRDaemonAccessProtocol = "DaemonAccessProtocolVersion3";

// A device record as it travels (a copy: battery, names, states, serial and colour).
platform::Value ZRDeviceInfoToValue(const ZRDeviceInfo& info);
// The record a copy describes; null when the value is not a record.
std::shared_ptr<ZRDeviceInfo> ZRDeviceInfoFromValue(const platform::Value& value);

// The calls of the protocol over a proxy of the daemon API, with the answers typed. A call the
// daemon refuses, or one through a broken connection, answers the neutral value (empty, NO, nil).
class ZRDaemonProxy {
  public:
    explicit ZRDaemonProxy(std::shared_ptr<platform::VendedProxy> proxy);

    std::vector<std::shared_ptr<ZRDeviceInfo>> getDeviceInfoList();
    std::map<std::uint32_t, std::string> getYQVDeviceInfoList();
    std::shared_ptr<ZRDeviceInfo> getDeviceInfoByPid(std::uint32_t productId);
    std::optional<std::string> getDaemonVersion();
    void checkVornMgrUpdates();
    std::optional<std::string> getPackagePathForDeviceId(std::uint32_t deviceId);
    void checkPackageUpdateForDeviceId(std::uint32_t deviceId);
    void checkPellmarkPackageUpdate();
    bool isBLESupportedOnHost();
    bool isBLEEnabledOnHost();
    void enableBluetooth();
    void startBLEScanning(double seconds);
    void stopBLEScanning();
    // Copies of the in-range entries: "identifier", "advertisementData", "rssi", "serialNumber".
    std::vector<platform::Value::Dictionary> bleDevicesInRange();
    bool connectToDevice(const std::string& identifier);
    void onboardingDidClose(const platform::Value::Dictionary& result);
    void makeMarvessaVibrate();

    platform::VendedProxy& vended() { return *proxy_; }
    // The reason the last call failed, or empty.
    const std::string& lastError() const { return lastError_; }

  private:
    platform::Value call(const char* operation, std::vector<platform::VendedArgument> arguments = {});
    void oneWay(const char* operation, std::vector<platform::VendedArgument> arguments = {});

    std::shared_ptr<platform::VendedProxy> proxy_;
    std::string lastError_;
};

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Devices/ZRDaemonNotification.h"
#include "Devices/ZRDeviceInfo.h"
#include "platform/core/Value.h"

namespace platform {
class DistributedNotificationCenter;
class NamedConnection;
class Timer;
struct VendedObject;
namespace bluetooth::le {
class CentralManager;
class Peripheral;
}  // namespace bluetooth::le
}  // namespace platform
class ZRBleCentralDelegate;
class ZRDeviceIoManager;
class ZROrlentaDevice;

// The device daemon of the application: owns the device-library bridge, keeps a record for every
// presenter device it reports, exposes at most one record per device address and announces every
// change of that list, of a device's connection or battery, receiver arrivals and key presses through
// the distributed device notification. Used on the main thread.
class ZRDaemonAPI {
  public:
    using Record = std::shared_ptr<ZRDeviceInfo>;

    // Made on first use: creates the bridge, which configures the device library and starts it.
    static ZRDaemonAPI& instance();
    // The instance when one exists.
    static ZRDaemonAPI* existingInstance();
    // Ends the instance with its bridge and device objects while the device library still runs
    // (application shut-down: devices first, then the library).
    static void shutdown();
    // Ends the instance (and its bridge); the next instance() makes a fresh one.
    static void resetForTesting();
    // Where posts go (null: the process's default centre).
    static void setNotificationCenterForTesting(platform::DistributedNotificationCenter* center);
    // The bus installServer serves on (empty: the session bus of the environment).
    static void setServerBusAddressForTesting(std::optional<std::string> address);
    static std::optional<std::string> serverBusAddressInUse();
    // Where the daemon's notifications go.
    static platform::DistributedNotificationCenter& notificationCenter();

    ~ZRDaemonAPI();
    ZRDaemonAPI(const ZRDaemonAPI&) = delete;
    ZRDaemonAPI& operator=(const ZRDaemonAPI&) = delete;

    ZRDeviceIoManager& deviceIoManager() { return *bridge_; }

    // Start-up and shut-down.
    void verifyOSVersionAndUpdateSettings();
    void loadAllPairedDevices();
    void notifyAboutDaemonStop();
    void sessionDidResignActive();
    void sessionDidBecomeActive();

    // From the device-library bridge.
    void addDevice(ZROrlentaDevice& device);
    void removeDevice(ZROrlentaDevice& device);
    void updateConnectionState(ZROrlentaDevice& device, bool connected);
    void updateDeviceCapabilities(ZROrlentaDevice& device, std::uint64_t add, std::uint64_t remove);
    void unpairedReceiverArrived(std::uint32_t receiverPid);
    void pairedReceiverArrived();
    void unpairedReceiverRemoved();
    void suspendDevioRunloopEvents();
    void resumeDevioRunloopEvents();

    // From records and feature bridges.
    void updateBatteryInfoKrn200F1000(std::uint32_t productId, const std::string& address,
                                      std::shared_ptr<ZRBatteryState> battery);
    void updateDevicePid(std::uint32_t oldPid, std::uint32_t modelId);
    void updateNameAndTypeInfoKrn200F0005(std::uint32_t productId, const std::string& address,
                                          std::int32_t type, const std::string& name);

    // Posting (also for the presenter-key bridge and Bluetooth LE pairing).
    void postDaemonNotification(std::int32_t code, std::uint32_t productId, const std::string& address);
    void postDaemonNotification(std::int32_t code, std::uint32_t productId, const std::string& address,
                                std::uint32_t busType);
    // The data variant (postDaemonNotification:pid:data:): an object in place of the address.
    void postDaemonNotificationData(std::int32_t code, std::uint32_t productId,
                                    const platform::NotificationValue& data);

    // Serves this object to the user's other processes under kZRDaemonServerName (and to this
    // process's own client). Once, at start-up; calls run on the main run loop.
    void installServer();
    // The operations other processes call, each checking its arguments.
    platform::VendedObject vendedObject();

    // Bluetooth LE discovery and pairing for onboarding (main thread).
    struct BleEntry {
        std::shared_ptr<platform::bluetooth::le::Peripheral> peripheral;
        std::string identifier;
        platform::Value::Dictionary advertisementData;
        std::int64_t rssi = 0;
        std::string serialNumber;
    };
    bool isBLESupportedOnHost();
    bool isBLEEnabledOnHost();
    // Switches the radio on through the system's Bluetooth power state.
    void enableBluetooth();
    void startBLEScanning(double seconds);
    void stopBLEScanning();
    const std::vector<BleEntry>& bleDevicesInRange() const { return inRange_; }
    // YES in every case, also when no entry has the identifier.
    bool connectToDevice(const std::string& identifier);
    bool connectToLastDiscoveredDevice();
    void onboardingDidClose(const platform::Value::Dictionary& result);
    void makeMarvessaVibrate();
    // The maker's 16-bit service whose data carries a presenter's serial number.
    static constexpr const char* kPresenterServiceUuid = "fd7a";
    // The serial text of presenter-service data ("" when the check bytes are not 01 08).
    static std::string serialFromServiceData(const std::vector<std::uint8_t>& data);

    // Queries.
    std::vector<Record> getDeviceInfoList();
    Record getDeviceInfoByPid(std::uint32_t productId);
    std::string getDaemonVersion() const;
    std::map<std::uint32_t, std::string> getYQVDeviceInfoList() const;
    static std::string getPackagePathForDeviceId(std::uint32_t deviceId);
    void checkVornMgrUpdates() {}
    void checkPackageUpdateForDeviceId(std::uint32_t) {}
    void checkPellmarkPackageUpdate() {}
    void readPellmarkFile();
    void refreshYQVDevices();
    // Refreshes the list now and again 2 s later.
    void updateByHidObserver();

    // The records as they stand (tests and the inter-process server read them).
    std::vector<Record> pairedDevices() const;
    std::vector<Record> filteredDevices() const;
    // "SERNUM-" + address: the serial-number store's key of a record.
    static std::string generateSnKey(const std::string& address);
    // Product ids of the maker's other devices, which the application ignores.
    static const std::vector<std::uint32_t>& filteredProductIds();
    // Puts a record in the list as addDevice would, without a device object (tests of the list rules).
    void addDeviceInfoForTesting(Record record);

  private:
    ZRDaemonAPI();
    Record findByPathLocked(const std::string& path) const;
    void initBatteryState(ZROrlentaDevice& device, ZRDeviceInfo& info);
    void initDeviceType(ZROrlentaDevice& device, ZRDeviceInfo& info);
    void initDeviceFwVersion(ZROrlentaDevice& device, ZRDeviceInfo& info);
    void updateUI();
    void post(std::int32_t code, std::uint32_t productId, const std::string& address,
              std::optional<std::uint32_t> busType);

    friend class ZRBleCentralDelegate;
    void ensureCentralManager();
    void endScan();
    void resumeScan();
    void didDiscoverPeripheral(const std::shared_ptr<platform::bluetooth::le::Peripheral>& peripheral,
                               const platform::Value::Dictionary& advertisement,
                               const std::map<std::string, std::vector<std::uint8_t>>& serviceData, int rssi);
    void didConnect(const std::shared_ptr<platform::bluetooth::le::Peripheral>& peripheral, bool connected);

    mutable std::recursive_mutex mutex_;
    std::vector<Record> pairedDevices_;
    std::vector<Record> filteredDevices_;
    std::shared_ptr<platform::Timer> refreshTimer_;
    std::unique_ptr<ZRDeviceIoManager> bridge_;
    std::unique_ptr<platform::NamedConnection> connection_;
    std::shared_ptr<ZRBleCentralDelegate> centralDelegate_;
    std::shared_ptr<platform::bluetooth::le::CentralManager> central_;
    std::vector<BleEntry> inRange_;
    std::shared_ptr<platform::Timer> scanTimer_;
    std::shared_ptr<platform::bluetooth::le::Peripheral> chosenPeripheral_;
};

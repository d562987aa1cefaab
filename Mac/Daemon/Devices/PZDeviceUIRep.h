#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Devices/PZDevice.h"
#include "platform/core/Log.h"
#include "platform/core/Observable.h"

namespace devio {
class IDevice;
}
namespace platform {
class DistributedNotificationCenter;
struct DistributedNotification;
struct Notification;
}  // namespace platform

// Keys of the registry itself.
inline constexpr const char* currentDeviceKey = "currentDevice2";
inline constexpr const char* lastUsedDeviceKey = "lastUsedDevice";
inline constexpr const char* keyPressedKey = "keyPressed";
inline constexpr const char* deviceConnectedKey = "deviceConnected";

// The one registry of the user interface's device objects: it owns them, picks the current device
// the windows show and act on, remembers the last used device overall and per model, and follows
// the daemon's device notification. Main thread only.
class PZDeviceUIRep : public platform::Observable {
  public:
    using DeviceRef = std::shared_ptr<PZDevice>;
    using LiveDictionary = std::shared_ptr<platform::ObservableDictionary>;

    static PZDeviceUIRep& sharedInstance();
    // The registry when it exists, without making it.
    static std::shared_ptr<PZDeviceUIRep> existingInstance();
    // Drops the registry (and its device objects); the next use makes it afresh (tests).
    static void resetForTesting();
    // The centre whose device notifications a registry made afterwards follows (null: the default).
    static void setNotificationCenterForTesting(platform::DistributedNotificationCenter* center);
    // Makes the device bridge add its arrivals here (and skip devices of neither model); the
    // application does it at start-up.
    static void installInDeviceBridge();
    ~PZDeviceUIRep() override;

    // Key paths by which windows observe the current (or another) device through the registry.
    static std::vector<std::string> observationKeysForDeviceKeys(const std::vector<std::string>& keys,
                                                                 const std::string& deviceKeyPath);
    static std::vector<std::string> observationKeysForDeviceKeys(const std::vector<std::string>& keys);
    static std::vector<std::string> observationKeyPaths();
    static std::optional<std::string> observationPathForSettingKey(const std::string& key);
    static std::vector<std::string> observationPathsForSettingKeys(const std::vector<std::string>& keys);
    static std::optional<std::string> observationPathForKey(const std::string& key);
    static std::vector<std::string> observationPathsForKeys(const std::vector<std::string>& keys);
    static std::vector<std::string> deviceUIRepObservationPaths();
    // The per-model settings of the known device with that path; null when none.
    static LiveDictionary settingsForDevicePath(const std::string& path);
    static LiveDictionary settingsForIDevice(const std::shared_ptr<devio::IDevice>& device);
    // Whether the device library knows a remote of either model, of the first, of the second.
    static bool havePairedPresenter();
    static bool havePairedMarvessa();
    static bool havePairedQuillon();

    DeviceRef currentDevice2() const { return mCurrentDevice2.lock(); }
    void setCurrentDevice2(const DeviceRef& device);
    DeviceRef lastUsedDevice() const { return lastUsedDevice_.lock(); }
    void setLastUsedDevice(const DeviceRef& device);
    bool keyPressed() const { return mKeyPressed; }
    void setKeyPressed(bool pressed);
    bool deviceConnected() const { return deviceConnected_; }
    void setDeviceConnected(bool connected);
    const std::vector<DeviceRef>& deviceArray() const { return mDeviceArray; }
    const std::map<std::uint64_t, std::weak_ptr<PZDevice>>& lastUsedDeviceTable() const {
        return mLastUsedDeviceTable;
    }
    std::uint32_t modelId() const;
    unsigned modelCount() const;
    // The name the menu gives a remote: its own name, numbered by its unit number's rank ("Lumenor 2")
    // while two or more remotes of its model are known (a remote's two connections count once).
    std::string menuNameForDevice(const PZDevice& device) const;
    bool dfuInProgress() const;

    void refreshDeviceList();
    DeviceRef deviceForIDevice(const std::shared_ptr<devio::IDevice>& device) const;
    // The known object, or a new one that is set up; null for a device of neither model.
    DeviceRef addDeviceForIDevice(const std::shared_ptr<devio::IDevice>& device);
    DeviceRef shinyNewDeviceForIDevice(const std::shared_ptr<devio::IDevice>& device);
    DeviceRef deviceFromPath(const std::string& path);
    void setupDevice(const DeviceRef& device);
    void removeDevice(const DeviceRef& device);
    DeviceRef findDeviceWithPath(const std::string& path) const;
    DeviceRef deviceForDeviceIdentifier(const std::string& identifier) const;
    DeviceRef deviceForModel(std::uint64_t modelId, std::uint32_t unitId) const;
    DeviceRef deviceForModel(std::uint64_t modelId, std::uint32_t unitId, int busType) const;
    // The receiver twin (same model and unit) of a device on Bluetooth.
    DeviceRef findMatchForBluetoothDevice(const DeviceRef& device) const;
    std::vector<DeviceRef> updateCandidates() const;
    DeviceRef checkCurrentDevice() const;
    void checkCurrentDeviceForDevice(const DeviceRef& device);
    void checkDeviceSelection();
    void resetCurrentDevice() { setCurrentDevice2(nullptr); }
    bool selectDeviceForModel(std::uint64_t modelId);
    DeviceRef deviceForModel(std::uint64_t modelId) const;
    void updateDeviceConnected();

    void handleDaemonNotification(const platform::DistributedNotification& notification);
    void presentationStarted(const platform::Notification& notification);
    void presentationEnded(const platform::Notification& notification);

    PZDeviceUIRep();

  private:
    void initOnce();
    void remember(const DeviceRef& device);
    // Whether an arrival for this address was handled already in this turn of the main loop (the
    // first one is handled: a flood of them, forged or repeated, sets the device up and lays the
    // menu out once per turn).
    bool arrivedThisTurn(const std::string& address);

    bool mKeyPressed = false;
    bool deviceConnected_ = false;
    std::weak_ptr<PZDevice> mCurrentDevice2;
    std::vector<DeviceRef> mDeviceArray;
    std::map<std::uint64_t, std::weak_ptr<PZDevice>> mLastUsedDeviceTable;
    std::weak_ptr<PZDevice> lastUsedDevice_;
    platform::DistributedNotificationCenter* center_ = nullptr;
    std::set<std::string> arrivalsThisTurn_;
    // Any process of the user may post device notifications as fast as it likes.
    platform::LogThrottle malformedNotifications_;
};

// For the menus: the device registry when it exists, and its current device. The menus never make it:
// made before the remotes arrive, the registry would set them up differently than when their arrival
// makes it.
inline PZDeviceUIRep* menuDeviceRegistry() { return PZDeviceUIRep::existingInstance().get(); }
inline PZDeviceUIRep::DeviceRef menuCurrentDevice() {
    auto* rep = menuDeviceRegistry();
    return rep ? rep->currentDevice2() : nullptr;
}

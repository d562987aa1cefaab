#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Events.h"
#include "IDeviceManager.h"
#include "IHardwareBus.h"
#include "MacOSAbstractionLayer.h"
#include "platform/hid/FileEvents.h"
#include "platform/hid/Power.h"

namespace devio {

class MacOSDevice;
class MacOSBlekor;

// The system HID bus: finds the maker's HID devices through the HID manager, keeps one
// MacOSDevice per device, lists paired classic Bluetooth devices that are away, relays system
// sleep and wake, and remembers the product id of each Bluetooth address in "ble_pids.xml".
class MacOSBus : public IHardwareBus,
                 public Producer<IHardwareBus::PlugUnplug>,
                 public std::enable_shared_from_this<MacOSBus>,
                 public MacOSAbstractionLayer {
  public:
    // The maker's USB vendor id: HID matching and the Bluetooth PnP record test.
    static constexpr std::int32_t kMakerVendorId = 0x2F1A;
    static constexpr const char* kPidCacheFile = "ble_pids.xml";
    static constexpr const char* kPreferencesFolder = "/Library/Preferences";
    static constexpr const char* kBluetoothPreferences = "/Library/Preferences/com.apple.Bluetooth.plist";
    static constexpr double kMonitorLatencySeconds = 3.0;

    explicit MacOSBus(std::shared_ptr<IDeviceManager> manager);
    // What the device manager calls to make the bus.
    static std::shared_ptr<MacOSBus> create(std::shared_ptr<IDeviceManager> manager);
    ~MacOSBus() override;

    // IHardwareBus
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    void* handle() override { return nullptr; }
    void persistent_data_directory(std::string dir) override;
    bool reports_pieces() override { return false; }
    std::vector<std::shared_ptr<IHardwareBus>> secondary_busses() override { return secondaryBusses_; }
    void refresh() override;

    // The first subscription starts the HID manager.
    bool on_subscribe(IHardwareBus::PlugUnplug* subscriber) override;
    virtual void registerForSystemPower();
    virtual void unRegisterForSystemPower();

    bool bluetoothSupport();
    void deviceWasRemoved(std::shared_ptr<MacOSDevice> device);
    bool lookupPid(const char* address, int& pid);
    void cachePid(const char* address, int pid);
    void savePidCache();
    void startBluetoothMonitor(std::shared_ptr<IHardwareDevice> device);
    void stopBluetoothMonitor();
    void refreshBTDevices();

    // Enumeration context handed to the set applier.
    struct deviceEnumContext {
        MacOSBus* bus = nullptr;
        std::vector<std::shared_ptr<MacOSDevice>> devices;
    };

    // System callbacks; the context is the bus.
    static void deviceMatchingCallback(void* context, hid::IOReturn result, void* sender,
                                       hid::IOHIDDeviceRef device);
    static void deviceRemovalCallback(void* context, hid::IOReturn result, void* sender,
                                      hid::IOHIDDeviceRef device);
    static void deviceEnumeratedCallback(const void* value, void* context);
    static void deviceReEnumeratedCallback(const void* value, void* context);
    static void MySleepCallBack(void* refcon, hid::io_service_t service, hid::natural_t messageType,
                                void* messageArgument);
    static void bluetoothMonitorCallback(hid::FSEventStreamRef stream, void* info, std::size_t numEvents,
                                         void* eventPaths, const hid::FSEventStreamEventFlags flags[],
                                         const hid::FSEventStreamEventId ids[]);

    void onDeviceAdded(hid::IOHIDDeviceRef device);
    void onDeviceRemoved(hid::IOHIDDeviceRef device);
    void onDeviceEnumerated(hid::IOHIDDeviceRef device, deviceEnumContext* context);
    void onDeviceReEnumerated(hid::IOHIDDeviceRef device);
    void onMySleepCallBack(hid::natural_t messageType, void* messageArgument);

    bool isDevice(hid::IOHIDManagerRef manager) const { return manager && manager == hidManager_; }

    // Inspection for tests and diagnostics.
    std::map<std::string, std::int32_t> pidCache() const;
    bool monitorRunning() const { return monitor_ != nullptr; }
    bool started() const { return hidManager_ != nullptr; }
    bool hasBluetoothLeTransport() const { return transport_ != nullptr; }
    std::shared_ptr<MacOSBlekor> bluetoothLeTransport() const { return transport_; }

  private:
    void lazyStart();
    hid::CFDictionaryRef createhMatchingDict();
    // False when Bluetooth support is off and the device is a Bluetooth one.
    bool passesBluetoothFilter(hid::IOHIDDeviceRef device);
    static std::shared_ptr<MacOSBlekor> createBluetoothLeTransport(bool bleWrite, bool bleAttach);
    bool adoptHandle(const std::string& address, hid::IOHIDDeviceRef device);
    void plugged(const std::shared_ptr<MacOSDevice>& device);
    void unplugged(const std::shared_ptr<MacOSDevice>& device);
    void producePowerChange(bool sleeping);

    hid::IOHIDManagerRef hidManager_ = nullptr;
    std::vector<std::shared_ptr<IHardwareBus>> secondaryBusses_;
    bool firstEnumerationPending_ = true;
    std::vector<std::shared_ptr<MacOSDevice>> devices_;
    hid::io_connect_t rootPort_ = 0;
    hid::IONotificationPortRef notifyPort_ = nullptr;
    hid::io_object_t notifier_ = 0;
    std::weak_ptr<IDeviceManager> manager_;
    std::shared_ptr<MacOSBlekor> transport_;
    hid::FSEventStreamRef monitor_ = nullptr;
    void savePidCacheLocked();
    // Guards the product-id cache and the directory of its file.
    mutable std::mutex pidLock_;
    std::map<std::string, std::int32_t> pidCache_;
    std::string persistentDirectory_;
    // The file is there but could not be read or moved aside: it is left as it is.
    bool keepPidCacheFile_ = false;
};

// Whether the system version is later than major.minor, comparing the whole version.
bool systemVersionAbove(const std::string& version, int major, int minor);

}  // namespace devio

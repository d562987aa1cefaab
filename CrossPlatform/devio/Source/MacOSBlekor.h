#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Basics.h"
#include "platform/bluetooth/LowEnergy.h"

namespace devio {

class MacOSDevice;

namespace ble = platform::bluetooth::le;

// What the GATT delegate reports to the transport.
class IBlekorNotifications {
  public:
    virtual void onDeviceSerial(const std::shared_ptr<ble::Peripheral>& peripheral,
                                const std::string& serial) = 0;
    virtual void onDevicePnpId(const std::shared_ptr<ble::Peripheral>& peripheral,
                               const ble::Bytes& value) = 0;
    virtual void onDeviceBlekor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                const std::shared_ptr<ble::Characteristic>& characteristic) = 0;
    virtual void onReport(const std::shared_ptr<ble::Peripheral>& peripheral, const ble::Bytes& value) = 0;
    virtual void onState() = 0;
    virtual void onSwitched(const std::shared_ptr<ble::Peripheral>& peripheral) = 0;

  protected:
    ~IBlekorNotifications() = default;
};

// Delegate of the central and its peripherals (callbacks on the main queue): walks each connected
// peripheral through discovery and hands the facts to its sink. Keeps the peripherals in use, one
// count per retain.
class BlekorDelegate : public ble::CentralManagerDelegate,
                       public ble::PeripheralDelegate,
                       public std::enable_shared_from_this<BlekorDelegate> {
  public:
    // The sink is held weakly and kept alive for each call, so a callback that is already queued when
    // the transport goes finds no sink instead of a dead one.
    void setNotificationSink(std::weak_ptr<IBlekorNotifications> sink);
    void retainDevice(const std::shared_ptr<ble::Peripheral>& peripheral);
    void releaseDevice(const std::shared_ptr<ble::Peripheral>& peripheral);
    void releaseDeviceAllOccurrences(const std::shared_ptr<ble::Peripheral>& peripheral);
    int retainCount(const std::shared_ptr<ble::Peripheral>& peripheral) const;

    void centralManagerDidUpdateState(const std::shared_ptr<ble::CentralManager>& central) override;
    void didConnectPeripheral(const std::shared_ptr<ble::CentralManager>& central,
                              const std::shared_ptr<ble::Peripheral>& peripheral) override;
    void didDisconnectPeripheral(const std::shared_ptr<ble::CentralManager>& central,
                                 const std::shared_ptr<ble::Peripheral>& peripheral, int error) override;
    void didFailToConnectPeripheral(const std::shared_ptr<ble::CentralManager>& central,
                                    const std::shared_ptr<ble::Peripheral>& peripheral, int error) override;
    void didDiscoverServices(const std::shared_ptr<ble::Peripheral>& peripheral, int error) override;
    void didDiscoverCharacteristics(const std::shared_ptr<ble::Peripheral>& peripheral,
                                    const std::shared_ptr<ble::Service>& service, int error) override;
    void didUpdateValue(const std::shared_ptr<ble::Peripheral>& peripheral,
                        const std::shared_ptr<ble::Characteristic>& characteristic, int error) override;
    void didUpdateNotificationState(const std::shared_ptr<ble::Peripheral>& peripheral,
                                    const std::shared_ptr<ble::Characteristic>& characteristic,
                                    int error) override;

  private:
    std::shared_ptr<IBlekorNotifications> sink() const;
    mutable std::mutex mutex_;
    std::weak_ptr<IBlekorNotifications> notifications_;
    std::map<std::shared_ptr<ble::Peripheral>, int> retainedDevices_;
};

// The Bluetooth LE route of a remote's reports: opens its own GATT connection to each remote that the
// system has connected, pairs the peripheral with the HID device of the same serial number and product
// id, delivers the notifications of the maker's report characteristic as the device's input reports
// and, when writing over GATT is on, sends the device's reports by writing that characteristic.
//
// Devices hand themselves over from writing threads and leave from their destructors, while the
// central's callbacks run on the main queue: the maps are guarded by one lock, and devices are held
// weakly (a device pointer serves as a key only, never to reach the device).
class MacOSBlekor final : public IBlekorNotifications, public std::enable_shared_from_this<MacOSBlekor> {
  public:
    static constexpr const char* kDeviceInformationService = "180a";
    static constexpr const char* kSerialNumberCharacteristic = "2a25";
    static constexpr const char* kPnpIdCharacteristic = "2a50";
    static constexpr const char* kReportService = "00010000-7a56-4c6d-8e52-4b4f5252494e";
    static constexpr const char* kReportCharacteristic = "00010001-7a56-4c6d-8e52-4b4f5252494e";
    static constexpr std::size_t kMaxValue = 18;  // a long report without its id and device index

    MacOSBlekor(bool bleWrite, bool bleAttach);
    ~MacOSBlekor();
    MacOSBlekor(const MacOSBlekor&) = delete;
    MacOSBlekor& operator=(const MacOSBlekor&) = delete;

    void addDevice(std::shared_ptr<MacOSDevice> device);
    void removeDevice(MacOSDevice* device);
    // True when the report went out over GATT (the HID write is then skipped).
    bool dowrite(MacOSDevice* device, const std::vector<Byte>& report);
    void processDev(const std::shared_ptr<ble::Peripheral>& peripheral);

    // IBlekorNotifications
    void onDeviceSerial(const std::shared_ptr<ble::Peripheral>& peripheral,
                        const std::string& serial) override;
    void onDevicePnpId(const std::shared_ptr<ble::Peripheral>& peripheral, const ble::Bytes& value) override;
    void onDeviceBlekor(const std::shared_ptr<ble::Peripheral>& peripheral,
                        const std::shared_ptr<ble::Characteristic>& characteristic) override;
    void onReport(const std::shared_ptr<ble::Peripheral>& peripheral, const ble::Bytes& value) override;
    void onState() override;
    void onSwitched(const std::shared_ptr<ble::Peripheral>& peripheral) override;

    // Inspection for tests and diagnostics.
    bool attach() const { return attach_; }
    bool writeOverGatt() const { return writeOverGatt_; }
    bool hasCentral() const;
    bool scanPending() const;
    std::size_t pendingCount() const;
    // The peripheral a device is paired with (empty when none).
    std::shared_ptr<ble::Peripheral> peripheralOf(const MacOSDevice* device) const;
    std::shared_ptr<BlekorDelegate> delegate() const;

  private:
    using PeripheralRef = std::shared_ptr<ble::Peripheral>;
    struct Route {
        const MacOSDevice* key;
        std::weak_ptr<MacOSDevice> device;
    };
    std::shared_ptr<MacOSDevice> routedDevice(const PeripheralRef& peripheral) const;
    void forgetDevice(const MacOSDevice* device);

    mutable std::mutex mutex_;
    std::shared_ptr<ble::CentralManager> central_;
    const bool attach_;
    std::set<PeripheralRef> awaitingSwitch_;
    std::vector<Route> pendingDevices_;  // in the order they were handed over
    bool scanPending_ = false;
    std::map<PeripheralRef, std::string> serialByPeripheral_;
    std::map<PeripheralRef, std::int32_t> pidByPeripheral_;
    std::map<PeripheralRef, std::shared_ptr<ble::Characteristic>> characteristicByPeripheral_;
    std::map<PeripheralRef, Route> deviceByPeripheral_;
    std::shared_ptr<BlekorDelegate> delegate_;
    const bool writeOverGatt_;
    std::map<const MacOSDevice*, PeripheralRef> peripheralByDevice_;
    std::map<const MacOSDevice*, std::shared_ptr<ble::Characteristic>> characteristicByDevice_;
};

}  // namespace devio

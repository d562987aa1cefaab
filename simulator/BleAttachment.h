#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bluetooth/LowEnergy.h"
#include "simulator/HidAttachment.h"
#include "simulator/RemoteProducts.h"

namespace sim {

// A remote connected over Bluetooth LE, as the computer meets it: a HID channel whose transport is
// "Bluetooth Low Energy", the system's paired Bluetooth device of the same address, and a GATT
// peripheral with the device information (serial number, PnP ID) and the maker's report
// characteristic. The model answers the host's HID writes over HID; what it sends on its own, and
// its answers to commands written over GATT, go out as notifications of the report characteristic
// once a client has switched them on, and over HID until then.
class BleAttachment {
  public:
    struct Options {
        std::uint32_t productId = products::kLumenorBlePid;
        std::string serialNumber = "LE-0001";
        std::string address = "c4-9a-00-00-00-01";
        std::string name = products::kLumenorName;
        std::string identifier;    // the peripheral's identifier; made from the address when empty
        std::int64_t pnpVendorId;  // default: the maker's vendor id
        std::chrono::milliseconds latency{0};
        Options();
    };

    static std::shared_ptr<BleAttachment> plug(std::shared_ptr<DeviceModel> model, Options options);
    ~BleAttachment();

    // The link drops: the HID channel goes, the GATT connections drop, the system device disconnects.
    void disconnect();
    // And comes back (a new HID handle).
    void reconnect();

    // Advertises as a remote waiting to be paired: its name, and its serial number in the data of the
    // maker's service (check bytes 01 08, then the serial's text).
    void startAdvertising(const platform::bluetooth::le::Uuid& service, int rssi = -55);
    void stopAdvertising();

    std::shared_ptr<HidAttachment> hid() const { return hid_; }
    std::shared_ptr<platform::bluetooth::le::VirtualPeripheral> peripheral() const { return peripheral_; }
    const Options& options() const { return options_; }
    // Frames that went out as notifications of the report characteristic.
    std::size_t notificationCount() const;
    bool drain(std::chrono::milliseconds guard = std::chrono::seconds(5)) { return hid_->drain(guard); }

    struct Key {
        explicit Key() = default;
    };
    BleAttachment(Key, Options options);

  private:
    bool route(const Frame& frame, HidAttachment::Origin origin);

    Options options_;
    std::shared_ptr<platform::bluetooth::le::VirtualPeripheral> peripheral_;
    std::shared_ptr<HidAttachment> hid_;
    std::atomic<std::size_t> notifications_{0};
};

}  // namespace sim

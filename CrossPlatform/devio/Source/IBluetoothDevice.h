#pragma once

#include <string>

namespace devio {

// One paired Bluetooth device as its radio sees it. An implementation also derives from
// Producer<BtConnect>, Producer<BtFastConnect> and Producer<BtUnpair>, and produces the fast and the
// queued event of each link change (fast first).
class IBluetoothDevice {
  public:
    virtual ~IBluetoothDevice() = default;
    virtual std::string address() = 0;
    virtual bool is_paired() = 0;
    // The link to the device is up now.
    virtual bool is_connected() = 0;
    // The radio through which the device is reached, for a hardware path and the device's bus type.
    virtual std::string connected_radio(const std::string& path, int bus_type) = 0;
    virtual std::string paired_radio() = 0;
    // The device can be reached through the named radio now.
    virtual bool visible_on(const std::string& radio) = 0;
    // BusType: 3 for Bluetooth LE, anything else is classic Bluetooth.
    virtual int kind() = 0;
    // The Bluetooth name; empty when the radio has none.
    virtual std::string device_name() = 0;
    // After a command time-out on a live link: whether the link is still good.
    virtual bool verify_connection() = 0;
    virtual bool unpair() = 0;
    // Every hardware channel of one physical device gives the same text.
    virtual std::string identity() = 0;

    class BtConnect {
      public:
        virtual ~BtConnect() = default;
        virtual void onBtConnect(std::string /*radio*/) {}
        virtual void onBtPairingResolve(std::string /*radio*/) {}
        virtual void onBtDisconnect() {}
    };
    // The same link changes, taken at once on the producing thread (they only set a flag).
    class BtFastConnect {
      public:
        virtual ~BtFastConnect() = default;
        virtual void onBtFastConnect(std::string /*radio*/) {}
        virtual void onBtFastDisconnect() {}
    };
    class BtUnpair {
      public:
        virtual ~BtUnpair() = default;
        virtual void onBtUnpair(std::string /*radio*/) {}
    };
};

}  // namespace devio

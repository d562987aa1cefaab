#pragma once

#include <memory>
#include <vector>

#include "Basics.h"

namespace devio {

class MacOSDevice;

// The Bluetooth LE route of HID device reports: adopts a device at its first write, sends its
// reports over GATT when it can and forgets the device when it goes. The GATT transport itself is
// built separately; until it exists no bus creates one (MacOSBus::createBluetoothLeTransport).
class MacOSBlekor {
  public:
    virtual ~MacOSBlekor() = default;
    virtual void addDevice(std::shared_ptr<MacOSDevice> device) = 0;
    virtual void removeDevice(MacOSDevice* device) = 0;
    // True when the report went out over GATT (the HID write is then skipped).
    virtual bool dowrite(MacOSDevice* device, const std::vector<Byte>& report) = 0;
};

}  // namespace devio

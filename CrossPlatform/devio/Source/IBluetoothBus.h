#pragma once

#include <memory>
#include <string>

namespace devio {

class IBluetoothDevice;

// One Bluetooth radio with its own pairings, as a bus that hides pairing offers it
// (IHardwareBus::hides_pairing). An implementation also derives from
// Producer<IBluetoothBus::RadioArrivalRemovalExternal> and produces its events on the run-loop thread.
class IBluetoothBus {
  public:
    // The radio of a paired device whose radio is not known yet.
    static constexpr const char* unknown_radio = "unknown";

    virtual ~IBluetoothBus() = default;
    // The device paired with this radio and reached through the hardware channel of this path; empty
    // when this radio knows none.
    virtual std::shared_ptr<IBluetoothDevice> paired_device(std::string path) = 0;

    class RadioArrivalRemovalExternal {
      public:
        virtual ~RadioArrivalRemovalExternal() = default;
        virtual void onRadioArrival(std::string /*radio*/) {}
        virtual void onRadioRemoval(std::string /*radio*/) {}
    };
};

}  // namespace devio

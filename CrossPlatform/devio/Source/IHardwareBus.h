#pragma once

#include <memory>
#include <string>
#include <vector>

namespace devio {

class IHardwareDevice;
class IBluetoothBus;

// A source of hardware channels (the system HID bus, a receiver ...).
class IHardwareBus {
public:
    virtual ~IHardwareBus() = default;
    virtual std::vector<std::shared_ptr<IHardwareDevice>> devices() = 0;
    virtual void* handle() { return nullptr; }
    virtual std::vector<std::shared_ptr<IBluetoothBus>> hides_pairing() { return {}; }
    virtual void persistent_data_directory(std::string /*dir*/) {}
    virtual bool reports_pieces() { return false; }
    virtual std::vector<std::shared_ptr<IHardwareBus>> secondary_busses() { return {}; }
    virtual void refresh() {}

    class PlugUnplug {
    public:
        virtual ~PlugUnplug() = default;
        virtual void onPlug(std::shared_ptr<IHardwareDevice>) {}
        virtual void onUnplug(std::shared_ptr<IHardwareDevice>) {}
        // true: the system is about to sleep; false: it has powered on.
        virtual void onPowerChange(bool) {}
    };
};

}  // namespace devio

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Basics.h"

namespace devio {

class IDevice;
class IHardwareDevice;

class IDeviceManager {
public:
    virtual ~IDeviceManager() = default;
    virtual std::vector<std::shared_ptr<IDevice>> devices() = 0;
    virtual std::vector<std::shared_ptr<IDevice>> devices_on_bus(std::shared_ptr<IDevice> device) = 0;
    virtual unsigned int swid() = 0;
    virtual void swid(unsigned int value) = 0;
    virtual bool is_active() = 0;
    virtual void set_active(bool active) = 0;
    virtual void report_unreported_error(const char* location) = 0;
    virtual void enqueue_event_for_runloop(std::function<void()> call, void* subscriber, void* producer,
                                           std::string name) = 0;
    virtual void call_event_from_runloop() = 0;
    virtual void remove_runloop_events(void* subscriber, void* producer) = 0;
    virtual void persistent_data_directory(std::string directory) = 0;
    virtual bool config_default(ConfigItem item, bool* value) = 0;
    virtual bool config_get(ConfigItem item, bool* value) = 0;
    virtual bool config_set(ConfigItem item, bool value) = 0;
    virtual bool connectToHardwareBusses() = 0;
    virtual std::shared_ptr<IDevice> makeDevice(std::shared_ptr<IHardwareDevice> channel, BusType busType,
                                                int pid) = 0;

    class ArrivalRemoval {
    public:
        virtual ~ArrivalRemoval() = default;
        virtual void onDeviceArrival(std::shared_ptr<IDevice>) {}
        virtual void onDeviceRemoval(std::shared_ptr<IDevice>) {}
    };
    class ActiveChanged {
    public:
        virtual ~ActiveChanged() = default;
        virtual void onActiveChanged(bool /*active*/) {}
    };
    class UnreportedError {
    public:
        virtual ~UnreportedError() = default;
        virtual void onUnreportedError(const char* /*location*/, ErrorCode, const char* /*text*/,
                                       unsigned long /*detail*/) {}
    };
    class RunLoopEvent {
    public:
        virtual ~RunLoopEvent() = default;
        virtual void onRunLoopEvent() {}
    };
};

}  // namespace devio

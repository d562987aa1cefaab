#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "Events.h"
#include "IDeviceManager.h"

namespace devio {

// One queued handler call of the run-loop queue.
struct RunloopEventData {
    std::function<void()> call;
    void* subscriber = nullptr;
    void* producer = nullptr;
    std::string name;
};

// The one object behind the facade: buses, devices, switches, and the run-loop queue that brings
// queued events to the host's main thread.
class DeviceManager : public IDeviceManager,
                      public Producer<IDeviceManager::ArrivalRemoval>,
                      public Producer<IDeviceManager::ActiveChanged>,
                      public Producer<IDeviceManager::UnreportedError>,
                      public Producer<IDeviceManager::RunLoopEvent>,
                      public std::enable_shared_from_this<DeviceManager> {
public:
    DeviceManager();
    ~DeviceManager() override;

    std::vector<std::shared_ptr<IDevice>> devices() override;
    std::vector<std::shared_ptr<IDevice>> devices_on_bus(std::shared_ptr<IDevice> device) override;
    unsigned int swid() override;
    void swid(unsigned int value) override;
    bool is_active() override { return active_.load(); }
    void set_active(bool active) override;
    void report_unreported_error(const char* location) override;
    void enqueue_event_for_runloop(std::function<void()> call, void* subscriber, void* producer,
                                   std::string name) override;
    void call_event_from_runloop() override;
    void remove_runloop_events(void* subscriber, void* producer) override;
    void persistent_data_directory(std::string directory) override;
    bool config_default(ConfigItem item, bool* value) override;
    bool config_get(ConfigItem item, bool* value) override;
    bool config_set(ConfigItem item, bool value) override;
    bool connectToHardwareBusses() override;
    std::shared_ptr<IDevice> makeDevice(std::shared_ptr<IHardwareDevice> channel, BusType busType,
                                        int pid) override;

    // Removes every waiting call of one subscriber, whatever producer queued it.
    void remove_runloop_events_of_subscriber(void* subscriber);
    std::size_t queued_event_count();
    // Trace names of the waiting calls, oldest first (diagnostics).
    std::vector<std::string> queued_event_names();
    const std::string& data_directory() const { return dataDirectory_; }

    using Producer<IDeviceManager::RunLoopEvent>::on_subscription_added;
    void on_subscription_added(IDeviceManager::RunLoopEvent* subscriber, Delivery delivery) override;

private:
    void raiseRunLoopEvent();

    std::atomic<unsigned int> swid_{0};
    std::atomic<bool> active_{true};
    std::string dataDirectory_;
    std::atomic<bool> shuttingDown_{false};
    std::mutex queueLock_;
    std::list<RunloopEventData> queue_;
    bool config_[9] = {false, false, true, false, false, false, false, true, false};
};

}  // namespace devio

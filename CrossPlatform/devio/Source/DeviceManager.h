#pragma once

#include <atomic>
#include <condition_variable>
#include <thread>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Events.h"
#include "IDeviceManager.h"
#include "IHardwareBus.h"
#include "IHardwareDevice.h"
#include "ITimer.h"

namespace devio {

class Timer;
struct ReceiverInfo;

// One queued handler call of the run-loop queue.
struct RunloopEventData {
    std::function<void()> call;
    void* subscriber = nullptr;
    void* producer = nullptr;
    std::string name;
};

// Orders channels by path: bytewise, a shorter path before a longer one that starts with it.
struct devListCompare {
    bool operator()(const std::shared_ptr<IHardwareDevice>& a,
                    const std::shared_ptr<IHardwareDevice>& b) const {
        return a->path() < b->path();
    }
};

// The one object behind the facade: buses, devices, switches, and the run-loop queue that brings
// queued events to the host's main thread.
class DeviceManager : public IDeviceManager,
                      public Producer<IDeviceManager::ArrivalRemoval>,
                      public Producer<IDeviceManager::ActiveChanged>,
                      public Producer<IDeviceManager::UnreportedError>,
                      public Producer<IDeviceManager::RunLoopEvent>,
                      public Subscriber<IHardwareBus::PlugUnplug>,
                      public Subscriber<IDeviceManager::ActiveChanged>,
                      public Subscriber<ITimer::TimerEvent>,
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

    // Hooks of the ArrivalRemoval and RunLoopEvent producers (the other producers keep theirs).
    bool on_subscribe(IDeviceManager::ArrivalRemoval* subscriber) override;
    void on_subscription_added(IDeviceManager::RunLoopEvent* subscriber, Delivery delivery) override;
    using Producer<IDeviceManager::ActiveChanged>::on_subscribe;
    using Producer<IDeviceManager::UnreportedError>::on_subscribe;
    using Producer<IDeviceManager::RunLoopEvent>::on_subscribe;
    using Producer<IDeviceManager::ArrivalRemoval>::on_subscription_added;
    using Producer<IDeviceManager::ActiveChanged>::on_subscription_added;
    using Producer<IDeviceManager::UnreportedError>::on_subscription_added;

    void onActiveChanged(bool active) override;
    void onPlug(std::shared_ptr<IHardwareDevice> channel) override;
    void onUnplug(std::shared_ptr<IHardwareDevice> channel) override;
    void onPowerChange(bool sleeping) override;
    void onTimerEvent(int id) override;

    virtual bool addBus(std::shared_ptr<IHardwareBus> bus);
    virtual void removeBus(std::shared_ptr<IHardwareBus> bus);
    bool lazyInitializeHardwareBusses();

    // Removes every waiting call of one subscriber, whatever producer queued it.
    void remove_runloop_events_of_subscriber(void* subscriber);
    std::size_t queued_event_count();
    // Trace names of the waiting calls, oldest first (diagnostics).
    std::vector<std::string> queued_event_names();
    const std::string& data_directory() const { return dataDirectory_; }
    int retry_count() const { return retryCount_; }

    // Where the platform's buses come from (the system HID bus by default; tests hand in their own).
    using BusFactory = std::function<std::shared_ptr<IHardwareBus>(std::shared_ptr<DeviceManager>)>;
    static void set_bus_factory(BusFactory factory);
    // Replaces device creation (tests of the manager alone). Empty restores the real devices.
    using DeviceFactory = std::function<std::shared_ptr<IDevice>(
        std::shared_ptr<DeviceManager>, std::shared_ptr<IHardwareDevice>, const ReceiverInfo* receiver)>;
    static void set_device_factory_for_testing(DeviceFactory factory);
    // Makes the process-wide objects the manager uses, so that they outlive the facade's exit handler.
    static void prepare_statics();

  private:
    void raiseRunLoopEvent();
    bool detected(const std::shared_ptr<IHardwareDevice>& channel);
    std::shared_ptr<IDevice> make_real_device(std::shared_ptr<IHardwareDevice> channel,
                                              const ReceiverInfo* receiver);
    void give_devices_data_directory();

    bool busesStarted_ = false;
    std::atomic<unsigned int> swid_{0};
    std::atomic<bool> active_{true};
    std::string dataDirectory_;
    std::atomic<bool> shuttingDown_{false};
    std::mutex queueLock_;
    std::list<RunloopEventData> queue_;
    // Queued calls running now (subscriber, thread), and the signal that one has returned.
    std::vector<std::pair<void*, std::thread::id>> running_;
    std::condition_variable runningDone_;
    std::map<std::shared_ptr<IHardwareDevice>, std::shared_ptr<IDevice>, devListCompare> devices_;
    std::set<std::shared_ptr<IHardwareBus>> buses_;
    std::set<std::shared_ptr<IHardwareBus>> topBuses_;
    bool config_[9] = {false, false, true, false, false, false, false, true, false};
    std::shared_ptr<Timer> retryTimer();
    std::shared_ptr<Timer> retryTimer_;
    std::atomic<bool> subscribedSelf_{false};  // to its own ActiveChanged, at the first set_active
    int retryCount_ = 0;
    std::set<std::shared_ptr<IHardwareBus>> retrySet_;
};

}  // namespace devio

#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "DeviceManager.h"
#include "IDeviceManager.h"

namespace devio {

// The library's entry point: forwards every call to one lazily created DeviceManager.
class CDevio : public IDeviceManager {
  public:
    CDevio() = default;
    ~CDevio() override;

    std::vector<std::shared_ptr<IDevice>> devices() override;
    std::vector<std::shared_ptr<IDevice>> devices_on_bus(std::shared_ptr<IDevice> device) override;
    unsigned int swid() override;
    void swid(unsigned int value) override;
    bool is_active() override;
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
    virtual bool manual_subscribe(IDeviceManager::ArrivalRemoval* subscriber, Delivery delivery);
    virtual void manual_unsubscribe(IDeviceManager::ArrivalRemoval* subscriber);

    void remove_runloop_events_of_subscriber(void* subscriber);

    // The manager itself (created when needed); subscribers subscribe to this.
    operator std::shared_ptr<IDeviceManager>();

    std::shared_ptr<DeviceManager> getimpl();
    std::shared_ptr<DeviceManager> get_existing_impl();

    void reset();
    void shutdown();
    void shutdown_for_dll();
    // Makes a shut-down facade usable again (tests start each case with a fresh library).
    void reopen_for_testing();

  private:
    // Counts forwarded calls in flight (and this thread's own nesting), so that reset() can let
    // calls on other threads finish before it drops the manager.
    struct CallGuard {
        explicit CallGuard(CDevio& c);
        ~CallGuard();
        CDevio& c_;
        const bool counted_;
    };
    // Every call counts itself in and out without a lock; only a reset waiting for the count
    // (waiters_ > 0) makes the end of a call take the lock and notify.
    std::mutex callsLock_;
    std::condition_variable callsDone_;
    std::atomic<int> inflight_{0};
    std::atomic<int> waiters_{0};
    static thread_local int t_depth;

    void reset(bool waitForCalls);
    static void atExit();

    std::shared_ptr<DeviceManager> manager_;
    std::mutex lock_;
    bool shut_ = false;
    std::atomic<bool> destroyed_{false};
};

extern CDevio cdevio;

}  // namespace devio

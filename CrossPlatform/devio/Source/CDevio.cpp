#include "CDevio.h"

#include <cstdlib>
#include <thread>

#include "IDevice.h"
#include "platform/core/RunLoop.h"

namespace devio {

CDevio cdevio;

thread_local int CDevio::t_depth = 0;

namespace detail {
void enqueue_for_runloop(std::function<void()> call, void* subscriber, void* producer, std::string name) {
    cdevio.enqueue_event_for_runloop(std::move(call), subscriber, producer, std::move(name));
}
void remove_runloop_events(void* subscriber, void* producer) {
    cdevio.remove_runloop_events(subscriber, producer);
}
void remove_runloop_events_of_subscriber(void* subscriber) {
    cdevio.remove_runloop_events_of_subscriber(subscriber);
}
}  // namespace detail

// Calls during static destruction (the facade already destroyed) are not counted.
CDevio::CallGuard::CallGuard(CDevio& c) : c_(c), counted_(!c.destroyed_) {
    if (!counted_) return;
    ++c_.inflight_;
    ++t_depth;
}

CDevio::CallGuard::~CallGuard() {
    if (!counted_) return;
    --t_depth;
    --c_.inflight_;
    // The waiter counts itself before it reads the count under the lock, so either it reads the
    // new count or we see it here; taking the lock then orders our notify after its wait began.
    if (c_.waiters_.load() == 0) return;
    { std::lock_guard<std::mutex> guard(c_.callsLock_); }
    c_.callsDone_.notify_all();
}

// A host that leaves main without shutdown(): the manager, its buses, devices, reader and timer
// threads end here, before the statics of the platform layer they use are destroyed.
void CDevio::atExit() {
    if (cdevio.destroyed_) return;
    {
        std::lock_guard<std::mutex> guard(cdevio.lock_);
        cdevio.shut_ = true;
    }
    cdevio.reset(false);
}

CDevio::~CDevio() {
    destroyed_.exchange(true);
    std::shared_ptr<DeviceManager> m;
    {
        std::lock_guard<std::mutex> guard(lock_);
        m.swap(manager_);
    }
}

std::shared_ptr<DeviceManager> CDevio::getimpl() {
    if (destroyed_) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (shut_) {
        set_error(ERR_SHUT_DOWN);
        return nullptr;
    }
    if (!manager_) {
        static std::once_flag exitHandler;
        std::call_once(exitHandler, [] {
            // Everything of the platform the manager's threads use is made before the handler is
            // registered, so it runs before any of it is destroyed.
            platform::RunLoop::main();
            DeviceManager::prepare_statics();
            std::atexit(&CDevio::atExit);
        });
        manager_ = std::make_shared<DeviceManager>();
    }
    return manager_;
}

std::shared_ptr<DeviceManager> CDevio::get_existing_impl() {
    if (destroyed_) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    return manager_;
}

std::vector<std::shared_ptr<IDevice>> CDevio::devices() {
    CallGuard guard(*this);
    auto m = getimpl();
    return m ? m->devices() : std::vector<std::shared_ptr<IDevice>>{};
}

std::vector<std::shared_ptr<IDevice>> CDevio::devices_on_bus(std::shared_ptr<IDevice> device) {
    CallGuard guard(*this);
    auto m = getimpl();
    return m ? m->devices_on_bus(std::move(device)) : std::vector<std::shared_ptr<IDevice>>{};
}

unsigned int CDevio::swid() {
    CallGuard guard(*this);
    auto m = getimpl();
    return m ? m->swid() : 15;
}

void CDevio::swid(unsigned int value) {
    CallGuard guard(*this);
    if (auto m = getimpl()) m->swid(value);
}

bool CDevio::is_active() {
    CallGuard guard(*this);
    auto m = getimpl();
    return m ? m->is_active() : false;
}

void CDevio::set_active(bool active) {
    CallGuard guard(*this);
    if (auto m = getimpl()) m->set_active(active);
}

void CDevio::report_unreported_error(const char* location) {
    CallGuard guard(*this);
    if (auto m = get_existing_impl()) m->report_unreported_error(location);
}

void CDevio::enqueue_event_for_runloop(std::function<void()> call, void* subscriber, void* producer,
                                       std::string name) {
    CallGuard guard(*this);
    if (auto m = get_existing_impl())
        m->enqueue_event_for_runloop(std::move(call), subscriber, producer, std::move(name));
}

void CDevio::call_event_from_runloop() {
    CallGuard guard(*this);
    if (auto m = get_existing_impl()) m->call_event_from_runloop();
}

void CDevio::remove_runloop_events(void* subscriber, void* producer) {
    CallGuard guard(*this);
    if (auto m = get_existing_impl()) m->remove_runloop_events(subscriber, producer);
}

void CDevio::remove_runloop_events_of_subscriber(void* subscriber) {
    CallGuard guard(*this);
    if (auto m = get_existing_impl()) m->remove_runloop_events_of_subscriber(subscriber);
}

void CDevio::persistent_data_directory(std::string directory) {
    CallGuard guard(*this);
    if (auto m = getimpl()) m->persistent_data_directory(std::move(directory));
}

bool CDevio::config_default(ConfigItem item, bool* value) {
    CallGuard guard(*this);
    auto m = getimpl();
    return m ? m->config_default(item, value) : false;
}

bool CDevio::config_get(ConfigItem item, bool* value) {
    CallGuard guard(*this);
    auto m = getimpl();
    return m ? m->config_get(item, value) : false;
}

bool CDevio::config_set(ConfigItem item, bool value) {
    CallGuard guard(*this);
    auto m = getimpl();
    return m ? m->config_set(item, value) : false;
}

bool CDevio::connectToHardwareBusses() {
    CallGuard guard(*this);
    auto m = getimpl();
    return m ? m->connectToHardwareBusses() : false;
}

std::shared_ptr<IDevice> CDevio::makeDevice(std::shared_ptr<IHardwareDevice> channel, BusType busType,
                                            int pid) {
    CallGuard guard(*this);
    auto m = getimpl();
    return m ? m->makeDevice(std::move(channel), busType, pid) : nullptr;
}

bool CDevio::manual_subscribe(IDeviceManager::ArrivalRemoval* subscriber, Delivery delivery) {
    CallGuard guard(*this);
    auto m = getimpl();
    return m ? m->Producer<IDeviceManager::ArrivalRemoval>::manual_subscribe(subscriber, delivery) : false;
}

void CDevio::manual_unsubscribe(IDeviceManager::ArrivalRemoval* subscriber) {
    CallGuard guard(*this);
    if (auto m = get_existing_impl())
        m->Producer<IDeviceManager::ArrivalRemoval>::manual_unsubscribe(subscriber);
}

CDevio::operator std::shared_ptr<IDeviceManager>() {
    return getimpl();
}

void CDevio::reset() {
    reset(true);
}

void CDevio::reset(bool waitForCalls) {
    if (destroyed_) return;
    std::shared_ptr<DeviceManager> m;
    {
        std::lock_guard<std::mutex> guard(lock_);
        m.swap(manager_);
    }
    if (!m) return;
    m->remove_runloop_events(nullptr, nullptr);
    // Forwarded calls still running on other threads (a reader thread queuing an event) hold
    // their own reference: the manager ends here once the last of them has returned. Calls of
    // this thread that are under way (reset from a queued handler) are not waited for. At
    // program exit nothing is waited for; whoever still holds the manager ends it.
    if (waitForCalls) {
        std::unique_lock<std::mutex> guard(callsLock_);
        ++waiters_;
        callsDone_.wait(guard, [this] { return inflight_.load() <= t_depth; });
        --waiters_;
    }
}

void CDevio::shutdown() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        shut_ = true;
    }
    reset();
}

void CDevio::shutdown_for_dll() {
    std::lock_guard<std::mutex> guard(lock_);
    shut_ = true;
}

void CDevio::reopen_for_testing() {
    reset();
    std::lock_guard<std::mutex> guard(lock_);
    shut_ = false;
}

}  // namespace devio

#include "DeviceManager.h"

#include <chrono>
#include <cstdlib>

#include "IDevice.h"

namespace devio {

DeviceManager::DeviceManager() {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::srand(static_cast<unsigned>(us.count()));
}

DeviceManager::~DeviceManager() {
    shuttingDown_ = true;
    std::list<RunloopEventData> dropped;
    std::lock_guard<std::mutex> lock(queueLock_);
    dropped.swap(queue_);
}

std::vector<std::shared_ptr<IDevice>> DeviceManager::devices() {
    clear_error();
    return {};
}

std::vector<std::shared_ptr<IDevice>> DeviceManager::devices_on_bus(std::shared_ptr<IDevice>) { return {}; }

unsigned int DeviceManager::swid() {
    unsigned int v = swid_.load();
    if (v == 0) {
        unsigned int chosen = static_cast<unsigned>(std::rand() % 5 + 10);
        swid_.compare_exchange_strong(v, chosen);
        v = swid_.load();
    }
    return v;
}

void DeviceManager::swid(unsigned int value) { swid_ = value & 0xF; }

void DeviceManager::set_active(bool active) {
    const bool old = active_.exchange(active);
    if (!old && !active) return;
    Producer<IDeviceManager::ActiveChanged>::produce(
        [active](IDeviceManager::ActiveChanged* s) { s->onActiveChanged(active); },
        "DeviceManager::ActiveChanged::onActiveChanged");
}

void DeviceManager::report_unreported_error(const char* location) {
    if (errcode == ERR_NONE || shuttingDown_) return;
    const ErrorCode code = errcode;
    const char* text = errcode_str;
    const unsigned long detail = static_cast<unsigned long>(errcode_sys);
    Producer<IDeviceManager::UnreportedError>::produce(
        [location, code, text, detail](IDeviceManager::UnreportedError* s) {
            s->onUnreportedError(location, code, text, detail);
        },
        "DeviceManager::UnreportedError::onUnreportedError");
}

void DeviceManager::raiseRunLoopEvent() {
    Producer<IDeviceManager::RunLoopEvent>::produce([](IDeviceManager::RunLoopEvent* s) { s->onRunLoopEvent(); },
                                                    "DeviceManager::RunLoopEvent::onRunLoopEvent");
}

void DeviceManager::enqueue_event_for_runloop(std::function<void()> call, void* subscriber, void* producer,
                                              std::string name) {
    if (shuttingDown_) return;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        queue_.push_back(RunloopEventData{std::move(call), subscriber, producer, std::move(name)});
    }
    raiseRunLoopEvent();
}

void DeviceManager::call_event_from_runloop() {
    RunloopEventData entry;
    bool more;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (queue_.empty()) return;
        entry = std::move(queue_.front());
        queue_.pop_front();
        more = !queue_.empty();
    }
    if (more) raiseRunLoopEvent();
    if (!entry.call) throw std::bad_function_call();
    entry.call();
}

void DeviceManager::remove_runloop_events(void* subscriber, void* producer) {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (!subscriber && !producer) {
        queue_.clear();
        return;
    }
    queue_.remove_if([&](const RunloopEventData& e) { return e.subscriber == subscriber && e.producer == producer; });
}

void DeviceManager::remove_runloop_events_of_subscriber(void* subscriber) {
    if (!subscriber) return;
    std::lock_guard<std::mutex> lock(queueLock_);
    queue_.remove_if([&](const RunloopEventData& e) { return e.subscriber == subscriber; });
}

std::size_t DeviceManager::queued_event_count() {
    std::lock_guard<std::mutex> lock(queueLock_);
    return queue_.size();
}

std::vector<std::string> DeviceManager::queued_event_names() {
    std::lock_guard<std::mutex> lock(queueLock_);
    std::vector<std::string> names;
    for (const auto& e : queue_) names.push_back(e.name);
    return names;
}

void DeviceManager::on_subscription_added(IDeviceManager::RunLoopEvent*, Delivery) {
    std::size_t n;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        n = queue_.size();
    }
    for (std::size_t i = 0; i < n; ++i) raiseRunLoopEvent();
}

void DeviceManager::persistent_data_directory(std::string directory) {
    if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
    dataDirectory_ = directory;
}

bool DeviceManager::config_default(ConfigItem item, bool* value) {
    const int i = static_cast<int>(item);
    if (i < 0 || i > 8) {
        set_error(ERR_CONFIG_ITEM);
        return false;
    }
    if (value) *value = (i == 2 || i == 7);
    return true;
}

bool DeviceManager::config_get(ConfigItem item, bool* value) {
    const int i = static_cast<int>(item);
    if (i < 0 || i > 8) {
        set_error(ERR_CONFIG_ITEM);
        return false;
    }
    if (value) *value = (i == 6) ? g_disable_cccd : config_[i];
    return true;
}

bool DeviceManager::config_set(ConfigItem item, bool value) {
    const int i = static_cast<int>(item);
    if (i < 0 || i > 8) {
        set_error(ERR_CONFIG_ITEM);
        return false;
    }
    bool& slot = (i == 6) ? g_disable_cccd : config_[i];
    slot = value;
    return true;
}

bool DeviceManager::connectToHardwareBusses() { return false; }

std::shared_ptr<IDevice> DeviceManager::makeDevice(std::shared_ptr<IHardwareDevice>, BusType, int) {
    return nullptr;
}

}  // namespace devio

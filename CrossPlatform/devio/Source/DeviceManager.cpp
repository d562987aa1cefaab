#include "DeviceManager.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "CombinerBus.h"
#include "Device.h"
#include "IDevice.h"
#include "MacOSBus.h"
#include "OmniraBus.h"
#include "PairingBus.h"
#include "ReceiverTable.h"
#include "Timer.h"

namespace devio {

DeviceManager::DeviceManager() {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::srand(static_cast<unsigned>(us.count()));
}

namespace {
std::mutex g_factoryMutex;
DeviceManager::BusFactory& busFactory() {
    static DeviceManager::BusFactory f;
    return f;
}
DeviceManager::DeviceFactory& deviceFactory() {
    static DeviceManager::DeviceFactory f;
    return f;
}
}  // namespace

void DeviceManager::prepare_statics() {
    busFactory();
    deviceFactory();
}

void DeviceManager::set_bus_factory(BusFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    busFactory() = std::move(factory);
}

void DeviceManager::set_device_factory_for_testing(DeviceFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    deviceFactory() = std::move(factory);
}

DeviceManager::~DeviceManager() {
    devio::unsubscribe_all<IHardwareBus::PlugUnplug, IDeviceManager::ActiveChanged, ITimer::TimerEvent>(*this);
    if (!shuttingDown_.exchange(true)) {
        for (auto& [channel, device] : devices_) device->shutdown();
        auto top = topBuses_;
        for (auto& bus : top) removeBus(bus);
    }
    std::list<RunloopEventData> dropped;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        dropped.swap(queue_);
    }
}

std::shared_ptr<Timer> DeviceManager::retryTimer() {
    if (!retryTimer_) {
        retryTimer_ = std::make_shared<Timer>(1);
        if (!Subscriber<ITimer::TimerEvent>::subscribe(retryTimer_, Delivery::Queued, ""))
            report_unreported_error("DeviceManager subscribe(retry_timer)");
    }
    return retryTimer_;
}

bool DeviceManager::lazyInitializeHardwareBusses() {
    if (busesStarted_) return true;
    // Also made when a host starts the buses itself (connectToHardwareBusses), where a receiver
    // whose first enumeration fails needs it at once.
    retryTimer();
    if (connectToHardwareBusses()) {
        busesStarted_ = true;
        return true;
    }
    return false;
}

bool DeviceManager::on_subscribe(IDeviceManager::ArrivalRemoval*) {
    return lazyInitializeHardwareBusses();
}

bool DeviceManager::connectToHardwareBusses() {
    auto self = shared_from_this();  // throws std::bad_weak_ptr when no longer owned
    BusFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        factory = busFactory();
    }
    std::shared_ptr<IHardwareBus> bus = factory ? factory(self) : MacOSBus::create(self);
    if (!bus) return false;
    // The system HID bus neither reports pieces nor hides pairing; other transports may.
    if (bus->reports_pieces()) bus = std::make_shared<CombinerBus>(self, bus);
    if (!bus->hides_pairing().empty()) bus = std::make_shared<PairingBus>(self, bus);
    if (!addBus(bus)) return false;
    topBuses_.insert(bus);
    for (auto& secondary : bus->secondary_busses()) {
        if (!addBus(secondary)) return false;
        topBuses_.insert(secondary);
    }
    return true;
}

bool DeviceManager::addBus(std::shared_ptr<IHardwareBus> bus) {
    if (!bus) return false;
    if (!Subscriber<IHardwareBus::PlugUnplug>::subscribe(bus, Delivery::Queued, "")) return false;
    auto list = bus->devices();
    if (list.empty() && errcode != ERR_NONE) return false;
    buses_.insert(bus);
    for (auto& channel : list) onPlug(channel);
    bus->persistent_data_directory(dataDirectory_);
    return true;
}

void DeviceManager::removeBus(std::shared_ptr<IHardwareBus> bus) {
    std::vector<std::shared_ptr<IHardwareDevice>> channels;
    for (auto& [channel, device] : devices_)
        if (channel->bus().lock() == bus) channels.push_back(channel);
    for (auto& channel : channels) onUnplug(channel);
    buses_.erase(bus);
    retrySet_.erase(bus);
}

bool DeviceManager::detected(const std::shared_ptr<IHardwareDevice>& channel) {
    switch (channel->bus_type()) {
        case BusType::Usb:
            if (config_[4] && is_receiver_range(channel->pid())) return true;
            return config_[5];
        case BusType::Receiver:
            return config_[4];
        case BusType::Bluetooth:
            return config_[0];
        case BusType::BluetoothLe:
            return config_[1];
        default:
            return true;
    }
}

void DeviceManager::onPlug(std::shared_ptr<IHardwareDevice> channel) {
    if (!channel || !detected(channel)) return;
    if (devices_.count(channel)) return;
    auto device = makeDevice(channel, BusType::Usb, static_cast<int>(channel->pid()));
    if (!device) return;
    devices_[channel] = device;
    Producer<IDeviceManager::ArrivalRemoval>::produce(
        [device](IDeviceManager::ArrivalRemoval* s) { s->onDeviceArrival(device); },
        "DeviceManager::ArrivalRemoval::onDeviceArrival");
    if (auto receiverBus = std::dynamic_pointer_cast<IHardwareBus>(device)) {
        if (!addBus(receiverBus)) {
            retrySet_.insert(receiverBus);
            const int old = retryCount_;
            retryCount_ = 1;
            if (old == 0) retryTimer()->start(2000);
        }
    }
}

void DeviceManager::onUnplug(std::shared_ptr<IHardwareDevice> channel) {
    if (!channel) return;
    auto it = devices_.find(channel);
    if (it == devices_.end()) return;
    auto device = it->second;
    if (auto receiverBus = std::dynamic_pointer_cast<IHardwareBus>(device)) removeBus(receiverBus);
    device->uninitDevice();
    if (!shuttingDown_)
        Producer<IDeviceManager::ArrivalRemoval>::produce(
            [device](IDeviceManager::ArrivalRemoval* s) { s->onDeviceRemoval(device); },
            "DeviceManager::ArrivalRemoval::onDeviceRemoval");
    devices_.erase(channel);
}

void DeviceManager::onPowerChange(bool sleeping) {
    if (sleeping) return;
    auto buses = buses_;
    for (auto& bus : buses)
        if (std::dynamic_pointer_cast<IDevice>(bus)) bus->devices();
    auto devices = devices_;
    for (auto& [channel, device] : devices) device->confirm_configuration();
}

void DeviceManager::onActiveChanged(bool active) {
    if (!active) return;
    auto buses = buses_;
    for (auto& bus : buses) bus->devices();
}

void DeviceManager::onTimerEvent(int id) {
    if (id != 1) return;
    if (retrySet_.empty()) {
        retryCount_ = 0;
        return;
    }
    int failures = 0;
    auto copy = retrySet_;
    for (auto& bus : copy) {
        if (addBus(bus))
            retrySet_.erase(bus);
        else
            ++failures;
    }
    if (failures == 0) {
        retryCount_ = 0;
        return;
    }
    const int old = retryCount_;
    retryCount_ = old + 1;
    if (old <= 8) {
        retryTimer()->start(2000 << (old + 1));
        return;
    }
    set_error(ERR_RECEIVER_RETRY, 0, errtext::RECEIVER_RETRY);
    report_unreported_error("OmniraBus");
    retryCount_ = 0;
    retrySet_.clear();
    report_unreported_error("DeviceManager::addBus retry failed all attempts");
}

std::vector<std::shared_ptr<IDevice>> DeviceManager::devices() {
    if (!lazyInitializeHardwareBusses()) return {};
    auto top = topBuses_;
    for (auto& bus : top) bus->refresh();
    std::vector<std::shared_ptr<IDevice>> list;
    for (auto& [channel, device] : devices_) list.push_back(device);
    if (list.empty()) clear_error();
    return list;
}

std::vector<std::shared_ptr<IDevice>> DeviceManager::devices_on_bus(std::shared_ptr<IDevice> device) {
    std::vector<std::shared_ptr<IDevice>> list;
    auto bus = std::dynamic_pointer_cast<IHardwareBus>(device);
    if (!bus) return list;
    for (auto& [channel, d] : devices_)
        if (channel->bus().lock() == bus) list.push_back(d);
    return list;
}

unsigned int DeviceManager::swid() {
    unsigned int v = swid_.load();
    if (v == 0) {
        unsigned int chosen = static_cast<unsigned>(std::rand() % 5 + 10);
        swid_.compare_exchange_strong(v, chosen);
        v = swid_.load();
    }
    return v;
}

void DeviceManager::swid(unsigned int value) {
    swid_ = value & 0xF;
}

void DeviceManager::set_active(bool active) {
    if (!subscribedSelf_.exchange(true)) {
        if (!Subscriber<IDeviceManager::ActiveChanged>::subscribe(shared_from_this(), Delivery::Queued, ""))
            report_unreported_error("DeviceManager::set_active subscribe(IDeviceManager::ActiveChanged)");
    }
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
    Producer<IDeviceManager::RunLoopEvent>::produce(
        [](IDeviceManager::RunLoopEvent* s) { s->onRunLoopEvent(); },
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
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (queue_.empty()) return;
        entry = std::move(queue_.front());
        queue_.pop_front();
        more = !queue_.empty();
        running_.emplace_back(entry.subscriber, self);
    }
    // Marks the subscriber's call as running until it returns (or throws), so that a subscriber
    // leaving on another thread waits for it.
    struct Running {
        DeviceManager& m;
        void* subscriber;
        std::thread::id thread;
        ~Running() {
            {
                std::lock_guard<std::mutex> lock(m.queueLock_);
                auto it = std::find(m.running_.begin(), m.running_.end(), std::make_pair(subscriber, thread));
                if (it != m.running_.end()) m.running_.erase(it);
            }
            m.runningDone_.notify_all();
        }
    } running{*this, entry.subscriber, self};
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
    queue_.remove_if(
        [&](const RunloopEventData& e) { return e.subscriber == subscriber && e.producer == producer; });
}

void DeviceManager::remove_runloop_events_of_subscriber(void* subscriber) {
    if (!subscriber) return;
    std::unique_lock<std::mutex> lock(queueLock_);
    queue_.remove_if([&](const RunloopEventData& e) { return e.subscriber == subscriber; });
    const auto self = std::this_thread::get_id();
    runningDone_.wait(lock, [&] {
        return std::none_of(running_.begin(), running_.end(),
                            [&](const auto& r) { return r.first == subscriber && r.second != self; });
    });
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
    give_devices_data_directory();
    for (auto& bus : buses_) bus->persistent_data_directory(dataDirectory_);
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
    if (slot == value) return true;
    slot = value;
    if (!busesStarted_) return true;
    auto top = topBuses_;
    for (auto& bus : top) removeBus(bus);
    topBuses_.clear();
    if (connectToHardwareBusses()) return true;
    // The switch is stored, but the buses are gone: say so, and let the next devices() call or
    // arrival subscription start them again instead of leaving the library without buses.
    busesStarted_ = false;
    return false;
}

std::shared_ptr<IDevice> DeviceManager::makeDevice(std::shared_ptr<IHardwareDevice> channel, BusType busType,
                                                   int pid) {
    const ReceiverInfo* receiver =
        (config_[4] && busType == BusType::Usb) ? find_receiver(static_cast<unsigned>(pid)) : nullptr;
    DeviceFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        factory = deviceFactory();
    }
    if (factory) return factory(shared_from_this(), channel, receiver);
    return make_real_device(channel, receiver);
}

std::shared_ptr<IDevice> DeviceManager::make_real_device(std::shared_ptr<IHardwareDevice> channel,
                                                         const ReceiverInfo* receiver) {
    auto self = shared_from_this();
    if (receiver) {
        auto bus = OmniraBus::CreateOmniraBus(self, channel, receiver->protocol, receiver->slots);
        bus->initDevice(self);
        return bus;
    }
    auto device = Device::CreateDevice(self, channel);
    device->initDevice(self);
    device->persistent_data_directory(dataDirectory_);
    return device;
}

void DeviceManager::give_devices_data_directory() {
    for (auto& [channel, device] : devices_)
        if (auto d = std::dynamic_pointer_cast<Device>(device)) d->persistent_data_directory(dataDirectory_);
}

}  // namespace devio

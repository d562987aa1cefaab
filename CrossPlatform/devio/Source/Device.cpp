#include "Device.h"

#include <cstdlib>

#include "IHardwareBus.h"
#include "IReceiver.h"
#include "ReceiverTable.h"
#include "TimeHook.h"

namespace devio {

Device::Device(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hardware)
    : manager_(manager), hardware_(std::move(hardware)) {}

std::shared_ptr<Device> Device::CreateDevice(std::shared_ptr<IDeviceManager> manager,
                                             std::shared_ptr<IHardwareDevice> hardware) {
    return std::make_shared<Device>(std::move(manager), std::move(hardware));
}

Device::~Device() {
    // No handler may run once a member is gone.
    end_subscriptions();
    stopTimers();
    if (cache_dirty()) perform_cache_write();
}

void Device::end_subscriptions() {
    devio::unsubscribe_all<IHardwareDevice::Read, IHardwareDevice::Write, IHardwareDevice::Connect,
                           IDeviceManager::ActiveChanged, IFeature1D4BWirelessStatus::Report,
                           ITimer::TimerEvent>(*this);
}

void Device::stopTimers() {
    for (auto* timer : {&deactivationTimer_, &cacheWriteTimer_, &fwCheckTimer_})
        if (*timer) (*timer)->stop();
}

void Device::report(const char* location) {
    if (auto m = manager_.lock()) m->report_unreported_error(location);
}

void Device::initDevice(std::shared_ptr<IDeviceManager> manager) {
    if (manager) manager_ = manager;
    auto m = manager_.lock();
    // The receivers of the table and the devices behind them share one lock on their USB channel;
    // other devices of the receiver range (wired ones) keep a lock of their own.
    const bool receiverOrSlot = find_receiver(hardware_->pid()) || bus_type() == BusType::Receiver;
    deviceLock_.init(device_lock_name(hardware_->path(), hardware_->pid(), receiverOrSlot));

    if (m && !Subscriber<IDeviceManager::ActiveChanged>::subscribe(m, Delivery::Queued))
        report("Device::initDevice subscribe(IDeviceManager::ActiveChanged)");
    active_ = m ? m->is_active() : true;

    deactivationTimer_ = std::make_shared<Timer>(kDeactivationTimerId);
    cacheWriteTimer_ = std::make_shared<Timer>(kCacheWriteTimerId);
    fwCheckTimer_ = std::make_shared<Timer>(kFwCheckTimerId);
    const std::pair<std::shared_ptr<Timer>, const char*> timers[] = {
        {deactivationTimer_, "Device::initDevice subscribe(deactivation_timer)"},
        {cacheWriteTimer_, "Device::initDevice subscribe(cache_write_timer)"},
        {fwCheckTimer_, "Device::initDevice subscribe(fw_check_timer)"},
    };
    for (const auto& [timer, location] : timers)
        if (!Subscriber<ITimer::TimerEvent>::subscribe(timer, Delivery::Queued)) report(location);

    bool value = false;
    if (m && bus_type() == BusType::Receiver && m->config_get(ConfigItem::StaleReplyWorkaround, &value) &&
        value)
        staleReplyGuard_ = true;
    value = false;
    if (m && m->config_get(ConfigItem::GenericReplyCache, &value) && value) genericCacheFile_ = true;
}

void Device::uninitDevice() {
    removed_ = true;
    {
        std::lock_guard<std::recursive_mutex> guard(listenLock_);
        Subscriber<IHardwareDevice::Connect>::unsubscribe(hardware_);
        Subscriber<IHardwareDevice::Read>::unsubscribe(hardware_);
        readListening_ = false;
        connectListening_ = false;
    }
    if (auto m = manager_.lock()) Subscriber<IDeviceManager::ActiveChanged>::unsubscribe(m);
    // A removed device stays silent: its timers stop now (ticks already queued go with the
    // subscription), wireless-status requests are no longer heard, and the cache is written
    // instead of waiting for its timer.
    Subscriber<ITimer::TimerEvent>::unsubscribe_all();
    Subscriber<IFeature1D4BWirelessStatus::Report>::unsubscribe_all();
    stopTimers();
    if (cache_dirty()) perform_cache_write();
    hardware_->close();
}

bool Device::connected() {
    if (removed_) return false;
    start_connecting();
    int never = 0;
    connectionState_.compare_exchange_strong(never, connected_ ? 2 : 1);
    return connected_;
}

std::shared_ptr<IReceiver> Device::receiver() {
    auto bus = hardware_->bus().lock();
    return std::dynamic_pointer_cast<IReceiver>(bus);
}

bool Device::start_connecting() {
    if (connectListening_) return true;  // without the lock: commands call this under their own lock
    std::lock_guard<std::recursive_mutex> guard(listenLock_);
    if (connectListening_) return true;
    if (removed_) {  // the channel stays closed once the host was told the device is gone
        set_error(ERR_GONE);
        return false;
    }
    if (!Subscriber<IHardwareDevice::Connect>::subscribe(hardware_, Delivery::Queued)) {
        report("Device::initDevice subscribe(IHardwareDevice::Connect)");
        return false;
    }
    if (hardware_->connected()) {
        if (!start_reading()) {
            report("Device::initDevice subscribe(IHardwareDevice::Read)");
            hardware_->open();
        }
        connected_ = active_.load();
    } else {
        connected_ = false;
    }
    connectListening_ = true;
    return true;
}

bool Device::start_reading() {
    if (readListening_) return true;
    std::lock_guard<std::recursive_mutex> guard(listenLock_);
    if (readListening_) return true;
    if (removed_) {
        set_error(ERR_GONE);
        return false;
    }
    if (!Subscriber<IHardwareDevice::Read>::subscribe(hardware_, Delivery::Immediate)) return false;
    readListening_ = true;
    return true;
}

void Device::raiseConnect(bool keptConfiguration) {
    std::shared_ptr<IDevice> self = shared_from_this();
    Producer<IDevice::Connect>::produce(
        [self, keptConfiguration](IDevice::Connect* s) { s->onConnect(self, keptConfiguration); },
        "Device::Connect::onConnect");
}

void Device::raiseDisconnect() {
    std::shared_ptr<IDevice> self = shared_from_this();
    Producer<IDevice::Connect>::produce([self](IDevice::Connect* s) { s->onDisconnect(self); },
                                        "Device::Connect::onDisconnect");
}

void Device::raiseConfigChange() {
    Producer<IDevice::ConfigChange>::produce([](IDevice::ConfigChange* s) { s->onConfigChange(); },
                                             "Device::Report::onConfigChange");
}

void Device::onConnect(std::shared_ptr<IHardwareDevice>) {
    auto self = shared_from_this();  // std::bad_weak_ptr once the device is no longer owned
    if (removed_) return;
    gone_ = false;
    if (!start_reading()) report("Device::onConnect subscribe(IHardwareDevice::Read)");

    if (connected_) {
        std::chrono::steady_clock::time_point last;
        {
            std::lock_guard<std::mutex> guard(lastInputLock_);
            last = lastInput_;
        }
        // A device that is talking right now is not disturbed: the handling runs again later.
        if (std::chrono::steady_clock::now() - last <=
            timing::scaled(std::chrono::nanoseconds(999'999'999))) {
            fwCheckTimer_->start_if_inactive(kDeferredConnectMs);
            return;
        }
    }
    if (!active_) {
        if (configured()) deactivationTimer_->start(kDeactivationMs);
        return;
    }
    if (staleRepliesSeen_) staleRepliesSeen_ = false;

    bool kept = false;
    if (!connectConfigurationStep(kept)) return;

    connected_ = true;
    connectionState_ = 2;
    raiseConnect(kept);
}

void Device::onDisconnect(std::shared_ptr<IHardwareDevice>) {
    if (deactivationTimer_) deactivationTimer_->stop();
    if (fwCheckTimer_) fwCheckTimer_->stop();
    connected_ = false;
    connectionState_ = 1;
    raiseDisconnect();
}

void Device::onActiveChanged(bool activeNow) {
    const auto keep = weak_from_this().lock();  // queued handlers keep the device for the call too
    if (!keep || removed_ || activeNow == active_.load()) return;
    active_ = activeNow;
    if (!connectListening_ || !hardware_->connected()) return;
    if (activeNow) {
        deactivationTimer_->stop();
        onConnect(nullptr);
    } else {
        onDisconnect(nullptr);
        if (configured()) deactivationTimer_->start(kDeactivationMs);
    }
}

void Device::onTimerEvent(int id) {
    const auto keep = weak_from_this().lock();
    if (!keep || removed_) return;
    switch (id) {
        case kDeactivationTimerId:
            deactivate();
            break;
        case kCacheWriteTimerId:
            perform_cache_write();
            break;
        case kFwCheckTimerId:
            onConnect(nullptr);
            break;
        default:
            break;
    }
}

void Device::onRead(std::vector<Byte> bytes, bool forceIndex, unsigned int first, unsigned int second) {
    // Alive for the whole call even when the host drops its last reference meanwhile; a device
    // already being destroyed hears nothing more.
    const auto keep = weak_from_this().lock();
    if (!keep) return;
    const ReportType type = onReadHandler(bytes, forceIndex);
    if (!active_) return;
    Producer<IDevice::Report>::produce(
        [bytes = std::move(bytes), first, second, type](IDevice::Report* s) {
            s->onReport(bytes, first, second, type);
        },
        "Device::Report::onReport");
}

void Device::onWrite(std::vector<Byte> bytes, ErrorCode code, unsigned int systemCode) {
    auto keep = weak_from_this().lock();
    if (!keep) return;
    // Inside an exchange of this thread the report waits until its locks are released.
    if (defer_write_report([keep, bytes, code, systemCode] { keep->raiseWriteReport(bytes, code, systemCode); }))
        return;
    raiseWriteReport(bytes, code, systemCode);
}

void Device::raiseWriteReport(const std::vector<Byte>& bytes, ErrorCode code, unsigned int systemCode) {
    if (!active_) return;
    Producer<IDevice::WriteReport>::produce(
        [bytes, code, systemCode](IDevice::WriteReport* s) { s->onWriteReport(bytes, code, systemCode); },
        "Device::Report::onWriteReport");
}

bool Device::on_subscribe(IDevice::Connect*) {
    return start_connecting();
}

bool Device::on_subscribe(IDevice::WriteReport*) {
    return Subscriber<IHardwareDevice::Write>::subscribe(hardware_, Delivery::Immediate);
}

int Device::random(int low, int high) {
    return low + (std::rand() % (high - low + 1));
}

void Device::abandon() {
    abandoned_ = true;
    {
        std::lock_guard<std::mutex> guard(commandLock_);
        replyReceived_ = true;
    }
    replySignal_.notify_all();
}

}  // namespace devio

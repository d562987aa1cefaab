#include "OmniraBus.h"

#include "KRN10Command.h"
#include "OmniraDevice.h"
#include "ReceiverTable.h"

namespace devio {

OmniraBus::OmniraBus(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> channel,
                     int protocol, int slotCount)
    : Device(std::move(manager), std::move(channel)),
      slots_(static_cast<std::size_t>(std::max(slotCount, 0))),
      activity_(static_cast<std::size_t>(std::max(slotCount, 0)), B(0)),
      slotCount_(static_cast<unsigned>(std::max(slotCount, 0))),
      protocol_(protocol) {}

OmniraBus::~OmniraBus() {
    // The handlers read the slot table: nothing may call in once it goes.
    end_subscriptions();
    Subscriber<IReceiver::RegisterZeroOverwritten>::unsubscribe_all();
}

std::shared_ptr<OmniraBus> OmniraBus::CreateOmniraBus(std::shared_ptr<IDeviceManager> manager,
                                                      std::shared_ptr<IHardwareDevice> channel, int protocol,
                                                      int slotCount) {
    return std::make_shared<OmniraBus>(std::move(manager), std::move(channel), protocol, slotCount);
}

std::shared_ptr<OmniraBus> OmniraBus::self() {
    return std::static_pointer_cast<OmniraBus>(shared_from_this());
}

std::shared_ptr<OmniraDevice> OmniraBus::slot_device(int slot) {
    std::lock_guard<std::mutex> lock(slotLock_);
    if (slot < 0 || slot >= static_cast<int>(slots_.size())) return nullptr;
    return slots_[static_cast<std::size_t>(slot)];
}

// ---- register operations ----

bool OmniraBus::short_register_bit_operation(Byte reg, Byte set0, Byte set1, Byte set2, Byte clear0,
                                             Byte clear1, Byte clear2) {
    std::vector<Byte> reply;
    if (!registerExchange({B(0x10), B(0xFF), B(0x81), reg, B(0), B(0), B(0)}, reply)) return false;
    const Byte set[3] = {set0, set1, set2};
    const Byte clear[3] = {clear0, clear1, clear2};
    Byte updated[3];
    bool same = true;
    for (int k = 0; k < 3; ++k) {
        updated[k] = B((U(reply[4 + k]) & ~U(clear[k])) | U(set[k]));
        same = same && updated[k] == reply[4 + k];
    }
    if (same) return true;
    std::vector<Byte> answer;
    return registerExchange({B(0x10), B(0xFF), B(0x80), reg, updated[0], updated[1], updated[2]}, answer);
}

void OmniraBus::enable_register_zero_monitoring() {
    if (registerZeroWatch_.exchange(true)) return;
    auto me = self();
    Subscriber<IReceiver::RegisterZeroOverwritten>::subscribe(
        std::shared_ptr<IReceiver>(me, static_cast<IReceiver*>(me.get())), Delivery::Queued, "");
}

bool OmniraBus::enable_receiver_notifications() {
    if (notificationsEnabled_) return true;
    enable_register_zero_monitoring();
    if (!short_register_bit_operation(B(0x00), B(0), B(0x01), B(0), B(0), B(0), B(0))) return false;
    notificationsEnabled_ = true;
    return true;
}

bool OmniraBus::set_software_present() {
    if (softwarePresent_) return true;
    enable_register_zero_monitoring();
    softwarePresent_ = true;
    return short_register_bit_operation(B(0x00), B(0), B(0x08), B(0), B(0), B(0), B(0));
}

void OmniraBus::onRegisterZeroOverwritten() {
    const auto keep = weak_from_this().lock();
    if (!keep) return;
    short_register_bit_operation(B(0x00), B(0), B(softwarePresent_ ? 0x09 : 0x01), B(0), B(0), B(0), B(0));
}

bool OmniraBus::shutdown() {
    if (!softwarePresent_) return true;
    bool ok;
    try {
        ok = short_register_bit_operation(B(0x00), B(0), B(0), B(0), B(0), B(0x08), B(0));
    } catch (...) {
        set_error(ERR_GENERAL);
        ok = false;
    }
    softwarePresent_ = false;
    return ok;
}

bool OmniraBus::set_config_pending(unsigned slot) {
    std::vector<Byte> reply;
    if (!registerExchange(bytes({0x10, 0xFF, 0x81, 0x03, 0, 0, 0}), reply)) return false;
    const unsigned bit = slot < 8 ? (1u << slot) : 0u;
    std::vector<Byte> answer;
    return registerExchange({B(0x10), B(0xFF), B(0x80), B(0x03), B(U(reply[4]) | bit), reply[5], reply[6]},
                            answer);
}

std::string OmniraBus::devname(int slot) {
    std::string name;
    if (!KRN10Command().read_receiver_paired_device_name(this, slot, &name)) return {};
    return name;
}

bool OmniraBus::want_writes() {
    return Subscriber<IHardwareDevice::Write>::subscribe(hardware(), Delivery::Immediate, "");
}

// ---- receiver interface ----

std::vector<std::shared_ptr<IDevice>> OmniraBus::paired_devices() {
    auto m = manager().lock();
    if (!m) return {};
    return m->devices_on_bus(shared_from_this());
}

bool OmniraBus::get_activity() {
    std::vector<Byte> reply;
    if (!sendSynchronousCommand(bytes({0x10, 0xFF, 0x83, 0xB3, 0, 0, 0}), reply, Cached::No, {}))
        return false;
    if (reply.size() >= 10)
        for (std::size_t i = 0; i < 6 && i < activity_.size(); ++i) activity_[i] = reply[4 + i];
    for (int i = 0; i < static_cast<int>(slotCount_); ++i)
        if (auto d = slot_device(i))
            d->set_activity(static_cast<int>(U(activity_[static_cast<std::size_t>(i)])));
    return true;
}

bool OmniraBus::pairing_method() {
    const ReceiverInfo* info = find_receiver(static_cast<unsigned>(pid()));
    return info && info->slots == 2 && (info->protocol == 0x04 || info->protocol == 0x0A);
}

// One register command, never from the cache; a reply shorter than a short report is an error.
bool OmniraBus::registerExchange(const std::vector<Byte>& command, std::vector<Byte>& reply) {
    if (!sendSynchronousCommand(command, reply, Cached::No, {})) return false;
    if (reply.size() <= 6) {
        set_error(ERR_SHORT_REPLY);
        return false;
    }
    return true;
}

bool OmniraBus::simpleRegisterWrite(std::vector<Byte> command) {
    std::vector<Byte> reply;
    return registerExchange(command, reply);
}

bool OmniraBus::open_lock() {
    return simpleRegisterWrite(bytes({0x10, 0xFF, 0x80, 0xB2, 0x01, 0, 0}));
}
bool OmniraBus::close_lock() {
    return simpleRegisterWrite(bytes({0x10, 0xFF, 0x80, 0xB2, 0x02, 0, 0}));
}
bool OmniraBus::unpair(int index) {
    return simpleRegisterWrite(
        {B(0x10), B(0xFF), B(0x80), B(0xB2), B(0x03), B(static_cast<unsigned>(index)), B(0)});
}

// ---- bus side: enumeration, notifications, routing ----

bool OmniraBus::on_subscribe(IHardwareBus::PlugUnplug*) {
    if (!is_host_active()) return true;
    if (notificationsEnabled_) return true;
    return enable_receiver_notifications();
}

std::vector<std::shared_ptr<IHardwareDevice>> OmniraBus::devices() {
    return internal_devices();
}

std::vector<std::shared_ptr<IHardwareDevice>> OmniraBus::internal_devices() {
    if (!is_host_active()) return {};
    if (!notificationsEnabled_ && !enable_receiver_notifications()) return {};
    KRN10Command krn;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int expected = 0, second = 0;
        if (!krn.read_receiver_connection_state(this, &expected, &second)) return {};
        expectedCount_ = expected;
        {
            std::lock_guard<std::mutex> lock(arrivalLock_);
            arrivalCounts_.clear();
        }
        enumerating_ = true;
        const bool announced = krn.set_receiver_connection_state(this, true);
        // A failed re-announce ends the counting too: later arrivals are then spontaneous.
        enumerating_ = false;
        if (!announced) return {};
        std::size_t counted;
        {
            std::lock_guard<std::mutex> lock(arrivalLock_);
            counted = arrivalCounts_.size();
        }
        if (static_cast<int>(counted) == expectedCount_) break;
        if (auto m = manager().lock()) {
            set_error(ERR_ARRIVAL_MISMATCH, 0, errtext::ARRIVAL_MISMATCH);
            m->report_unreported_error("OmniraBus");
        }
        if (attempt == 0) {
            notificationsEnabled_ = false;
            ErrorRecordSaver keep;  // the mismatch stands whatever the re-enable leaves
            enable_receiver_notifications();
        }
    }
    std::vector<std::shared_ptr<IHardwareDevice>> list;
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        for (auto& d : slots_)
            if (d) list.push_back(d);
    }
    if (list.empty()) clear_error();
    return list;
}

std::vector<std::shared_ptr<OmniraDevice>> OmniraBus::internal_paired_devices() {
    std::vector<std::shared_ptr<OmniraDevice>> list;
    for (int i = 0; i < static_cast<int>(slotCount_); ++i)
        if (auto d = slot_device(i)) list.push_back(d);
    return list;
}

bool OmniraBus::pairedDevicePredicate(const std::shared_ptr<OmniraDevice>& a,
                                      const std::shared_ptr<OmniraDevice>& b) {
    return a->pid() == b->pid();
}

void OmniraBus::perform_arrival(std::shared_ptr<OmniraBus> me, int slot, int pid, bool connected,
                                bool counting) {
    auto existing = slot_device(slot);
    bool made = false;
    if (existing && static_cast<int>(existing->pid()) != pid) {
        perform_disconnect(slot);
        perform_removal(me, slot);
        existing.reset();
    }
    if (!existing) {
        auto device = std::make_shared<OmniraDevice>(me, slot, pid, connected);
        std::lock_guard<std::mutex> lock(slotLock_);
        slots_[static_cast<std::size_t>(slot)] = device;
        made = true;
    }
    if (connected)
        perform_connect(slot);
    else
        perform_disconnect(slot);
    // The connection register counts only devices whose link is up, so only those are counted
    // against it; a paired remote that is switched off is still announced and kept.
    if (counting && connected) {
        std::lock_guard<std::mutex> lock(arrivalLock_);
        ++arrivalCounts_[slot];
    }
    if (made && !counting) {
        std::shared_ptr<IHardwareDevice> d = slot_device(slot);
        Producer<IHardwareBus::PlugUnplug>::produce([d](IHardwareBus::PlugUnplug* s) { s->onPlug(d); },
                                                    "OmniraBus::PlugUnplug::onPlug");
    }
}

void OmniraBus::perform_removal(std::shared_ptr<OmniraBus> me, int slot) {
    std::shared_ptr<IHardwareDevice> placeholder = std::make_shared<OmniraDevice>(me, slot, 0, false);
    Producer<IHardwareBus::PlugUnplug>::produce(
        [placeholder](IHardwareBus::PlugUnplug* s) { s->onUnplug(placeholder); },
        "OmniraBus::PlugUnplug::onUnplug");
    std::lock_guard<std::mutex> lock(slotLock_);
    slots_[static_cast<std::size_t>(slot)].reset();
}

void OmniraBus::perform_connect(int slot) {
    if (auto d = slot_device(slot)) d->processConnect();
}

void OmniraBus::perform_disconnect(int slot) {
    if (auto d = slot_device(slot)) d->processDisconnect();
}

void OmniraBus::onRead(std::vector<Byte> report, bool forceIndex, unsigned int a, unsigned int b) {
    // Arrivals and removals below raise events whose handlers may drop the host's last reference.
    const auto keep = weak_from_this().lock();
    if (!keep) return;
    if (report.size() > 6) {
        const unsigned index = U(report[1]);
        const unsigned code = U(report[2]);
        const bool inRange = index >= 1 && index <= slotCount_;
        if (code == 0x41 && static_cast<int>(U(report[3])) == protocol_ && inRange)
            perform_arrival(self(), static_cast<int>(index) - 1,
                            static_cast<int>(U(report[6]) * 256 + U(report[5])), (U(report[4]) & 0x40) == 0,
                            enumerating_.load());
        if (code == 0x40 && U(report[3]) == 0x02 && inRange)
            perform_removal(self(), static_cast<int>(index) - 1);
        if (code == 0x4A) {
            std::shared_ptr<IDevice> me = shared_from_this();
            auto state = static_cast<IReceiver::LockingChange::State>(U(report[3]));
            auto error = static_cast<IReceiver::LockingChange::ErrorType>(U(report[4]));
            Producer<IReceiver::LockingChange>::produce(
                [me, state, error](IReceiver::LockingChange* s) { s->onLockingChange(me, state, error); },
                "IReceiver::LockingChange::onLockingChange");
        }
        if (index == 0xFF && code == 0x80 && U(report[3]) == 0x00)
            Producer<IReceiver::RegisterZeroOverwritten>::produce(
                [](IReceiver::RegisterZeroOverwritten* s) { s->onRegisterZeroOverwritten(); },
                "IReceiver::RegisterZeroOverwritten::onRegisterZeroOverwritten");
        if (index != 0 && index != 0xFF && code != 0x40 && code != 0x41 && index <= slotCount_) {
            if (auto d = slot_device(static_cast<int>(index) - 1)) {
                d->processRead(report, a, b);
                if (!d->connected() && code != 0x8F) perform_connect(static_cast<int>(index) - 1);
            }
        }
    }
    Device::onRead(std::move(report), forceIndex, a, b);
}

void OmniraBus::onWrite(std::vector<Byte> report, ErrorCode code, unsigned int systemCode) {
    const auto keep = weak_from_this().lock();
    if (!keep) return;
    if (report.size() >= 7) {
        const unsigned index = U(report[1]);
        if (index != 0 && index != 0xFF && index <= slotCount_)
            if (auto d = slot_device(static_cast<int>(index) - 1)) d->processWrite(report, code, systemCode);
    }
    Device::onWrite(std::move(report), code, systemCode);
}

void OmniraBus::onActiveChanged(bool active) {
    const bool wasActive = is_host_active();
    Device::onActiveChanged(active);
    if (wasActive || !active) return;
    std::vector<std::shared_ptr<OmniraDevice>> saved;
    {
        std::lock_guard<std::mutex> lock(slotLock_);
        saved = slots_;
    }
    auto before = internal_paired_devices();
    for (std::size_t i = 0; i < slotCount_; ++i) {
        std::lock_guard<std::mutex> lock(slotLock_);
        slots_[i].reset();
    }
    internal_devices();
    auto after = internal_paired_devices();
    bool same = before.size() == after.size();
    for (std::size_t i = 0; same && i < before.size(); ++i) same = pairedDevicePredicate(before[i], after[i]);
    if (same) {
        std::lock_guard<std::mutex> lock(slotLock_);
        slots_ = saved;
        return;
    }
    for (auto& d : before) {
        std::shared_ptr<IHardwareDevice> h = d;
        Producer<IHardwareBus::PlugUnplug>::produce([h](IHardwareBus::PlugUnplug* s) { s->onUnplug(h); },
                                                    "OmniraBus::PlugUnplug::onUnplug");
    }
    for (auto& d : after) {
        std::shared_ptr<IHardwareDevice> h = d;
        Producer<IHardwareBus::PlugUnplug>::produce([h](IHardwareBus::PlugUnplug* s) { s->onPlug(h); },
                                                    "OmniraBus::PlugUnplug::onPlug");
    }
}

}  // namespace devio

#include "platform/hid/HIDSystem.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace platform::hid {

namespace {

// Object numbers of this registry: far from those of HID devices.
constexpr io_object_t kMasterPort = 0x7E000001;
constexpr io_object_t kHIDSystemService = 0x7E000002;
constexpr io_object_t kFirstIterator = 0x7E100000;

struct HIDSystemState {
    std::mutex mutex;
    std::optional<Clock::time_point> lastActivity;
    hidsystem::IdleTimeForm form = hidsystem::IdleTimeForm::Data;
    hidsystem::Failure failure = hidsystem::Failure::None;
    std::set<io_object_t> iterators;       // live iterators that still have the service to hand out
    std::set<io_object_t> emptyIterators;  // live iterators at their end
    io_object_t nextIterator = kFirstIterator;
};

HIDSystemState& hidSystemState() {
    static HIDSystemState s;
    return s;
}

}  // namespace

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
    auto& s = hidSystemState();
    std::lock_guard lock(s.mutex);
    if (!masterPort) return kIOReturnBadArgument;
    if (s.failure == hidsystem::Failure::MasterPort) return kIOReturnError;
    *masterPort = kMasterPort;
    return KERN_SUCCESS;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, const char* serviceClass,
                                           io_iterator_t* existing) {
    auto& s = hidSystemState();
    std::lock_guard lock(s.mutex);
    if (!existing || !serviceClass || masterPort != kMasterPort) return kIOReturnBadArgument;
    if (s.failure == hidsystem::Failure::NoMatchingServices ||
        std::strcmp(serviceClass, kIOHIDSystemClass) != 0)
        return kIOReturnNoDevice;
    const io_object_t it = s.nextIterator++;
    if (s.failure == hidsystem::Failure::EmptyIterator)
        s.emptyIterators.insert(it);
    else
        s.iterators.insert(it);
    *existing = it;
    return KERN_SUCCESS;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
    auto& s = hidSystemState();
    std::lock_guard lock(s.mutex);
    if (!s.iterators.erase(iterator)) return 0;
    s.emptyIterators.insert(iterator);
    return kHIDSystemService;
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, Value* properties) {
    const std::uint64_t idle = hidsystem::idleNanoseconds();
    auto& s = hidSystemState();
    std::lock_guard lock(s.mutex);
    if (!properties || entry != kHIDSystemService) return kIOReturnBadArgument;
    if (s.failure == hidsystem::Failure::Properties) return kIOReturnError;
    Value::Dictionary d;
    switch (s.form) {
        case hidsystem::IdleTimeForm::Data: {
            // Host byte order, as the system stores the 64-bit value.
            Value::Data bytes(sizeof idle);
            std::memcpy(bytes.data(), &idle, sizeof idle);
            d[kIOHIDIdleTimeKey] = Value(bytes);
            break;
        }
        case hidsystem::IdleTimeForm::Number:
            d[kIOHIDIdleTimeKey] = Value(static_cast<long long>(idle));
            break;
        case hidsystem::IdleTimeForm::Text:
            d[kIOHIDIdleTimeKey] = Value(std::string("idle"));
            break;
        case hidsystem::IdleTimeForm::Missing:
            break;
    }
    *properties = Value(d);
    return KERN_SUCCESS;
}

kern_return_t IOObjectRelease(io_object_t object) {
    auto& s = hidSystemState();
    std::lock_guard lock(s.mutex);
    s.iterators.erase(object);
    s.emptyIterators.erase(object);
    return KERN_SUCCESS;
}

namespace hidsystem {

void noteUserActivity() {
    setIdleTime(Clock::duration::zero());
}

void setIdleTime(Clock::duration idle) {
    auto clock = clockPtr();
    auto& s = hidSystemState();
    std::lock_guard lock(s.mutex);
    s.lastActivity = clock->now() - idle;
}

std::uint64_t idleNanoseconds() {
    auto clock = clockPtr();
    const auto now = clock->now();
    auto& s = hidSystemState();
    std::lock_guard lock(s.mutex);
    // Without any input yet, idle since the clock's start.
    const auto since = s.lastActivity.value_or(Clock::time_point{});
    if (now <= since) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - since).count());
}

void setIdleTimeForm(IdleTimeForm form) {
    auto& s = hidSystemState();
    std::lock_guard lock(s.mutex);
    s.form = form;
}

void setFailure(Failure failure) {
    auto& s = hidSystemState();
    std::lock_guard lock(s.mutex);
    s.failure = failure;
}

void resetForTesting() {
    auto& s = hidSystemState();
    std::lock_guard lock(s.mutex);
    s.lastActivity.reset();
    s.form = IdleTimeForm::Data;
    s.failure = Failure::None;
    s.iterators.clear();
    s.emptyIterators.clear();
}

}  // namespace hidsystem

}  // namespace platform::hid

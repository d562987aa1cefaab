#include "Devices/IdleTime.h"

#include <cstdio>
#include <cstring>

namespace hid = platform::hid;

IdleTime::IdleTime() {
    if (hid::IOMasterPort(hid::MACH_PORT_NULL, &masterPort_) != hid::KERN_SUCCESS)
        throw IdleTimeException("IdleTimeIOKitError", "Error communicating with IOKit");
    if (hid::IOServiceGetMatchingServices(masterPort_, hid::kIOHIDSystemClass, &iter_) != hid::KERN_SUCCESS)
        throw IdleTimeException("IdleTimeIOHIDError", "Error accessing IOHIDSystem");
    service_ = hid::IOIteratorNext(iter_);
    if (!service_) {
        hid::IOObjectRelease(iter_);
        throw IdleTimeException("IdleTimeIteratorError", "Invalid iterator");
    }
}

IdleTime::~IdleTime() {
    hid::IOObjectRelease(service_);
    hid::IOObjectRelease(iter_);
}

std::uint64_t IdleTime::timeIdle() const {
    platform::Value properties;
    if (hid::IORegistryEntryCreateCFProperties(service_, &properties) != hid::KERN_SUCCESS ||
        !properties.isDictionary())
        throw IdleTimeException("IdleTimeSystemPropError", "Cannot get system properties");
    const platform::Value* idle = properties.find(hid::kIOHIDIdleTimeKey);
    if (!idle) throw IdleTimeException("IdleTimeSystemTimeError", "Cannot get system idle time");
    if (idle->isData() && idle->data().size() == sizeof(std::uint64_t)) {
        std::uint64_t ns = 0;
        std::memcpy(&ns, idle->data().data(), sizeof ns);
        return ns;
    }
    if (idle->isInteger()) return static_cast<std::uint64_t>(idle->integerValue());
    char reason[64];
    std::snprintf(reason, sizeof reason, "Unsupported type: %d\n", static_cast<int>(idle->type()));
    throw IdleTimeException("IdleTimeTypeError", reason);
}

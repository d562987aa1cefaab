#pragma once

// The HID system's registry entry ("IOHIDSystem") and its idle time, shaped like the system's registry
// calls, with hooks that let tests drive the idle time on the platform clock and make each step fail.

#include <cstdint>

#include "platform/core/Clock.h"
#include "platform/core/Value.h"
#include "platform/hid/HID.h"

namespace platform::hid {

using mach_port_t = std::uint32_t;
using io_iterator_t = io_object_t;
inline constexpr mach_port_t MACH_PORT_NULL = 0;
inline constexpr const char* kIOHIDSystemClass = "IOHIDSystem";
inline constexpr const char* kIOHIDIdleTimeKey = "HIDIdleTime";

kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);
// An iterator over the registered services of a class; released with IOObjectRelease.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, const char* serviceClass,
                                           io_iterator_t* existing);
// The next service of the iterator (released with IOObjectRelease), 0 at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
// A copy of the entry's properties as a dictionary.
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, Value* properties);
kern_return_t IOObjectRelease(io_object_t object);

namespace hidsystem {
// The idle time is the platform clock's now minus the last user input.
void noteUserActivity();
void setIdleTime(Clock::duration idle);
std::uint64_t idleNanoseconds();

// How the entry carries "HIDIdleTime": 8-byte data (the default), a 64-bit number, a text, or not at all.
enum class IdleTimeForm { Data, Number, Text, Missing };
void setIdleTimeForm(IdleTimeForm form);

// Makes one step fail until cleared: no master port, no matching service, an empty iterator, no properties.
enum class Failure { None, MasterPort, NoMatchingServices, EmptyIterator, Properties };
void setFailure(Failure failure);

void resetForTesting();
}  // namespace hidsystem

}  // namespace platform::hid

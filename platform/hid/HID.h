#pragma once

// HID manager, HID device, registry and the few CoreFoundation-shaped calls the device library
// makes, over our own reference-counted objects. The calls keep the names and argument order of
// the system functions they stand for, so the transport code reads the same as on the real system;
// the devices behind them live in the virtual registry (VirtualHid.h).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/core/RunLoop.h"
#include "platform/core/Value.h"

namespace platform::hid {

using IOReturn = std::int32_t;
using kern_return_t = std::int32_t;
using IOOptionBits = std::uint32_t;
using CFIndex = long;
using CFTypeID = unsigned long;
using Boolean = bool;
using io_object_t = std::uint32_t;
using io_service_t = io_object_t;
using io_registry_entry_t = io_object_t;
using io_connect_t = io_object_t;
using natural_t = std::uint32_t;
using io_string_t = char[512];
using CFAllocatorRef = const void*;
using CFRunLoopRef = platform::RunLoop*;
using CFRunLoopSourceRef = platform::RunLoopSource*;
using CFStringRef = const char*;  // keys and run-loop modes only

inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CFStringRef kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";
inline constexpr CFStringRef kCFRunLoopCommonModes = "kCFRunLoopCommonModes";
inline constexpr const char* kIOServicePlane = "IOService";

constexpr IOReturn ioReturn(std::uint32_t code) {
    return static_cast<IOReturn>(code);
}
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr IOReturn kIOReturnError = ioReturn(0xE00002BC);
inline constexpr IOReturn kIOReturnNoDevice = ioReturn(0xE00002C0);
inline constexpr IOReturn kIOReturnExclusiveAccess = ioReturn(0xE00002C5);
inline constexpr IOReturn kIOReturnBadArgument = ioReturn(0xE00002C2);
inline constexpr IOReturn kIOReturnNotOpen = ioReturn(0xE00002CD);
inline constexpr IOReturn kIOReturnNotPermitted = ioReturn(0xE00002E2);
inline constexpr IOReturn kIOReturnAborted = ioReturn(0xE00002EB);
inline constexpr IOReturn kIOUSBPipeStalled = ioReturn(0xE000404F);

enum IOHIDReportType { kIOHIDReportTypeInput = 0, kIOHIDReportTypeOutput = 1, kIOHIDReportTypeFeature = 2 };

// Base of every object handed out here: a type id and a thread-safe reference count. A new
// object starts with one reference, owned by whoever created or copied it.
class Object {
  public:
    explicit Object(CFTypeID type) : type_(type) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    CFTypeID typeID() const { return type_; }
    void retain() const { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Takes a reference unless the last one is already gone (for registries that list objects
    // without owning them).
    bool retainIfAlive() const;
    // Drops one reference; the object is deleted with the last one.
    void release() const;
    CFIndex retainCount() const { return refs_.load(); }

  private:
    const CFTypeID type_;
    mutable std::atomic<CFIndex> refs_{1};
};

using CFTypeRef = const Object*;

// Opaque object kinds; their workings live with the virtual registry.
class HIDManager : public Object {
  protected:
    using Object::Object;
};
class HIDDevice : public Object {
  protected:
    using Object::Object;
};
class HIDSet : public Object {
  protected:
    using Object::Object;
};
class PropertyObject;
using IOHIDManagerRef = HIDManager*;
using IOHIDDeviceRef = HIDDevice*;
using CFSetRef = const HIDSet*;
using CFDictionaryRef = const PropertyObject*;
using CFMutableDictionaryRef = PropertyObject*;
using CFNumberRef = const PropertyObject*;
using CFArrayRef = const PropertyObject*;

using IOHIDDeviceCallback = void (*)(void* context, IOReturn result, void* sender, IOHIDDeviceRef device);
using IOHIDReportCallback = void (*)(void* context, IOReturn result, void* sender, IOHIDReportType type,
                                     std::uint32_t reportID, std::uint8_t* report, CFIndex reportLength);
using CFSetApplierFunction = void (*)(const void* value, void* context);

// A property value (number, string, array, dictionary ...) as an object.
class PropertyObject : public Object {
  public:
    explicit PropertyObject(Value v);
    const Value& value() const { return value_; }

  private:
    Value value_;
};

// Type ids.
CFTypeID IOHIDManagerGetTypeID();
CFTypeID IOHIDDeviceGetTypeID();
CFTypeID CFSetGetTypeID();
CFTypeID CFNullGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFStringGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFDateGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDictionaryGetTypeID();

// CoreFoundation-shaped basics.
CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
void CFSetApplyFunction(CFSetRef set, CFSetApplierFunction applier, void* context);
CFIndex CFSetGetCount(CFSetRef set);

// Value objects. Containers copy the values of their members, so the members can be released
// right after the container is made.
enum CFNumberType { kCFNumberSInt32Type = 3, kCFNumberSInt64Type = 4 };
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* valuePtr);
bool CFNumberGetValue(CFTypeRef number, CFNumberType type, void* valuePtr);
CFTypeRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text);
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const CFStringRef* keys, const CFTypeRef* values,
                                   CFIndex count);
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const CFTypeRef* values, CFIndex count);
// The value inside a property object; nullptr for any other object.
const Value* valueOf(CFTypeRef object);

// Run loops.
CFRunLoopRef CFRunLoopGetCurrent();
CFRunLoopRef CFRunLoopGetMain();
void CFRunLoopStop(CFRunLoopRef loop);
void CFRunLoopWakeUp(CFRunLoopRef loop);
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);

// HID manager.
IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef allocator, IOOptionBits options);
IOReturn IOHIDManagerClose(IOHIDManagerRef manager, IOOptionBits options);
CFSetRef IOHIDManagerCopyDevices(IOHIDManagerRef manager);
void IOHIDManagerSetDeviceMatching(IOHIDManagerRef manager, CFDictionaryRef matching);
void IOHIDManagerRegisterDeviceMatchingCallback(IOHIDManagerRef manager, IOHIDDeviceCallback callback,
                                                void* context);
void IOHIDManagerRegisterDeviceRemovalCallback(IOHIDManagerRef manager, IOHIDDeviceCallback callback,
                                               void* context);
void IOHIDManagerScheduleWithRunLoop(IOHIDManagerRef manager, CFRunLoopRef loop, CFStringRef mode);
void IOHIDManagerUnscheduleFromRunLoop(IOHIDManagerRef manager, CFRunLoopRef loop, CFStringRef mode);

// HID device and registry.
io_service_t IOHIDDeviceGetService(IOHIDDeviceRef device);
kern_return_t IORegistryEntryGetPath(io_registry_entry_t entry, const char* plane, io_string_t path);
void IOHIDDeviceScheduleWithRunLoop(IOHIDDeviceRef device, CFRunLoopRef loop, CFStringRef mode);
void IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef loop, CFStringRef mode);
IOReturn IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits options);
IOReturn IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits options);
IOReturn IOHIDDeviceSetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              const std::uint8_t* report, CFIndex reportLength);
CFTypeRef IOHIDDeviceGetProperty(IOHIDDeviceRef device, CFStringRef key);
void IOHIDDeviceRegisterInputReportCallback(IOHIDDeviceRef device, std::uint8_t* report, CFIndex reportLength,
                                            IOHIDReportCallback callback, void* context);

}  // namespace platform::hid

#include "MacOSAbstractionLayer.h"

#include <algorithm>
#include <cctype>

namespace devio {

bool hidinfo::sameTextIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<std::string> MacOSAbstractionLayer::stringProperty(hid::IOHIDDeviceRef device, const char* key) {
    if (!device) return std::nullopt;
    hid::CFTypeRef p = IOHIDDeviceGetProperty(device, key);
    if (!p || CFGetTypeID(p) != hid::CFStringGetTypeID()) return std::nullopt;
    return hid::valueOf(p)->string();
}

long MacOSAbstractionLayer::longProperty(hid::IOHIDDeviceRef device, const char* key, long defaultValue) {
    if (!device) return 0;
    hid::CFTypeRef p = IOHIDDeviceGetProperty(device, key);
    if (!p || CFGetTypeID(p) != hid::CFNumberGetTypeID()) return defaultValue;
    return static_cast<std::int32_t>(hid::valueOf(p)->integer());
}


std::atomic<IMacOSAbstractionLayer*> MacOSAbstractionLayer::g_pImpl{nullptr};

void MacOSAbstractionLayer::SetAbstractionLayerImpl(IMacOSAbstractionLayer* impl) {
    g_pImpl.store(impl);
}

IMacOSAbstractionLayer* MacOSAbstractionLayer::activeImpl() {
    IMacOSAbstractionLayer* impl = g_pImpl.load();
    if (!impl) {
        impl = &MacOSAbstractionLayerImpl::g_macOSImpl;
        g_pImpl.store(impl);
    }
    return impl;
}

hid::IOHIDManagerRef MacOSAbstractionLayer::IOHIDManagerCreate(hid::CFAllocatorRef allocator,
                                                               hid::IOOptionBits options) {
    return activeImpl()->IOHIDManagerCreate(allocator, options);
}

hid::IOReturn MacOSAbstractionLayer::IOHIDManagerClose(hid::IOHIDManagerRef manager,
                                                       hid::IOOptionBits options) {
    return activeImpl()->IOHIDManagerClose(manager, options);
}

hid::CFSetRef MacOSAbstractionLayer::IOHIDManagerCopyDevices(hid::IOHIDManagerRef manager) {
    return activeImpl()->IOHIDManagerCopyDevices(manager);
}

void MacOSAbstractionLayer::IOHIDManagerSetDeviceMatching(hid::IOHIDManagerRef manager,
                                                          hid::CFDictionaryRef matching) {
    activeImpl()->IOHIDManagerSetDeviceMatching(manager, matching);
}

void MacOSAbstractionLayer::IOHIDManagerRegisterDeviceMatchingCallback(hid::IOHIDManagerRef manager,
                                                                       hid::IOHIDDeviceCallback callback,
                                                                       void* context) {
    activeImpl()->IOHIDManagerRegisterDeviceMatchingCallback(manager, callback, context);
}

void MacOSAbstractionLayer::IOHIDManagerRegisterDeviceRemovalCallback(hid::IOHIDManagerRef manager,
                                                                      hid::IOHIDDeviceCallback callback,
                                                                      void* context) {
    activeImpl()->IOHIDManagerRegisterDeviceRemovalCallback(manager, callback, context);
}

void MacOSAbstractionLayer::IOHIDManagerScheduleWithRunLoop(hid::IOHIDManagerRef manager,
                                                            hid::CFRunLoopRef runLoop,
                                                            hid::CFStringRef runLoopMode) {
    activeImpl()->IOHIDManagerScheduleWithRunLoop(manager, runLoop, runLoopMode);
}

hid::io_service_t MacOSAbstractionLayer::IOHIDDeviceGetService(hid::IOHIDDeviceRef device) {
    return activeImpl()->IOHIDDeviceGetService(device);
}

hid::kern_return_t MacOSAbstractionLayer::IORegistryEntryGetPath(hid::io_registry_entry_t entry,
                                                                 const char* plane, hid::io_string_t path) {
    return activeImpl()->IORegistryEntryGetPath(entry, plane, path);
}

void MacOSAbstractionLayer::IOHIDDeviceScheduleWithRunLoop(hid::IOHIDDeviceRef device,
                                                           hid::CFRunLoopRef runLoop,
                                                           hid::CFStringRef runLoopMode) {
    activeImpl()->IOHIDDeviceScheduleWithRunLoop(device, runLoop, runLoopMode);
}

void MacOSAbstractionLayer::IOHIDDeviceUnscheduleFromRunLoop(hid::IOHIDDeviceRef device,
                                                             hid::CFRunLoopRef runLoop,
                                                             hid::CFStringRef runLoopMode) {
    activeImpl()->IOHIDDeviceUnscheduleFromRunLoop(device, runLoop, runLoopMode);
}

hid::IOReturn MacOSAbstractionLayer::IOHIDDeviceClose(hid::IOHIDDeviceRef device, hid::IOOptionBits options) {
    return activeImpl()->IOHIDDeviceClose(device, options);
}

hid::IOReturn MacOSAbstractionLayer::IOHIDDeviceSetReport(hid::IOHIDDeviceRef device,
                                                          hid::IOHIDReportType reportType,
                                                          hid::CFIndex reportID, const std::uint8_t* report,
                                                          hid::CFIndex reportLength) {
    return activeImpl()->IOHIDDeviceSetReport(device, reportType, reportID, report, reportLength);
}

hid::CFTypeRef MacOSAbstractionLayer::IOHIDDeviceGetProperty(hid::IOHIDDeviceRef device,
                                                             hid::CFStringRef key) {
    return activeImpl()->IOHIDDeviceGetProperty(device, key);
}

hid::IOReturn MacOSAbstractionLayer::IOHIDDeviceOpen(hid::IOHIDDeviceRef device, hid::IOOptionBits options) {
    return activeImpl()->IOHIDDeviceOpen(device, options);
}

void MacOSAbstractionLayer::IOHIDDeviceRegisterInputReportCallback(hid::IOHIDDeviceRef device,
                                                                   std::uint8_t* report,
                                                                   hid::CFIndex reportLength,
                                                                   hid::IOHIDReportCallback callback,
                                                                   void* context) {
    activeImpl()->IOHIDDeviceRegisterInputReportCallback(device, report, reportLength, callback, context);
}

void MacOSAbstractionLayer::CFSetApplyFunction(hid::CFSetRef theSet, hid::CFSetApplierFunction applier,
                                               void* context) {
    activeImpl()->CFSetApplyFunction(theSet, applier, context);
}

hid::CFTypeRef MacOSAbstractionLayer::CFRetain(hid::CFTypeRef cf) {
    return activeImpl()->CFRetain(cf);
}

hid::CFIndex MacOSAbstractionLayer::CFGetRetainCount(hid::CFTypeRef cf) {
    return activeImpl()->CFGetRetainCount(cf);
}

void MacOSAbstractionLayer::CFRelease(hid::CFTypeRef cf) {
    activeImpl()->CFRelease(cf);
}

void MacOSAbstractionLayer::CFRunLoopStop(hid::CFRunLoopRef rl) {
    activeImpl()->CFRunLoopStop(rl);
}

hid::CFTypeID MacOSAbstractionLayer::CFGetTypeID(hid::CFTypeRef cf) {
    return activeImpl()->CFGetTypeID(cf);
}

}  // namespace devio

MacOSAbstractionLayerImpl MacOSAbstractionLayerImpl::g_macOSImpl;

platform::hid::IOHIDManagerRef MacOSAbstractionLayerImpl::IOHIDManagerCreate(
    platform::hid::CFAllocatorRef allocator, platform::hid::IOOptionBits options) {
    return platform::hid::IOHIDManagerCreate(allocator, options);
}

platform::hid::IOReturn MacOSAbstractionLayerImpl::IOHIDManagerClose(platform::hid::IOHIDManagerRef manager,
                                                                     platform::hid::IOOptionBits options) {
    return platform::hid::IOHIDManagerClose(manager, options);
}

platform::hid::CFSetRef MacOSAbstractionLayerImpl::IOHIDManagerCopyDevices(
    platform::hid::IOHIDManagerRef manager) {
    return platform::hid::IOHIDManagerCopyDevices(manager);
}

void MacOSAbstractionLayerImpl::IOHIDManagerSetDeviceMatching(platform::hid::IOHIDManagerRef manager,
                                                              platform::hid::CFDictionaryRef matching) {
    platform::hid::IOHIDManagerSetDeviceMatching(manager, matching);
}

void MacOSAbstractionLayerImpl::IOHIDManagerRegisterDeviceMatchingCallback(
    platform::hid::IOHIDManagerRef manager, platform::hid::IOHIDDeviceCallback callback, void* context) {
    platform::hid::IOHIDManagerRegisterDeviceMatchingCallback(manager, callback, context);
}

void MacOSAbstractionLayerImpl::IOHIDManagerRegisterDeviceRemovalCallback(
    platform::hid::IOHIDManagerRef manager, platform::hid::IOHIDDeviceCallback callback, void* context) {
    platform::hid::IOHIDManagerRegisterDeviceRemovalCallback(manager, callback, context);
}

void MacOSAbstractionLayerImpl::IOHIDManagerScheduleWithRunLoop(platform::hid::IOHIDManagerRef manager,
                                                                platform::hid::CFRunLoopRef runLoop,
                                                                platform::hid::CFStringRef runLoopMode) {
    platform::hid::IOHIDManagerScheduleWithRunLoop(manager, runLoop, runLoopMode);
}

platform::hid::io_service_t MacOSAbstractionLayerImpl::IOHIDDeviceGetService(
    platform::hid::IOHIDDeviceRef device) {
    return platform::hid::IOHIDDeviceGetService(device);
}

platform::hid::kern_return_t MacOSAbstractionLayerImpl::IORegistryEntryGetPath(
    platform::hid::io_registry_entry_t entry, const char* plane, platform::hid::io_string_t path) {
    return platform::hid::IORegistryEntryGetPath(entry, plane, path);
}

void MacOSAbstractionLayerImpl::IOHIDDeviceScheduleWithRunLoop(platform::hid::IOHIDDeviceRef device,
                                                               platform::hid::CFRunLoopRef runLoop,
                                                               platform::hid::CFStringRef runLoopMode) {
    platform::hid::IOHIDDeviceScheduleWithRunLoop(device, runLoop, runLoopMode);
}

void MacOSAbstractionLayerImpl::IOHIDDeviceUnscheduleFromRunLoop(platform::hid::IOHIDDeviceRef device,
                                                                 platform::hid::CFRunLoopRef runLoop,
                                                                 platform::hid::CFStringRef runLoopMode) {
    platform::hid::IOHIDDeviceUnscheduleFromRunLoop(device, runLoop, runLoopMode);
}

platform::hid::IOReturn MacOSAbstractionLayerImpl::IOHIDDeviceClose(platform::hid::IOHIDDeviceRef device,
                                                                    platform::hid::IOOptionBits options) {
    return platform::hid::IOHIDDeviceClose(device, options);
}

platform::hid::IOReturn MacOSAbstractionLayerImpl::IOHIDDeviceSetReport(
    platform::hid::IOHIDDeviceRef device, platform::hid::IOHIDReportType reportType,
    platform::hid::CFIndex reportID, const std::uint8_t* report, platform::hid::CFIndex reportLength) {
    return platform::hid::IOHIDDeviceSetReport(device, reportType, reportID, report, reportLength);
}

platform::hid::CFTypeRef MacOSAbstractionLayerImpl::IOHIDDeviceGetProperty(
    platform::hid::IOHIDDeviceRef device, platform::hid::CFStringRef key) {
    return platform::hid::IOHIDDeviceGetProperty(device, key);
}

platform::hid::IOReturn MacOSAbstractionLayerImpl::IOHIDDeviceOpen(platform::hid::IOHIDDeviceRef device,
                                                                   platform::hid::IOOptionBits options) {
    return platform::hid::IOHIDDeviceOpen(device, options);
}

void MacOSAbstractionLayerImpl::IOHIDDeviceRegisterInputReportCallback(
    platform::hid::IOHIDDeviceRef device, std::uint8_t* report, platform::hid::CFIndex reportLength,
    platform::hid::IOHIDReportCallback callback, void* context) {
    platform::hid::IOHIDDeviceRegisterInputReportCallback(device, report, reportLength, callback, context);
}

void MacOSAbstractionLayerImpl::CFSetApplyFunction(platform::hid::CFSetRef theSet,
                                                   platform::hid::CFSetApplierFunction applier,
                                                   void* context) {
    platform::hid::CFSetApplyFunction(theSet, applier, context);
}

platform::hid::CFTypeRef MacOSAbstractionLayerImpl::CFRetain(platform::hid::CFTypeRef cf) {
    return platform::hid::CFRetain(cf);
}

platform::hid::CFIndex MacOSAbstractionLayerImpl::CFGetRetainCount(platform::hid::CFTypeRef cf) {
    return platform::hid::CFGetRetainCount(cf);
}

void MacOSAbstractionLayerImpl::CFRelease(platform::hid::CFTypeRef cf) {
    platform::hid::CFRelease(cf);
}

void MacOSAbstractionLayerImpl::CFRunLoopStop(platform::hid::CFRunLoopRef rl) {
    platform::hid::CFRunLoopStop(rl);
}

platform::hid::CFTypeID MacOSAbstractionLayerImpl::CFGetTypeID(platform::hid::CFTypeRef cf) {
    return platform::hid::CFGetTypeID(cf);
}

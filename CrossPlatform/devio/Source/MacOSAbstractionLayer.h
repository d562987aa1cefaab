#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/hid/HID.h"

namespace devio {

namespace hid = platform::hid;

// What the HID bus and the HID device read the maker's devices by.
namespace hidinfo {
// Usage pages of the device-usage pairs: the vendor page (usage 1/2/4: short/long/very long) and
// the page whose usage is a mask of report kinds.
inline constexpr std::int64_t kUsagePageVendor = 0xFF00;
inline constexpr std::int64_t kUsageVendorLong = 0x0002;
inline constexpr std::int64_t kUsagePageKinds = 0xFF43;
// The maker's classic Bluetooth product ids are 0xB000-0xBFFF (read when no "Transport" is known).
inline bool isMakerBluetoothPid(long pid) {
    return ((pid >> 12) & 0xF) == 0xB;
}
inline bool isBluetoothTransport(const std::string& transport) {
    return transport == "Bluetooth" || transport == "Bluetooth Low Energy";
}
// Bluetooth addresses compare without regard to case.
bool sameTextIgnoringCase(const std::string& a, const std::string& b);
}  // namespace hidinfo

// The system HID calls the HID bus and HID device make, as one replaceable layer: a test or
// another system installs its own implementation, and every bus and device of the process uses
// it. The operations keep the names, arguments and results of the system calls.
class IMacOSAbstractionLayer {
  public:
    virtual hid::IOHIDManagerRef IOHIDManagerCreate(hid::CFAllocatorRef allocator,
                                                    hid::IOOptionBits options) = 0;
    virtual hid::IOReturn IOHIDManagerClose(hid::IOHIDManagerRef manager, hid::IOOptionBits options) = 0;
    virtual hid::CFSetRef IOHIDManagerCopyDevices(hid::IOHIDManagerRef manager) = 0;
    virtual void IOHIDManagerSetDeviceMatching(hid::IOHIDManagerRef manager,
                                               hid::CFDictionaryRef matching) = 0;
    virtual void IOHIDManagerRegisterDeviceMatchingCallback(hid::IOHIDManagerRef manager,
                                                            hid::IOHIDDeviceCallback callback,
                                                            void* context) = 0;
    virtual void IOHIDManagerRegisterDeviceRemovalCallback(hid::IOHIDManagerRef manager,
                                                           hid::IOHIDDeviceCallback callback,
                                                           void* context) = 0;
    virtual void IOHIDManagerScheduleWithRunLoop(hid::IOHIDManagerRef manager, hid::CFRunLoopRef runLoop,
                                                 hid::CFStringRef runLoopMode) = 0;
    virtual hid::io_service_t IOHIDDeviceGetService(hid::IOHIDDeviceRef device) = 0;
    virtual hid::kern_return_t IORegistryEntryGetPath(hid::io_registry_entry_t entry, const char* plane,
                                                      hid::io_string_t path) = 0;
    virtual void IOHIDDeviceScheduleWithRunLoop(hid::IOHIDDeviceRef device, hid::CFRunLoopRef runLoop,
                                                hid::CFStringRef runLoopMode) = 0;
    virtual void IOHIDDeviceUnscheduleFromRunLoop(hid::IOHIDDeviceRef device, hid::CFRunLoopRef runLoop,
                                                  hid::CFStringRef runLoopMode) = 0;
    virtual hid::IOReturn IOHIDDeviceClose(hid::IOHIDDeviceRef device, hid::IOOptionBits options) = 0;
    virtual hid::IOReturn IOHIDDeviceSetReport(hid::IOHIDDeviceRef device, hid::IOHIDReportType reportType,
                                               hid::CFIndex reportID, const std::uint8_t* report,
                                               hid::CFIndex reportLength) = 0;
    virtual hid::CFTypeRef IOHIDDeviceGetProperty(hid::IOHIDDeviceRef device, hid::CFStringRef key) = 0;
    virtual hid::IOReturn IOHIDDeviceOpen(hid::IOHIDDeviceRef device, hid::IOOptionBits options) = 0;
    virtual void IOHIDDeviceRegisterInputReportCallback(hid::IOHIDDeviceRef device, std::uint8_t* report,
                                                        hid::CFIndex reportLength,
                                                        hid::IOHIDReportCallback callback, void* context) = 0;
    virtual void CFSetApplyFunction(hid::CFSetRef theSet, hid::CFSetApplierFunction applier,
                                    void* context) = 0;
    virtual hid::CFTypeRef CFRetain(hid::CFTypeRef cf) = 0;
    virtual hid::CFIndex CFGetRetainCount(hid::CFTypeRef cf) = 0;
    virtual void CFRelease(hid::CFTypeRef cf) = 0;
    virtual void CFRunLoopStop(hid::CFRunLoopRef rl) = 0;
    virtual hid::CFTypeID CFGetTypeID(hid::CFTypeRef cf) = 0;

  protected:
    ~IMacOSAbstractionLayer() = default;  // never deleted through this interface
};

// Forwards every operation to the active implementation; the HID bus and the HID device derive
// from it. The default implementation is installed by the first call.
class MacOSAbstractionLayer : public IMacOSAbstractionLayer {
  public:
    // Replaces the implementation for every bus and device of the process; null restores the
    // default at the next call. The caller keeps ownership; install it before the first bus.
    static void SetAbstractionLayerImpl(IMacOSAbstractionLayer* impl);

    hid::IOHIDManagerRef IOHIDManagerCreate(hid::CFAllocatorRef allocator,
                                            hid::IOOptionBits options) override;
    hid::IOReturn IOHIDManagerClose(hid::IOHIDManagerRef manager, hid::IOOptionBits options) override;
    hid::CFSetRef IOHIDManagerCopyDevices(hid::IOHIDManagerRef manager) override;
    void IOHIDManagerSetDeviceMatching(hid::IOHIDManagerRef manager, hid::CFDictionaryRef matching) override;
    void IOHIDManagerRegisterDeviceMatchingCallback(hid::IOHIDManagerRef manager,
                                                    hid::IOHIDDeviceCallback callback,
                                                    void* context) override;
    void IOHIDManagerRegisterDeviceRemovalCallback(hid::IOHIDManagerRef manager,
                                                   hid::IOHIDDeviceCallback callback, void* context) override;
    void IOHIDManagerScheduleWithRunLoop(hid::IOHIDManagerRef manager, hid::CFRunLoopRef runLoop,
                                         hid::CFStringRef runLoopMode) override;
    hid::io_service_t IOHIDDeviceGetService(hid::IOHIDDeviceRef device) override;
    hid::kern_return_t IORegistryEntryGetPath(hid::io_registry_entry_t entry, const char* plane,
                                              hid::io_string_t path) override;
    void IOHIDDeviceScheduleWithRunLoop(hid::IOHIDDeviceRef device, hid::CFRunLoopRef runLoop,
                                        hid::CFStringRef runLoopMode) override;
    void IOHIDDeviceUnscheduleFromRunLoop(hid::IOHIDDeviceRef device, hid::CFRunLoopRef runLoop,
                                          hid::CFStringRef runLoopMode) override;
    hid::IOReturn IOHIDDeviceClose(hid::IOHIDDeviceRef device, hid::IOOptionBits options) override;
    hid::IOReturn IOHIDDeviceSetReport(hid::IOHIDDeviceRef device, hid::IOHIDReportType reportType,
                                       hid::CFIndex reportID, const std::uint8_t* report,
                                       hid::CFIndex reportLength) override;
    hid::CFTypeRef IOHIDDeviceGetProperty(hid::IOHIDDeviceRef device, hid::CFStringRef key) override;
    hid::IOReturn IOHIDDeviceOpen(hid::IOHIDDeviceRef device, hid::IOOptionBits options) override;
    void IOHIDDeviceRegisterInputReportCallback(hid::IOHIDDeviceRef device, std::uint8_t* report,
                                                hid::CFIndex reportLength, hid::IOHIDReportCallback callback,
                                                void* context) override;
    void CFSetApplyFunction(hid::CFSetRef theSet, hid::CFSetApplierFunction applier, void* context) override;
    hid::CFTypeRef CFRetain(hid::CFTypeRef cf) override;
    hid::CFIndex CFGetRetainCount(hid::CFTypeRef cf) override;
    void CFRelease(hid::CFTypeRef cf) override;
    void CFRunLoopStop(hid::CFRunLoopRef rl) override;
    hid::CFTypeID CFGetTypeID(hid::CFTypeRef cf) override;

    // The implementation in use (installing the default when none is), for diagnostics.
    static IMacOSAbstractionLayer* activeImpl();

    // Typed property reads of a HID handle through the seam: a text, or a number read as 32 bits;
    // nothing (or the default) when absent or of another type.
    std::optional<std::string> stringProperty(hid::IOHIDDeviceRef device, const char* key);
    long longProperty(hid::IOHIDDeviceRef device, const char* key, long defaultValue);

  protected:
    ~MacOSAbstractionLayer() = default;

  private:
    // Atomic only so that reader threads may read it while the main thread installs the default.
    static std::atomic<IMacOSAbstractionLayer*> g_pImpl;
};

}  // namespace devio

// The default implementation: each operation calls the platform function of the same name.
class MacOSAbstractionLayerImpl final : public devio::IMacOSAbstractionLayer {
  public:
    static MacOSAbstractionLayerImpl g_macOSImpl;

    platform::hid::IOHIDManagerRef IOHIDManagerCreate(platform::hid::CFAllocatorRef allocator,
                                                      platform::hid::IOOptionBits options) override;
    platform::hid::IOReturn IOHIDManagerClose(platform::hid::IOHIDManagerRef manager,
                                              platform::hid::IOOptionBits options) override;
    platform::hid::CFSetRef IOHIDManagerCopyDevices(platform::hid::IOHIDManagerRef manager) override;
    void IOHIDManagerSetDeviceMatching(platform::hid::IOHIDManagerRef manager,
                                       platform::hid::CFDictionaryRef matching) override;
    void IOHIDManagerRegisterDeviceMatchingCallback(platform::hid::IOHIDManagerRef manager,
                                                    platform::hid::IOHIDDeviceCallback callback,
                                                    void* context) override;
    void IOHIDManagerRegisterDeviceRemovalCallback(platform::hid::IOHIDManagerRef manager,
                                                   platform::hid::IOHIDDeviceCallback callback,
                                                   void* context) override;
    void IOHIDManagerScheduleWithRunLoop(platform::hid::IOHIDManagerRef manager,
                                         platform::hid::CFRunLoopRef runLoop,
                                         platform::hid::CFStringRef runLoopMode) override;
    platform::hid::io_service_t IOHIDDeviceGetService(platform::hid::IOHIDDeviceRef device) override;
    platform::hid::kern_return_t IORegistryEntryGetPath(platform::hid::io_registry_entry_t entry,
                                                        const char* plane,
                                                        platform::hid::io_string_t path) override;
    void IOHIDDeviceScheduleWithRunLoop(platform::hid::IOHIDDeviceRef device,
                                        platform::hid::CFRunLoopRef runLoop,
                                        platform::hid::CFStringRef runLoopMode) override;
    void IOHIDDeviceUnscheduleFromRunLoop(platform::hid::IOHIDDeviceRef device,
                                          platform::hid::CFRunLoopRef runLoop,
                                          platform::hid::CFStringRef runLoopMode) override;
    platform::hid::IOReturn IOHIDDeviceClose(platform::hid::IOHIDDeviceRef device,
                                             platform::hid::IOOptionBits options) override;
    platform::hid::IOReturn IOHIDDeviceSetReport(platform::hid::IOHIDDeviceRef device,
                                                 platform::hid::IOHIDReportType reportType,
                                                 platform::hid::CFIndex reportID, const std::uint8_t* report,
                                                 platform::hid::CFIndex reportLength) override;
    platform::hid::CFTypeRef IOHIDDeviceGetProperty(platform::hid::IOHIDDeviceRef device,
                                                    platform::hid::CFStringRef key) override;
    platform::hid::IOReturn IOHIDDeviceOpen(platform::hid::IOHIDDeviceRef device,
                                            platform::hid::IOOptionBits options) override;
    void IOHIDDeviceRegisterInputReportCallback(platform::hid::IOHIDDeviceRef device, std::uint8_t* report,
                                                platform::hid::CFIndex reportLength,
                                                platform::hid::IOHIDReportCallback callback,
                                                void* context) override;
    void CFSetApplyFunction(platform::hid::CFSetRef theSet, platform::hid::CFSetApplierFunction applier,
                            void* context) override;
    platform::hid::CFTypeRef CFRetain(platform::hid::CFTypeRef cf) override;
    platform::hid::CFIndex CFGetRetainCount(platform::hid::CFTypeRef cf) override;
    void CFRelease(platform::hid::CFTypeRef cf) override;
    void CFRunLoopStop(platform::hid::CFRunLoopRef rl) override;
    platform::hid::CFTypeID CFGetTypeID(platform::hid::CFTypeRef cf) override;
};

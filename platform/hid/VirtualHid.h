#pragma once

// The virtual HID registry behind the HID calls: tests and simulated devices plug devices in and
// out, push input reports and script what writes return.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Value.h"
#include "platform/hid/HID.h"

namespace platform::hid {

// The device side of a virtual HID device: receives what the host sends with SetReport.
// Called on the writing thread; a model answers later through VirtualHidDevice::pushInputReport
// (reports are always delivered on the device's scheduled loop, never inside the write).
class DeviceBackend {
  public:
    virtual ~DeviceBackend() = default;
    // One output report as the host framed it, report id in byte 0.
    virtual void onOutputReport(const std::vector<std::uint8_t>& report) = 0;
};

// Properties of a device as its HID interface would publish them.
struct HidDeviceDescription {
    std::int64_t vendorId = 0;
    std::int64_t productId = 0;
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> usagePairs;  // page, usage
    std::string serialNumber;
    std::string product;
    std::optional<std::string> transport;
    std::optional<std::string> deviceAddress;
    std::optional<std::uint32_t> locationId;
    std::int64_t maxInputReportSize = 64;
    std::string registryPath;  // made up from the product when empty

    Value::Dictionary properties() const;
};

// Handle on one plugged device (the registry keeps the device while it is plugged).
class VirtualHidDevice {
  public:
    VirtualHidDevice(IOHIDDeviceRef device, std::string path);
    ~VirtualHidDevice();
    VirtualHidDevice(const VirtualHidDevice&) = delete;
    VirtualHidDevice& operator=(const VirtualHidDevice&) = delete;

    IOHIDDeviceRef ref() const { return device_; }
    const std::string& registryPath() const { return path_; }

    // Queues an input report (report id in byte 0) for the device's input callback on the loop
    // the device is scheduled on. Dropped while the device is unplugged, closed, unscheduled or
    // has no callback, as the system would. Safe from any thread.
    void pushInputReport(std::vector<std::uint8_t> report);
    // Removal: managers scheduled on a loop get their removal callback there.
    void unplug();
    bool plugged() const;

    // The next writes answer these codes in order (success afterwards); a failed write does
    // not reach the backend.
    void scriptWriteResults(std::vector<IOReturn> codes);
    // What IOHIDDeviceOpen answers (the device opens in any case).
    void setOpenResult(IOReturn code);
    void setBackend(std::weak_ptr<DeviceBackend> backend);

    // Inspection.
    // The latest reports that were accepted (a device a run drives for hours sends without end), and
    // how many were accepted in all.
    static constexpr std::size_t kOutputReportWindow = 1024;
    std::vector<std::vector<std::uint8_t>> outputReports() const;
    std::uint64_t outputReportCount() const;
    int openCount() const;
    std::size_t scheduledLoopCount() const;
    bool hasInputCallback() const;

  private:
    IOHIDDeviceRef device_;
    std::string path_;
};

// Plugs a device in: every HID manager whose matching it passes gets its matching callback on
// the loop the manager is scheduled on.
std::shared_ptr<VirtualHidDevice> plugDevice(const HidDeviceDescription& description,
                                             std::weak_ptr<DeviceBackend> backend = {});
std::shared_ptr<VirtualHidDevice> plugDevice(Value::Dictionary properties, std::string registryPath,
                                             std::weak_ptr<DeviceBackend> backend = {});
// Devices currently plugged, in plug order.
std::vector<std::shared_ptr<VirtualHidDevice>> pluggedDevices();
// Unplugs everything without removal callbacks and forgets managers' pending work (tests).
void resetRegistryForTesting();
// Live HID managers and devices (leak checks in tests).
std::size_t liveManagerCount();
std::size_t liveDeviceCount();

// Matching as the HID manager applies it: every key of the dictionary must equal the device's
// property, except "DeviceUsagePairs", where one of the dictionary's pairs must match one of the
// device's (a pair without "DeviceUsage" matches every usage of its page).
bool deviceMatches(const Value::Dictionary& deviceProperties, const Value& matching);

}  // namespace platform::hid

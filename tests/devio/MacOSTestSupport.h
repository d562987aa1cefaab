#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DevioTestSupport.h"
#include "Events.h"
#include "IHardwareBus.h"
#include "IHardwareDevice.h"
#include "MacOSBus.h"
#include "MacOSDevice.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/hid/Power.h"
#include "platform/hid/VirtualHid.h"

namespace macos_test {

namespace hid = platform::hid;

// Remembers what the host sent; can answer with input reports.
struct Backend : hid::DeviceBackend {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> got;
    void onOutputReport(const std::vector<std::uint8_t>& r) override {
        std::lock_guard<std::mutex> lock(mutex);
        got.push_back(r);
    }
    std::vector<std::vector<std::uint8_t>> reports() {
        std::lock_guard<std::mutex> lock(mutex);
        return got;
    }
};

inline hid::HidDeviceDescription remote(std::int64_t pid, std::string product = "Remote") {
    hid::HidDeviceDescription d;
    d.vendorId = devio::MacOSBus::kMakerVendorId;
    d.productId = pid;
    d.usagePairs = {{0xFF43, 0x3}};
    d.product = std::move(product);
    d.serialNumber = "SN-" + std::to_string(pid);
    return d;
}

// A classic Bluetooth remote: HID properties naming its address, and the paired system device.
inline hid::HidDeviceDescription bluetoothRemote(const std::string& address, std::int64_t pid = 0xB015) {
    auto d = remote(pid, "BT Remote");
    d.transport = "Bluetooth";
    d.deviceAddress = address;
    return d;
}

// Records every event of a channel's or a bus's producers, in order.
struct Recorder : devio::Subscriber<devio::IHardwareDevice::Read>,
                  devio::Subscriber<devio::IHardwareDevice::Write>,
                  devio::Subscriber<devio::IHardwareDevice::Connect>,
                  devio::Subscriber<devio::IHardwareBus::PlugUnplug> {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::vector<devio::Byte>> reads;
    std::vector<std::tuple<std::vector<devio::Byte>, devio::ErrorCode, unsigned>> writes;
    std::vector<std::shared_ptr<devio::IHardwareDevice>> plugged;

    void add(std::string e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::size_t readCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return reads.size();
    }
    void onRead(std::vector<devio::Byte> r, bool, unsigned int, unsigned int) override {
        std::lock_guard<std::mutex> lock(mutex);
        reads.push_back(std::move(r));
    }
    void onWrite(std::vector<devio::Byte> r, devio::ErrorCode code, unsigned int sys) override {
        std::lock_guard<std::mutex> lock(mutex);
        writes.emplace_back(std::move(r), code, sys);
    }
    void onConnect(std::shared_ptr<devio::IHardwareDevice>) override { add("connect"); }
    void onDisconnect(std::shared_ptr<devio::IHardwareDevice>) override { add("disconnect"); }
    void onPlug(std::shared_ptr<devio::IHardwareDevice> d) override {
        add("plug " + d->path());
        std::lock_guard<std::mutex> lock(mutex);
        plugged.push_back(d);
    }
    void onUnplug(std::shared_ptr<devio::IHardwareDevice> d) override { add("unplug " + d->path()); }
    void onPowerChange(bool sleeping) override { add(sleeping ? "sleep" : "wake"); }
};

inline std::vector<std::uint8_t> raw(const std::vector<devio::Byte>& b) {
    std::vector<std::uint8_t> out;
    for (auto x : b) out.push_back(static_cast<std::uint8_t>(devio::U(x)));
    return out;
}

// Fresh registry, Bluetooth and power state around each test.
class MacOSTest : public DevioTest {
  protected:
    void SetUp() override {
        DevioTest::SetUp();
        hid::resetRegistryForTesting();
        platform::bluetooth::resetForTesting();
        hid::power::resetForTesting();
    }
    void TearDown() override {
        hid::resetRegistryForTesting();
        platform::bluetooth::resetForTesting();
        hid::power::resetForTesting();
        DevioTest::TearDown();
    }
    // Runs whatever the main loop has now.
    void drainMain() {
        while (platform::RunLoop::main()->runOnce()) {
        }
    }
};

}  // namespace macos_test

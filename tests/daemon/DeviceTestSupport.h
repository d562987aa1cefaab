#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CDevio.h"
#include "Devices/ZR1B04FeatureSingleton.h"
#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZRDaemonNotification.h"
#include "Devices/ZRDeviceIoManager.h"
#include "Settings/ZRDeviceInfoManager.h"
#include "Settings/ZRSettingsManager.h"
#include "TimeHook.h"
#include "devio/MacOSTestSupport.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/core/RunLoop.h"
#include "platform/hid/HIDSystem.h"
#include "platform/hid/Power.h"
#include "platform/hid/VirtualHid.h"
#include "platform/ipc/DistributedNotificationCenter.h"

// A bus address that cannot be reached: the centre works inside the process.
inline constexpr const char* kNoSessionBus = "unix:path=/nonexistent/velmora-devices-test-bus";

// Fresh root, device library, registries and main loop per test (as the device library's own tests
// have them, device locks included); the daemon API posts into a centre of the test's own, whose posts
// are recorded as observers would read them.
class DeviceLayerTest : public macos_test::MacOSTest {
  protected:
    void SetUp() override {
        MacOSTest::SetUp();
        // The remotes here answer on the registry's own thread, which cannot tell a waiting writer
        // that none will come: reply time-outs are scaled with the other waits.
        devio::timing::set_reply_timeout_scale(0);
        resetStores();
        // Every device is shown, whatever UI registry an earlier test left installed.
        shownHook_ = ZRDeviceIoManager::uiArrivalHook();
        ZRDeviceIoManager::uiArrivalHook() = [](const ZRDeviceIoManager::DevicePtr&) { return true; };
        center_ = std::make_unique<platform::DistributedNotificationCenter>(kNoSessionBus);
        center_->setPostRecorder(
            [this](const platform::DistributedNotification& n) { posted_.push_back(n); });
        ZRDaemonAPI::setNotificationCenterForTesting(center_.get());
    }
    void TearDown() override {
        // The application goes before the library and the hardware.
        ZRDaemonAPI::resetForTesting();
        ZRDaemonAPI::setNotificationCenterForTesting(nullptr);
        devio::cdevio.reopen_for_testing();
        resetStores();
        center_.reset();
        ZRDeviceIoManager::uiArrivalHook() = shownHook_;
        MacOSTest::TearDown();
    }
    static void resetStores() {
        platform::hid::hidsystem::resetForTesting();
        ZRDeviceInfoManager::resetForTesting();
        ZRSettingsManager::resetForTesting();
        ZR1B04FeatureSingleton::resetForTesting();
    }
    // The device notifications posted so far, as observers read them; clears the record.
    std::vector<ZRDaemonDeviceNotification> takePosts() {
        std::vector<ZRDaemonDeviceNotification> out;
        for (const auto& n : posted_) {
            auto parsed = ZRParseDaemonDeviceNotification(n);
            EXPECT_TRUE(parsed) << "unreadable post " << n.name;
            if (parsed) out.push_back(*parsed);
        }
        posted_.clear();
        return out;
    }
    std::vector<platform::DistributedNotification> posted_;
    std::function<bool(const ZRDeviceIoManager::DevicePtr&)> shownHook_;
    std::unique_ptr<platform::DistributedNotificationCenter> center_;
};

// A notification as the daemon posts it, for comparisons.
inline ZRDaemonDeviceNotification note(std::int32_t code, std::uint32_t pid, std::string address,
                                       std::optional<std::uint32_t> bus = std::nullopt) {
    ZRDaemonDeviceNotification n;
    n.notificationType = code;
    n.productId = pid;
    n.deviceAddress = std::move(address);
    n.busType = bus;
    return n;
}

inline std::ostream& operator<<(std::ostream& out, const ZRDaemonDeviceNotification& n) {
    out << "{" << n.notificationType << ", 0x" << std::hex << n.productId << std::dec << ", \""
        << n.deviceAddress << "\"";
    if (n.busType) out << ", bus " << *n.busType;
    return out << "}";
}

// The daemon API's named connection: another process calls each operation over a private session bus,
// and calls with wrong types or ranges get errors. The in-process client's version check and retries
// run on the virtual clock.
#include <gtest/gtest.h>

#include "App/AZApplicationDelegate.h"
#include "DeviceTestSupport.h"
#include "Devices/ZRDaemonAccessProtocol.h"
#include "Devices/ZRUIDaemonInterface.h"
#include "UIDeviceSupport.h"
#include "platform/bluetooth/LowEnergy.h"
#include "platform/core/Process.h"
#include "platform/ipc/VendedObject.h"
#include "support/BuildPaths.h"
#include "support/GccCopyReports.h"
#include "support/PrivateSessionBus.h"

namespace le = platform::bluetooth::le;
using platform::Value;

namespace {

// A presenter (or any other remote) advertising next to the computer.
std::shared_ptr<le::VirtualPeripheral> advertise(const std::string& id, const std::string& name,
                                                 std::map<le::Uuid, le::Bytes> serviceData = {},
                                                 int rssi = -50) {
    auto p = std::make_shared<le::VirtualPeripheral>(id, name);
    le::AdvertisementData ad;
    ad.localName = name;
    ad.serviceData = std::move(serviceData);
    p->setAdvertising(true, ad, rssi);
    le::addPeripheral(p);
    return p;
}

VELMORA_GCC_COPY_REPORTS_OFF  // gcc 12 false reports (see the header)
le::Bytes presenterServiceData(std::uint8_t check0, std::uint8_t check1, const std::string& serial) {
    le::Bytes b{check0, check1};
    b.insert(b.end(), serial.begin(), serial.end());
    return b;
}
VELMORA_GCC_COPY_REPORTS_ON

std::shared_ptr<ZRDeviceInfo> shownRecord(std::uint32_t pid, const std::string& address,
                                          const std::string& name) {
    auto r = std::make_shared<ZRDeviceInfo>(pid, address, 2);
    r->setName(name);
    r->setConnState(ZRConnStateConnectedValue);
    return r;
}

}  // namespace

class DaemonServerTest : public DeviceLayerTest {
  protected:
    void SetUp() override {
        DeviceLayerTest::SetUp();
        installApplicationBundle();
        le::resetForTesting();
    }
    void TearDown() override {
        ZRDaemonAPI::resetForTesting();
        le::resetForTesting();
        removeApplicationBundle();
        DeviceLayerTest::TearDown();
    }
    ZRDaemonAPI& api() { return ZRDaemonAPI::instance(); }
    // Codes and addresses of the device notifications posted so far.
    std::vector<std::string> deviceCodes() const {
        std::vector<std::string> out;
        for (const auto& n : posted_)
            if (auto parsed = ZRParseDaemonDeviceNotification(n))
                out.push_back(std::to_string(parsed->notificationType) + " " + parsed->deviceAddress);
        return out;
    }
    std::vector<platform::DistributedNotification> postsNamed(const std::string& name) const {
        std::vector<platform::DistributedNotification> out;
        for (const auto& n : posted_)
            if (n.name == name) out.push_back(n);
        return out;
    }
};

TEST_F(DaemonServerTest, AnotherProcessCallsEveryOperationAndMalformedCallsGetErrors) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to start a private bus";
    api().installServer();
    api().addDeviceInfoForTesting(shownRecord(0x6A51, "IOService:/Rx@1:1", "Lumenor"));
    posted_.clear();
    le::setRadioState(le::ManagerState::PoweredOff);
    advertise("PRESENTER-1", "Lumenor",
              {{ZRDaemonAPI::kPresenterServiceUuid, presenterServiceData(1, 8, "SN-42")}});
    advertise("OTHER-1", "Keyboard K1",
              {{ZRDaemonAPI::kPresenterServiceUuid, presenterServiceData(1, 8, "X")}});

    platform::Process peer(build_paths::program("daemon_ipc_peer"), {});
    peer.setStandardOutput(platform::Process::Stream::Pipe);
    ASSERT_TRUE(peer.launch()) << peer.error();
    std::string out;
    // The server answers on this main loop while the peer waits for each answer.
    ASSERT_TRUE(
        platform::RunLoop::main()->runUntil([&] { return !peer.isRunning(); }, std::chrono::seconds(30)));
    peer.readToEnd(&out);
    EXPECT_EQ(peer.waitUntilExit().status, 0) << out;
    const std::string version = api().getDaemonVersion();
    const std::string expected =
        "conforms 1 0\n"
        "getDeviceInfoList 0x6A51 IOService:/Rx@1:1 Lumenor 1 -2\n"
        "getYQVDeviceInfoList 0\n"
        "getDeviceInfoByPid Lumenor -\n"
        "getDaemonVersion " +
        version +
        "\n"
        "checkVornMgrUpdates sent\n"
        "getPackagePathForDeviceId " +
        ZRDaemonAPI::getPackagePathForDeviceId(0x4C2E1) +
        "\n"
        "checkPackageUpdateForDeviceId sent\n"
        "checkPellmarkPackageUpdate sent\n"
        "isBLESupportedOnHost 1\n"
        "isBLEEnabledOnHost 0\n"
        "enableBluetooth 1\n"
        "startBLEScanning ok\n"
        "bleDevicesInRange PRESENTER-1 SN-42 Lumenor\n"
        "connectToDevice 1 1\n"
        "stopBLEScanning ok\n"
        "makeMarvessaVibrate ok\n"
        "onboardingDidClose sent\n"
        "malformed pid-as-text com.velmora.VendedObject.Error.InvalidArguments\n"
        "malformed no-pid com.velmora.VendedObject.Error.InvalidArguments\n"
        "malformed negative-scan com.velmora.VendedObject.Error.InvalidArguments\n"
        "malformed nan-scan com.velmora.VendedObject.Error.InvalidArguments\n"
        "malformed long-identifier com.velmora.VendedObject.Error.InvalidArguments\n"
        "malformed unknown-operation com.velmora.VendedObject.Error.UnknownOperation\n"
        "malformed other-interface org.freedesktop.DBus.Error.UnknownObject\n"
        "malformed right-call ok\n";
    EXPECT_EQ(out, expected);

    // Discovery, the connection of the chosen presenter, and the onboarding result (one-way: it may
    // still be on its way).
    ASSERT_TRUE(platform::RunLoop::main()->runUntil(
        [&] { return !postsNamed(kAZOnboardingDoneNotification).empty(); }, std::chrono::seconds(10)));
    const auto done = postsNamed(kAZOnboardingDoneNotification);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].userInfo,
              (platform::UserInfo{{"kOnBoardingClosedKey", platform::NotificationValue(std::int64_t{2})}}));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return deviceCodes().size() == 2; },
                                                    std::chrono::seconds(10)));
    EXPECT_EQ(deviceCodes(), (std::vector<std::string>{"17 PRESENTER-1", "18 PRESENTER-1"}));
}

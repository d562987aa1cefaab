// Bluetooth LE discovery and pairing for onboarding: the daemon API scans with its timer on the
// virtual clock, lists presenters with the serial from their service data, connects the chosen one,
// announces 17, 18 and 19, and makes the current remote vibrate.
#include <gtest/gtest.h>

#include "Devices/PZDevice.h"
#include "Devices/PZDeviceUIRep.h"
#include "UIDeviceLayerSupport.h"
#include "platform/bluetooth/LowEnergy.h"
#include "simulator/BleAttachment.h"

namespace le = platform::bluetooth::le;
namespace products = sim::products;

class BleOnboardingTest : public UIDeviceLayerTest {
  protected:
    void SetUp() override {
        UIDeviceLayerTest::SetUp();
        le::resetForTesting();
    }
    void releaseHardware() override {
        ble_.reset();
        le::resetForTesting();
    }
    ZRDaemonAPI& api() { return ZRDaemonAPI::instance(); }
    std::shared_ptr<le::VirtualPeripheral> advertise(const std::string& id, const std::string& name,
                                                     std::optional<le::Bytes> presenterData = std::nullopt) {
        auto p = std::make_shared<le::VirtualPeripheral>(id, name);
        le::AdvertisementData ad;
        ad.localName = name;
        if (presenterData) ad.serviceData[ZRDaemonAPI::kPresenterServiceUuid] = *presenterData;
        p->setAdvertising(true, ad);
        le::addPeripheral(p);
        return p;
    }
    static le::Bytes data(std::initializer_list<std::uint8_t> check, const std::string& serial) {
        le::Bytes b(check);
        b.insert(b.end(), serial.begin(), serial.end());
        return b;
    }
    void runFor(std::chrono::milliseconds span) { platform::RunLoop::main()->runFor(span); }
    // "identifier serial" of each in-range entry.
    std::vector<std::string> inRange() {
        std::vector<std::string> out;
        for (const auto& e : api().bleDevicesInRange()) out.push_back(e.identifier + " " + e.serialNumber);
        return out;
    }
    std::vector<std::string> codes() {
        std::vector<std::string> out;
        for (const auto& n : takePosts())
            out.push_back(std::to_string(n.notificationType) + " " + n.deviceAddress);
        return out;
    }
    bool pumpUntil(const std::function<bool()>& pred) {
        return platform::RunLoop::main()->runUntil(
            [&] {
                if (ble_) ble_->drain(std::chrono::milliseconds(50));
                return pred();
            },
            std::chrono::seconds(10));
    }

    std::shared_ptr<sim::BleAttachment> ble_;
};

TEST_F(BleOnboardingTest, SupportAndPowerFollowTheRadioAndEnablingSwitchesOnlyAnOffRadioOn) {
    struct Case {
        le::ManagerState state;
        bool supported, enabled, enabledAfterSwitch;
    };
    const Case cases[] = {
        {le::ManagerState::PoweredOn, true, true, true},
        {le::ManagerState::PoweredOff, true, false, true},
        {le::ManagerState::Unsupported, false, false, false},
        {le::ManagerState::Unauthorized, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        le::setRadioState(c.state);
        api().installServer();
        runFor(std::chrono::milliseconds(1));
        EXPECT_EQ(api().isBLESupportedOnHost(), c.supported);
        EXPECT_EQ(api().isBLEEnabledOnHost(), c.enabled);
        api().enableBluetooth();
        runFor(std::chrono::milliseconds(1));
        EXPECT_EQ(api().isBLEEnabledOnHost(), c.enabledAfterSwitch);
        ZRDaemonAPI::resetForTesting();
    }
}

TEST_F(BleOnboardingTest, ListsPresentersWithTheirSerialAndAnnouncesEachOncePerScan) {
    advertise("P-1", "Lumenor", data({0x01, 0x08}, "ABC"));
    advertise("P-2", "LUMENOR", data({0x01, 0x09}, "XYZ"));
    advertise("P-3", "Marvessa", data({0x01, 0x08}, ""));
    advertise("K-1", "Keyboard", data({0x01, 0x08}, "KBD"));
    auto late = advertise("P-4", "Lumenor");
    api().startBLEScanning(10);
    runFor(std::chrono::milliseconds(1));
    std::vector<std::string> listed = inRange();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"P-1 ABC", "P-2 ", "P-3 ", "P-4 "}));
    EXPECT_EQ(codes().size(), 4u);

    // A second advertisement only fills in a serial that was missing.
    le::AdvertisementData ad;
    ad.localName = "Lumenor";
    ad.serviceData[ZRDaemonAPI::kPresenterServiceUuid] = data({0x01, 0x08}, "LATE");
    late->setAdvertising(true, ad);
    runFor(std::chrono::milliseconds(1));
    EXPECT_TRUE(codes().empty());
    listed = inRange();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "P-4 LATE"), listed.end());

    // A new scan starts from an empty list and announces everything again.
    api().startBLEScanning(10);
    EXPECT_TRUE(inRange().empty());
    runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(inRange().size(), 4u);
    EXPECT_EQ(codes().size(), 4u);
}

TEST_F(BleOnboardingTest, TheScanEndsWithItsOwnTimerOnly) {
    api().startBLEScanning(5);
    runFor(std::chrono::seconds(3));
    api().startBLEScanning(5);
    // The first scan's timer would have ended the second scan here.
    runFor(std::chrono::seconds(3));
    auto p = advertise("P-1", "Lumenor");
    runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(inRange().size(), 1u);
    runFor(std::chrono::seconds(3));
    advertise("P-2", "Lumenor");
    runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(inRange().size(), 1u) << "the scan ended 5 s after it started";
}

TEST_F(BleOnboardingTest, ConnectsOnlyTheChosenPresenterAndReportsItsResult) {
    advertise("P-1", "Lumenor");
    auto gone = advertise("P-2", "Lumenor");
    api().startBLEScanning(10);
    runFor(std::chrono::milliseconds(1));
    ASSERT_EQ(inRange().size(), 2u);
    codes();
    // An identifier that is not in range: YES, nothing connects, nothing is announced.
    EXPECT_TRUE(api().connectToDevice("P-9"));
    runFor(std::chrono::milliseconds(1));
    EXPECT_TRUE(codes().empty());
    EXPECT_TRUE(api().connectToDevice("P-1"));
    runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(codes(), (std::vector<std::string>{"18 P-1"}));
    // A presenter that left before the connection: announced as failed.
    gone->setAdvertising(false);
    EXPECT_TRUE(api().connectToDevice("P-2"));
    runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(codes(), (std::vector<std::string>{"19 P-2"}));
}

TEST_F(BleOnboardingTest, ASimulatedRemoteInRangeIsListedConnectedAndVibrates) {
    PZDeviceUIRep::installInDeviceBridge();
    api().installServer();
    // Without a current remote nothing vibrates.
    api().makeMarvessaVibrate();
    auto remote = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
    sim::BleAttachment::Options options;
    options.serialNumber = "LE-7731";
    ble_ = sim::BleAttachment::plug(remote, options);
    ble_->startAdvertising(ZRDaemonAPI::kPresenterServiceUuid);

    api().startBLEScanning(30);
    ASSERT_TRUE(pumpUntil([&] { return !api().bleDevicesInRange().empty(); }));
    const auto entry = api().bleDevicesInRange().front();
    EXPECT_EQ(entry.serialNumber, "LE-7731");
    EXPECT_EQ(entry.identifier, ble_->peripheral()->identifier());
    EXPECT_TRUE(api().connectToDevice(entry.identifier));
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& n : posted_)
            if (auto p = ZRParseDaemonDeviceNotification(n);
                p && p->notificationType == ZRDaemonNotifBLEDevicePaired)
                return true;
        return false;
    }));

    ASSERT_TRUE(pumpUntil([&] {
        runFor(std::chrono::milliseconds(100));
        return PZDeviceUIRep::sharedInstance().currentDevice2() != nullptr;
    }));
    api().makeMarvessaVibrate();
    ASSERT_TRUE(pumpUntil([&] { return !remote->presenter().vibrations().empty(); }));
    EXPECT_EQ(remote->presenter().vibrations().front().intensity, 128);
    EXPECT_EQ(remote->presenter().vibrations().front().duration, 1000);
}

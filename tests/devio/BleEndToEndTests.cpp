// A Lumenor over Bluetooth LE through the facade, as the host meets it: found, paired with its GATT
// peripheral, its buttons arriving as the same events as over USB, and a reconnection.
#include <sstream>

#include "CDevio.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "IDevice.h"
#include "MacOSBlekor.h"
#include "MacOSTestSupport.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "simulator/BleAttachment.h"
#include "simulator/HidAttachment.h"
#include "simulator/Remotes.h"

using namespace devio;
namespace ctl = sim::controls;

namespace {

struct HostSide : Subscriber<IDeviceManager::ArrivalRemoval>,
                  Subscriber<IDevice::Connect>,
                  Subscriber<IFeature1B04SpecialKeys::KeyReport> {
    std::vector<std::string> arrivals, links, keys;
    void onDeviceArrival(std::shared_ptr<IDevice> d) override { arrivals.push_back("+" + d->path()); }
    void onDeviceRemoval(std::shared_ptr<IDevice> d) override { arrivals.push_back("-" + d->path()); }
    void onConnect(std::shared_ptr<IDevice>, bool) override { links.push_back("connect"); }
    void onDisconnect(std::shared_ptr<IDevice>) override { links.push_back("disconnect"); }
    void onKeyChange(std::vector<unsigned> ids) override {
        std::ostringstream out;
        for (std::size_t i = 0; i < ids.size(); ++i) out << (i ? " " : "") << std::hex << ids[i];
        keys.push_back(out.str());
    }
};

}  // namespace

class BleEndToEndTest : public macos_test::MacOSTest {
  protected:
    void SetUp() override {
        MacOSTest::SetUp();
        platform::makeDirectories(platform::hostPath("/System/Library/CoreServices"));
        platform::writePropertyList(
            platform::hostPath("/System/Library/CoreServices/SystemVersion.plist"),
            platform::Value(platform::Value::Dictionary{{"ProductVersion", platform::Value("10.15.7")}}));
        remote_ = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
    }
    void TearDown() override {
        host_side_.reset();
        cdevio.reopen_for_testing();
        ble_.reset();
        usb_.reset();
        MacOSTest::TearDown();
    }
    // The host's start: switches, data directory, RunLoopEvent, arrivals, listing.
    std::shared_ptr<IDevice> startHost(bool usb) {
        EXPECT_TRUE(cdevio.config_set(ConfigItem::UsbDevices, usb));
        EXPECT_TRUE(cdevio.config_set(ConfigItem::ReceiverDevices, true));
        EXPECT_TRUE(cdevio.config_set(ConfigItem::BluetoothDevices, true));
        EXPECT_TRUE(cdevio.config_set(ConfigItem::BluetoothLeDevices, true));
        cdevio.persistent_data_directory("~/Library/Application Support/Velmora Presentation");
        host();
        host_side_ = std::make_unique<HostSide>();
        std::shared_ptr<IDeviceManager> m = cdevio;
        EXPECT_TRUE(host_side_->Subscriber<IDeviceManager::ArrivalRemoval>::subscribe(m, Delivery::Queued));
        auto list = cdevio.devices();
        EXPECT_EQ(list.size(), 1u);
        if (list.empty()) return nullptr;
        EXPECT_TRUE(host_side_->Subscriber<IDevice::Connect>::subscribe(list[0], Delivery::Queued));
        return list[0];
    }
    void settle() {
        if (ble_) ble_->drain();
        if (usb_) usb_->drain();
        drainMain();
    }
    // The transport has paired the peripheral and switched its notifications on.
    bool gattListening() {
        return pumpUntil([&] {
            settle();
            return ble_->peripheral()->hasListener(MacOSBlekor::kReportCharacteristic);
        });
    }
    // Diverts Next as the presenter-key bridge does, then clicks it; answers the key events.
    std::vector<std::string> clickNext(const std::shared_ptr<IDevice>& device) {
        std::shared_ptr<IFeature1B04SpecialKeys> keys;
        EXPECT_TRUE(pumpUntil([&] {
            settle();
            keys = device->feature<IFeature1B04SpecialKeys>();
            return keys != nullptr;
        }));
        if (!keys) return {};
        EXPECT_TRUE(
            host_side_->Subscriber<IFeature1B04SpecialKeys::KeyReport>::subscribe(keys, Delivery::Queued));
        EXPECT_TRUE(keys->SetCtrlIdReporting(ctl::kNext, B(0x03), 0, B(0)));
        if (ble_) {
            EXPECT_TRUE(gattListening());
        }
        host_side_->keys.clear();
        remote_->click(ctl::kNext);
        EXPECT_TRUE(pumpUntil([&] {
            settle();
            return host_side_->keys.size() >= 2;
        }));
        settle();
        return host_side_->keys;
    }
    std::shared_ptr<sim::PresenterRemote> remote_;
    std::shared_ptr<sim::BleAttachment> ble_;
    std::shared_ptr<sim::HidAttachment> usb_;
    std::unique_ptr<HostSide> host_side_;
};

TEST_F(BleEndToEndTest, AButtonPressArrivesAsTheSameEventsAsOverUsb) {
    sim::HidAttachment::Options o;
    o.productId = sim::products::kLumenorWirelessPid;
    o.product = "Lumenor";
    o.transport = "USB";
    usb_ = sim::HidAttachment::plug(remote_, o);
    auto wired = startHost(/*usb=*/true);
    ASSERT_TRUE(wired);
    const auto overUsb = clickNext(wired);
    EXPECT_EQ(overUsb, (std::vector<std::string>{"d9 0 0 0", "0 0 0 0"}));
    TearDown();

    SetUp();
    ble_ = sim::BleAttachment::plug(remote_, {});
    auto device = startHost(/*usb=*/false);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->pid(), sim::products::kLumenorBlePid);
    EXPECT_EQ(device->bus_type(), BusType::Bluetooth);
    EXPECT_EQ(clickNext(device), overUsb);
    EXPECT_EQ(ble_->notificationCount(), 2u);   // both key reports came over GATT
    EXPECT_TRUE(host_side_->arrivals.empty());  // found during the start
}

TEST_F(BleEndToEndTest, DisconnectAndReconnectKeepTheDeviceAndPairItAgain) {
    ble_ = sim::BleAttachment::plug(remote_, {});
    auto device = startHost(/*usb=*/false);
    ASSERT_TRUE(device);
    ASSERT_EQ(clickNext(device).size(), 2u);
    host_side_->links.clear();

    ble_->disconnect();
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return host_side_->links.size() == 1;
    }));
    EXPECT_FALSE(device->connected());
    ble_->reconnect();
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return host_side_->links.size() == 2;
    }));
    // The host keeps one device object: one removal of its link, one arrival, no second device.
    EXPECT_EQ(host_side_->links, (std::vector<std::string>{"disconnect", "connect"}));
    EXPECT_TRUE(host_side_->arrivals.empty());
    ASSERT_EQ(cdevio.devices().size(), 1u);
    EXPECT_EQ(cdevio.devices()[0], device);
    // The GATT route is back: the next press arrives once, over GATT.
    ASSERT_TRUE(gattListening());
    const auto before = ble_->notificationCount();
    host_side_->keys.clear();
    remote_->click(ctl::kNext);
    ASSERT_TRUE(pumpUntil([&] {
        settle();
        return host_side_->keys.size() >= 2;
    }));
    settle();
    EXPECT_EQ(host_side_->keys, (std::vector<std::string>{"d9 0 0 0", "0 0 0 0"}));
    EXPECT_EQ(ble_->notificationCount(), before + 2);
}

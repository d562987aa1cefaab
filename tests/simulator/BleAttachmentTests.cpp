// A simulated remote over Bluetooth LE: its GATT database, which way its frames travel, and its link.
#include <gtest/gtest.h>

#include "MacOSBlekor.h"
#include "MacOSBus.h"
#include "SimTestSupport.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/core/RunLoop.h"
#include "platform/hid/VirtualHid.h"
#include "simulator/BleAttachment.h"
#include "simulator/Remotes.h"
#include "support/TempRoot.h"

using namespace platform::bluetooth::le;
using devio::MacOSBlekor;
using platform::RunLoop;

namespace {

struct Client : CentralManagerDelegate, PeripheralDelegate {
    std::vector<Bytes> values;  // report notifications
    std::map<std::string, Bytes> reads;
    void didUpdateValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>& c,
                        int) override {
        if (c->uuid() == Uuid(MacOSBlekor::kReportCharacteristic))
            values.push_back(c->value());
        else
            reads[c->uuid().representativeString()] = c->value();
    }
};

class BleAttachmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RunLoop::main()->resetForTesting();
        platform::hid::resetRegistryForTesting();
        platform::bluetooth::resetForTesting();
        remote_ = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
        ble_ = sim::BleAttachment::plug(remote_, {});
        client_ = std::make_shared<Client>();
        central_ = CentralManager::create(client_);
        drain();
    }
    void TearDown() override {
        central_.reset();
        ble_.reset();
        platform::hid::resetRegistryForTesting();
        platform::bluetooth::resetForTesting();
        RunLoop::main()->resetForTesting();
    }
    void drain() {
        ble_->drain();
        while (RunLoop::main()->runOnce()) {
        }
    }
    // Connects, discovers everything, reads the device information; answers the report characteristic.
    std::shared_ptr<Characteristic> connect() {
        auto list = central_->retrieveConnectedPeripheralsWithServices({MacOSBlekor::kReportService});
        EXPECT_EQ(list.size(), 1u);
        peripheral_ = list.at(0);
        peripheral_->setDelegate(client_);
        central_->connectPeripheral(peripheral_);
        peripheral_->discoverServices({});
        drain();
        std::shared_ptr<Characteristic> report;
        for (auto& s : peripheral_->services()) peripheral_->discoverCharacteristics({}, s);
        drain();
        for (auto& s : peripheral_->services())
            for (auto& c : s->characteristics()) {
                if (c->uuid() == Uuid(MacOSBlekor::kReportCharacteristic))
                    report = c;
                else
                    peripheral_->readValue(c);
            }
        drain();
        return report;
    }
    TempRoot root_;
    std::shared_ptr<sim::PresenterRemote> remote_;
    std::shared_ptr<sim::BleAttachment> ble_;
    std::shared_ptr<Client> client_;
    std::shared_ptr<CentralManager> central_;
    std::shared_ptr<Peripheral> peripheral_;
};

}  // namespace

TEST_F(BleAttachmentTest, OffersSerialPnpIdAndTheReportCharacteristic) {
    auto report = connect();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->properties() & kPropertyNotify, kPropertyNotify);
    const std::string serial = "LE-0001";
    EXPECT_EQ(client_->reads.at("2a25"), Bytes(serial.begin(), serial.end()));
    const auto vid = static_cast<std::uint16_t>(devio::MacOSBus::kMakerVendorId);
    const auto pid = sim::products::kLumenorBlePid;
    EXPECT_EQ(
        client_->reads.at("2a50"),
        (Bytes{0x02, static_cast<std::uint8_t>(vid & 0xFF), static_cast<std::uint8_t>(vid >> 8),
               static_cast<std::uint8_t>(pid & 0xFF), static_cast<std::uint8_t>(pid >> 8), 0x01, 0x00}));
    // The HID channel and the system's Bluetooth device carry the same identity.
    auto channel = ble_->hid()->device();
    ASSERT_TRUE(channel && channel->plugged());
    EXPECT_EQ(ble_->hid()->options().transport, "Bluetooth Low Energy");
    auto system = platform::bluetooth::findDevice(ble_->options().address);
    ASSERT_TRUE(system);
    EXPECT_TRUE(system->isConnected());
}

TEST_F(BleAttachmentTest, OwnFramesTravelOverGattOnceSwitchedOnAndGattCommandsAreAnsweredThere) {
    auto report = connect();
    ASSERT_TRUE(report);
    remote_->notifyFeature(0x1D4B, 0, F("00 00 00"));
    drain();
    EXPECT_EQ(ble_->notificationCount(), 0u);  // nobody listens yet: over HID
    peripheral_->setNotifyValue(true, report);
    drain();
    remote_->notifyFeature(0x1D4B, 0, F("01 02 03"));
    drain();
    ASSERT_EQ(client_->values.size(), 1u);
    // The long report from its third byte on: 18 bytes.
    const auto index = static_cast<std::uint8_t>(remote_->featureIndex(0x1D4B));
    Bytes expected(18, 0);
    expected[0] = index;
    expected[1] = 0x00;
    expected[2] = 1, expected[3] = 2, expected[4] = 3;
    EXPECT_EQ(client_->values[0], expected);

    // A root ping written over GATT is answered over GATT; a HID write is answered over HID.
    Bytes ping(18, 0);
    ping[0] = 0x00, ping[1] = 0x1A, ping[4] = 0x5A;
    peripheral_->writeValue(ping, report, WriteType::WithoutResponse);
    drain();
    ASSERT_EQ(client_->values.size(), 2u);
    EXPECT_EQ(client_->values[1][0], 0x00);
    EXPECT_EQ(client_->values[1][1], 0x1A);
    EXPECT_EQ(client_->values[1][4], 0x5A);
    ble_->hid()->onOutputReport({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5B});
    drain();
    EXPECT_EQ(client_->values.size(), 2u);
    EXPECT_EQ(remote_->commandCount(), 2u);
}

TEST_F(BleAttachmentTest, DisconnectDropsEveryLinkAndReconnectBringsThemBack) {
    auto report = connect();
    peripheral_->setNotifyValue(true, report);
    drain();
    const auto first = ble_->hid()->device();
    ble_->disconnect();
    EXPECT_FALSE(ble_->hid()->plugged());
    EXPECT_EQ(peripheral_->state(), PeripheralState::Disconnected);
    EXPECT_FALSE(platform::bluetooth::findDevice(ble_->options().address)->isConnected());
    EXPECT_TRUE(central_->retrieveConnectedPeripheralsWithServices({}).empty());
    remote_->notifyFeature(0x1D4B, 0, F("00 00 00"));
    drain();
    EXPECT_TRUE(client_->values.empty());
    ble_->reconnect();
    EXPECT_TRUE(ble_->hid()->plugged());
    EXPECT_NE(ble_->hid()->device(), first);  // a new HID handle
    EXPECT_FALSE(first->plugged());
    EXPECT_TRUE(platform::bluetooth::findDevice(ble_->options().address)->isConnected());
    EXPECT_EQ(central_->retrieveConnectedPeripheralsWithServices({}).size(), 1u);
}

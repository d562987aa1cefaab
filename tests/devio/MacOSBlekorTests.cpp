// The Bluetooth LE route: pairing a GATT peripheral with its HID device, reports over notifications,
// writes over GATT, reconnection, and the transport's maps under writers and main-queue callbacks.
#include <gtest/gtest.h>

#include <thread>

#include "MacOSBlekor.h"
#include "MacOSTestSupport.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "simulator/BleAttachment.h"
#include "simulator/Remotes.h"

using namespace macos_test;
using devio::B;
using devio::Byte;
using devio::MacOSBlekor;
using devio::MacOSBus;
using devio::MacOSDevice;
using devio::U;
namespace le = platform::bluetooth::le;

namespace {

void setSystemVersion(const std::string& version) {
    platform::makeDirectories(platform::hostPath("/System/Library/CoreServices"));
    platform::writePropertyList(
        platform::hostPath("/System/Library/CoreServices/SystemVersion.plist"),
        platform::Value(platform::Value::Dictionary{{"ProductVersion", platform::Value(version)}}));
}

// `10 FF 1F`, over HID or (short of its first two bytes) over GATT.
bool isSwitchReport(const sim::Frame& f) {
    return f.size() >= 3 && U(f[1]) == 0xFF && U(f[2]) == 0x1F;
}

class MacOSBlekorTest : public MacOSTest {
  protected:
    void SetUp() override {
        MacOSTest::SetUp();
        setSystemVersion("10.15.7");
        manager_ = devio::cdevio.getimpl();
        remote_ = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
    }
    void TearDown() override {
        device_.reset();
        transport_.reset();
        bus_.reset();
        ble_.reset();
        manager_.reset();
        MacOSTest::TearDown();
    }
    // A fresh start within one test.
    void reset() {
        device_.reset();
        transport_.reset();
        bus_.reset();
        ble_.reset();
        hid::resetRegistryForTesting();
        platform::bluetooth::resetForTesting();
        drainMain();
        remote_ = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
    }
    void plug(sim::BleAttachment::Options o = {}) { ble_ = sim::BleAttachment::plug(remote_, std::move(o)); }
    // The bus with Bluetooth LE on, its one device opened.
    void startBus(bool bleWrite = false, bool bleAttach = true) {
        manager_->config_set(devio::ConfigItem::BluetoothDevices, true);
        manager_->config_set(devio::ConfigItem::BluetoothLeDevices, true);
        manager_->config_set(devio::ConfigItem::BleWrite, bleWrite);
        manager_->config_set(devio::ConfigItem::BleAttach, bleAttach);
        bus_ = MacOSBus::create(manager_);
        transport_ = bus_->bluetoothLeTransport();
        auto list = bus_->devices();
        ASSERT_EQ(list.size(), 1u);
        device_ = std::dynamic_pointer_cast<MacOSDevice>(list[0]);
        ASSERT_TRUE(device_);
        ASSERT_TRUE(rec_.devio::Subscriber<devio::IHardwareDevice::Read>::subscribe(
            device_, devio::Delivery::Immediate));
        ASSERT_TRUE(rec_.devio::Subscriber<devio::IHardwareDevice::Write>::subscribe(
            device_, devio::Delivery::Immediate));
        drainMain();  // the system tells the opened device that it is connected
        ASSERT_TRUE(device_->connected());
    }
    // The first write hands the device to the transport; the main queue then pairs it.
    bool firstWriteAndPair() {
        EXPECT_TRUE(device_->write(devio::bytes({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}), false));
        return settleUntil([&] { return switchReports() == 1; });
    }
    // `drainGuard` bounds each wait for the simulator to go idle, which it never does while
    // other threads keep writing: the main loop must still get its turn between the waits.
    bool settleUntil(const std::function<bool()>& pred,
                     std::chrono::milliseconds drainGuard = std::chrono::seconds(5)) {
        return pumpUntil([&] {
            ble_->drain(drainGuard);
            return pred();
        });
    }
    void settle(std::chrono::milliseconds drainGuard = std::chrono::seconds(5)) {
        ble_->drain(drainGuard);
        drainMain();
        ble_->drain(drainGuard);
        drainMain();
    }
    // Reads of the wireless-status notification (event 0).
    std::vector<std::vector<Byte>> statusReads() {
        const auto index = static_cast<unsigned>(remote_->featureIndex(0x1D4B));
        std::lock_guard<std::mutex> lock(rec_.mutex);
        std::vector<std::vector<Byte>> out;
        for (auto& r : rec_.reads)
            if (r.size() > 3 && U(r[2]) == index && U(r[3]) == 0) out.push_back(r);
        return out;
    }
    std::size_t switchReports() {
        std::size_t n = 0;
        for (auto& c : remote_->commands()) n += isSwitchReport(c);
        return n;
    }
    std::shared_ptr<devio::DeviceManager> manager_;
    std::shared_ptr<sim::PresenterRemote> remote_;
    std::shared_ptr<sim::BleAttachment> ble_;
    std::shared_ptr<MacOSBus> bus_;
    std::shared_ptr<MacOSBlekor> transport_;
    std::shared_ptr<MacOSDevice> device_;
    Recorder rec_;
};

}  // namespace

TEST_F(MacOSBlekorTest, TheBusMakesTheTransportOnlyWhenTheSwitchesAndTheSystemAllow) {
    struct Row {
        bool le, attach, write;
        const char* version;
        bool made;
    } rows[] = {{true, true, false, "10.15.7", true},   {true, false, true, "10.15.7", true},
                {true, false, false, "10.15.7", false}, {false, true, true, "10.15.7", false},
                {true, true, false, "10.8.5", false},   {true, true, false, "12.6", true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.version) + (r.le ? " le" : "") + (r.attach ? " attach" : "") +
                     (r.write ? " write" : ""));
        setSystemVersion(r.version);
        manager_->config_set(devio::ConfigItem::BluetoothLeDevices, r.le);
        manager_->config_set(devio::ConfigItem::BleAttach, r.attach);
        manager_->config_set(devio::ConfigItem::BleWrite, r.write);
        auto bus = MacOSBus::create(manager_);
        ASSERT_EQ(bus->hasBluetoothLeTransport(), r.made);
        if (r.made) {
            EXPECT_EQ(bus->bluetoothLeTransport()->attach(), r.attach);
            EXPECT_EQ(bus->bluetoothLeTransport()->writeOverGatt(), r.write);
        }
    }
}

TEST_F(MacOSBlekorTest, PairsByTheFirstWriteAndDeliversNotificationsAsLongReports) {
    plug();
    startBus();
    ASSERT_TRUE(transport_);
    EXPECT_FALSE(transport_->hasCentral());  // nothing until a device is handed over
    ASSERT_TRUE(firstWriteAndPair());
    auto peripheral = transport_->peripheralOf(device_.get());
    ASSERT_TRUE(peripheral);
    EXPECT_EQ(transport_->pendingCount(), 0u);
    EXPECT_EQ(transport_->delegate()->retainCount(peripheral), 0);  // one retain, one release

    remote_->notifyFeature(0x1D4B, 0, sim::Frame{B(1), B(0), B(0)});
    ASSERT_TRUE(settleUntil([&] { return statusReads().size() == 1; }));
    EXPECT_EQ(ble_->notificationCount(), 1u);
    const auto r = statusReads().at(0);
    ASSERT_EQ(r.size(), 20u);
    EXPECT_EQ(U(r[0]), 0x11u);
    EXPECT_EQ(U(r[1]), 0xFFu);
    EXPECT_EQ(U(r[2]), static_cast<unsigned>(remote_->featureIndex(0x1D4B)));
    EXPECT_EQ(U(r[4]), 1u);
}

TEST_F(MacOSBlekorTest, PeripheralFactsThatDoNotMatchLeaveTheDevicePending) {
    const std::string pnp = MacOSBlekor::kPnpIdCharacteristic,
                      serial = MacOSBlekor::kSerialNumberCharacteristic;
    const auto pid = sim::products::kLumenorBlePid;
    const std::uint8_t lo = pid & 0xFF, hi = pid >> 8;
    const auto vid = static_cast<std::uint16_t>(MacOSBus::kMakerVendorId);
    const std::uint8_t vlo = vid & 0xFF, vhi = vid >> 8;
    struct Row {
        std::string what;
        std::string characteristic;
        le::Bytes value;
        bool paired;
    } rows[] = {
        {"PnP of exactly 5 bytes", pnp, {0x02, vlo, vhi, lo, hi}, true},
        {"PnP of 4 bytes", pnp, {0x02, vlo, vhi, lo}, false},
        {"another vendor", pnp, {0x02, 0x34, 0x12, lo, hi, 1, 0}, false},
        {"product id 0", pnp, {0x02, vlo, vhi, 0, 0, 1, 0}, false},
        {"another product id", pnp, {0x02, vlo, vhi, static_cast<std::uint8_t>(lo + 1), hi, 1, 0}, false},
        {"another serial", serial, {'L', 'E', '-', '9'}, false},
        {"a serial that is not text", serial, {'L', 'E', 0xC3, 0x28}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        reset();
        plug();
        ble_->peripheral()->setValue(r.characteristic, r.value);
        startBus();
        ASSERT_TRUE(device_->write(devio::bytes({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}), false));
        settle();
        EXPECT_EQ(transport_->peripheralOf(device_.get()) != nullptr, r.paired);
        EXPECT_EQ(transport_->pendingCount(), r.paired ? 0u : 1u);
        EXPECT_EQ(switchReports(), r.paired ? 1u : 0u);
        // A peripheral that matched nothing stays connected but idle; its reports go nowhere.
        EXPECT_EQ(ble_->peripheral()->connectionCount(), 1u);
    }
}

TEST_F(MacOSBlekorTest, NotificationLengthsAsTheyReachTheHidDevice) {
    plug();
    startBus();
    struct Row {
        int length;
        std::size_t delivered;  // 0: dropped
    } rows[] = {{18, 20}, {19, 0}, {2, 4}, {0, 2}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.length);
        std::vector<unsigned char> value(static_cast<std::size_t>(r.length), 0x42);
        const auto before = rec_.readCount();
        device_->onBlekorReport(value.data(), r.length);
        ASSERT_EQ(rec_.readCount(), before + (r.delivered ? 1 : 0));
        if (!r.delivered) continue;
        std::lock_guard<std::mutex> lock(rec_.mutex);
        EXPECT_EQ(rec_.reads.back().size(), r.delivered);
        EXPECT_EQ(U(rec_.reads.back()[0]), 0x11u);
    }
}

TEST_F(MacOSBlekorTest, WritesGoOverGattWhenTheSwitchSaysSo) {
    plug();
    startBus(/*bleWrite=*/true);
    ASSERT_TRUE(firstWriteAndPair());
    auto hidBefore = ble_->hid()->device()->outputReports().size();
    const auto gattBefore = ble_->peripheral()->writes().size();
    // A long report goes out as its last 18 bytes, and is answered over GATT.
    std::vector<Byte> ping(20, B(0));
    ping[0] = B(0x11), ping[1] = B(0xFF), ping[2] = B(0x00), ping[3] = B(0x1B), ping[6] = B(0x77);
    auto echo = [&] {
        std::lock_guard<std::mutex> lock(rec_.mutex);
        for (auto& r : rec_.reads)
            if (U(r[3]) == 0x1B && U(r[6]) == 0x77) return true;
        return false;
    };
    ASSERT_TRUE(device_->write(ping, false));
    ASSERT_TRUE(settleUntil(echo));  // the ping's answer came back over GATT
    auto writes = ble_->peripheral()->writes();
    ASSERT_EQ(writes.size(), gattBefore + 1);
    EXPECT_EQ(writes.back().second.size(), 18u);
    EXPECT_EQ(writes.back().second[1], 0x1B);
    EXPECT_EQ(writes.back().second[4], 0x77);
    EXPECT_EQ(ble_->hid()->device()->outputReports().size(), hidBefore);
    {
        std::lock_guard<std::mutex> lock(rec_.mutex);
        EXPECT_EQ(std::get<1>(rec_.writes.back()), devio::ERR_NONE);
    }
    // Reports shorter than 3 bytes are never written over GATT.
    EXPECT_FALSE(transport_->dowrite(device_.get(), devio::bytes({0x10, 0xFF})));
    // Without a link the write goes over HID instead of vanishing.
    ble_->peripheral()->setLinkedToSystem(false);
    EXPECT_FALSE(transport_->dowrite(device_.get(), ping));
    hidBefore = ble_->hid()->device()->outputReports().size();
    ASSERT_TRUE(device_->write(ping, false));
    EXPECT_EQ(ble_->hid()->device()->outputReports().size(), hidBefore + 1);
}

TEST_F(MacOSBlekorTest, OneSwitchReportPerLinkAndTheRouteComesBackAfterAReconnection) {
    plug();
    startBus();
    ASSERT_TRUE(firstWriteAndPair());
    auto first = transport_->peripheralOf(device_.get());
    transport_->onSwitched(first);  // a second confirmation of the same switch
    settle();
    EXPECT_EQ(switchReports(), 1u);

    ble_->disconnect();
    settle();
    EXPECT_EQ(bus_->devices().size(), 1u);  // a paired Bluetooth device stays listed
    EXPECT_FALSE(device_->connected());
    EXPECT_EQ(transport_->delegate()->retainCount(first), 0);
    ble_->reconnect();
    ASSERT_TRUE(pumpUntil([&] { return device_->connected() && device_->handle(); }));
    ASSERT_TRUE(firstWriteAndPair() || switchReports() == 2u);
    ASSERT_TRUE(settleUntil([&] { return switchReports() == 2u; }));
    EXPECT_EQ(transport_->peripheralOf(device_.get()), first);  // the same peripheral object, paired again
    settle();
    remote_->notifyFeature(0x1D4B, 0, sim::Frame{B(0), B(0), B(0)});
    ASSERT_TRUE(settleUntil([&] { return statusReads().size() == 1; }));
    settle();
    EXPECT_EQ(statusReads().size(), 1u);  // once, not once per link
    EXPECT_EQ(ble_->notificationCount(), 1u);
}

TEST_F(MacOSBlekorTest, LookWaitsForTheRadioToPowerOn) {
    le::setRadioState(le::ManagerState::PoweredOff);
    plug();
    startBus();
    ASSERT_TRUE(device_->write(devio::bytes({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}), false));
    settle();
    EXPECT_TRUE(transport_->scanPending());
    EXPECT_EQ(ble_->peripheral()->connectionCount(), 0u);
    le::setRadioState(le::ManagerState::PoweredOn);
    ASSERT_TRUE(settleUntil([&] { return switchReports() == 1; }));
    EXPECT_FALSE(transport_->scanPending());
}

// Writers on their own threads, notifications on the main queue and the device going away: the
// transport's maps stay consistent and nothing reaches a destroyed device.
TEST_F(MacOSBlekorTest, WritersCallbacksAndDestructionDoNotRace) {
    devio::timing::set_scale(0.01);
    plug();
    startBus(/*bleWrite=*/true);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    // A failed assertion leaves the test early: the writers still stop and are joined.
    struct JoinWriters {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~JoinWriters() {
            stop = true;
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
    } joinWriters{stop, writers};
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&, t] {
            std::weak_ptr<MacOSDevice> weak = device_;
            while (!stop) {
                auto d = weak.lock();
                if (!d) break;
                d->write(devio::bytes({0x10, 0xFF, 0x00, static_cast<unsigned>(0x1A + t), 0x00, 0x00, 0x01}),
                         false);
                std::this_thread::yield();
            }
        });
    ASSERT_TRUE(settleUntil([&] { return switchReports() >= 1; }, std::chrono::milliseconds(20)));
    for (int i = 0; i < 20; ++i) remote_->notifyFeature(0x1D4B, 0, sim::Frame{B(0), B(0), B(0)});
    settle(std::chrono::milliseconds(20));
    stop = true;
    for (auto& w : writers) w.join();
    const MacOSDevice* key = device_.get();
    rec_.devio::Subscriber<devio::IHardwareDevice::Read>::unsubscribe(device_);
    bus_.reset();
    device_.reset();  // the last owner: the device leaves the transport
    EXPECT_FALSE(transport_->peripheralOf(key));
    remote_->notifyFeature(0x1D4B, 0, sim::Frame{B(0), B(0), B(0)});
    settle();  // a notification for the gone device finds no route
}

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MacOSTestSupport.h"

using namespace macos_test;
using devio::B;
using devio::bytes;
using devio::MacOSDevice;

namespace {

class MacOSDeviceTest : public MacOSTest {
  protected:
    std::shared_ptr<MacOSDevice> make(const hid::HidDeviceDescription& d) {
        plugged_ = hid::plugDevice(d, backend_);
        auto device = std::make_shared<MacOSDevice>(nullptr, plugged_->ref(), nullptr);
        device->checkConnection(true);
        return device;
    }
    std::shared_ptr<Backend> backend_ = std::make_shared<Backend>();
    std::shared_ptr<hid::VirtualHidDevice> plugged_;
};

devio::Bytes sequence(std::size_t n, unsigned first = 0x10) {
    devio::Bytes b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(B(i == 0 ? first : 0x20 + i));
    return b;
}

}  // namespace

TEST_F(MacOSDeviceTest, FramingFollowsLengthAndSupportedKinds) {
    using Pairs = std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>;
    struct Case {
        const char* name;
        Pairs pairs;
        std::size_t length;
        std::size_t framed;  // 0: refused with errcode 1
        unsigned id;
    } cases[] = {
        {"3 bytes, short", {{0xFF43, 0x1}}, 3, 7, 0x10},
        {"7 bytes, short", {{0xFF43, 0x3}}, 7, 7, 0x10},
        {"10 bytes, short+long", {{0xFF43, 0x3}}, 10, 20, 0x11},
        {"21 bytes, short+long", {{0xFF43, 0x3}}, 21, 0, 0},
        {"21 bytes, very long", {{0xFF43, 0x7}}, 21, 64, 0x12},
        {"64 bytes, very long", {{0xFF43, 0x4}}, 64, 64, 0x12},
        {"65 bytes", {{0xFF43, 0x7}}, 65, 0, 0},
        {"0xFF43 wins over 0xFF00", {{0xFF43, 0x6}, {0xFF00, 0x1}}, 3, 20, 0x11},
        {"0xFF00 short and long", {{0xFF00, 0x1}, {0xFF00, 0x2}}, 5, 7, 0x10},
        {"0xFF00 long only", {{0xFF00, 0x2}}, 5, 20, 0x11},
        {"no kind", {{0xFF00, 0x3}}, 5, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = remote(0x4001);
        d.usagePairs = c.pairs;
        auto device = make(d);
        Recorder rec;
        ASSERT_TRUE(rec.devio::Subscriber<devio::IHardwareDevice::Write>::subscribe(
            device, devio::Delivery::Immediate));
        ASSERT_TRUE(device->open());
        devio::Bytes report = sequence(c.length, 0x99);  // the caller's first byte is ignored
        const bool ok = device->write(report, false);
        auto sent = plugged_->outputReports();
        if (c.framed == 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(devio::errcode, devio::ERR_GENERAL);
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(rec.writes.empty());
        } else {
            ASSERT_TRUE(ok);
            ASSERT_EQ(sent.size(), 1u);
            std::vector<std::uint8_t> expected(c.framed, 0);
            expected[0] = static_cast<std::uint8_t>(c.id);
            for (std::size_t i = 1; i < c.length; ++i) expected[i] = static_cast<std::uint8_t>(0x20 + i);
            EXPECT_EQ(sent[0], expected);
            ASSERT_EQ(rec.writes.size(), 1u);
            EXPECT_EQ(raw(std::get<0>(rec.writes[0])), expected);
            EXPECT_EQ(std::get<1>(rec.writes[0]), devio::ERR_NONE);
        }
        device->close();
    }
}

TEST_F(MacOSDeviceTest, WriteResultsMapToLibraryErrors) {
    struct Case {
        bool bluetooth;
        hid::IOReturn system;
        devio::ErrorCode code;
        std::uint32_t sys;
        bool recovery;
    } cases[] = {
        {false, hid::kIOReturnSuccess, devio::ERR_NONE, 0, false},
        {false, hid::kIOReturnExclusiveAccess, devio::ERR_HID_WRITE, 0xE00002C5, false},
        {false, hid::kIOReturnError, devio::ERR_HID_WRITE, 0xE00002BC, false},
        {false, hid::kIOReturnAborted, devio::ERR_HID_ABORTED, 0xE00002EB, false},
        {false, hid::kIOUSBPipeStalled, devio::ERR_HID_ABORTED, 0xE000404F, false},
        {false, hid::kIOReturnNoDevice, devio::ERR_HID_WRITE, 0xE00002C0, false},
        {true, hid::kIOReturnExclusiveAccess, devio::ERR_NOT_CONNECTED, 0, true},
        {true, hid::kIOReturnError, devio::ERR_NOT_CONNECTED, 0, true},
        {true, hid::kIOReturnNotPermitted, devio::ERR_NOT_CONNECTED, 0, true},
        {true, hid::kIOReturnAborted, devio::ERR_HID_ABORTED, 0xE00002EB, false},
        {true, hid::kIOReturnNotOpen, devio::ERR_HID_WRITE, 0xE00002CD, false},
    };
    host();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.system << (c.bluetooth ? " bluetooth" : " usb"));
        platform::bluetooth::resetForTesting();
        if (c.bluetooth) platform::bluetooth::addPairedDevice("00-11-22-33-44-55", "BT", true);
        auto device = make(c.bluetooth ? bluetoothRemote("00-11-22-33-44-55") : remote(0x4002));
        Recorder rec;
        ASSERT_TRUE(rec.devio::Subscriber<devio::IHardwareDevice::Write>::subscribe(
            device, devio::Delivery::Immediate));
        ASSERT_TRUE(device->open());
        device->checkConnection(true);
        plugged_->scriptWriteResults({c.system});
        devio::clear_error();
        const bool ok = device->write(bytes({0x10, 0xFF, 0x00, 0x1A}), false);
        EXPECT_EQ(ok, c.system == hid::kIOReturnSuccess);
        EXPECT_EQ(devio::errcode, c.code);
        EXPECT_EQ(devio::errcode_sys, c.sys);
        ASSERT_EQ(rec.writes.size(), 1u);  // reported whatever the outcome
        EXPECT_EQ(std::get<1>(rec.writes[0]), c.code);
        EXPECT_EQ(std::get<2>(rec.writes[0]), c.sys);
        EXPECT_EQ(device->inRecovery(), c.recovery);
        device->close();
    }
}

TEST_F(MacOSDeviceTest, WritesRefusedBeforeReachingTheDevice) {
    auto device = make(remote(0x4003));
    EXPECT_FALSE(device->write(bytes({0x10, 0xFF}), false));  // not opened
    EXPECT_EQ(devio::errcode, devio::ERR_GENERAL);
    ASSERT_TRUE(device->open());
    EXPECT_FALSE(device->write({}, false));
    EXPECT_EQ(devio::errcode, devio::ERR_GENERAL);

    // A blocking write from the reader thread could never see its reply.
    std::atomic<int> onReader{-1};
    struct Handler : devio::Subscriber<devio::IHardwareDevice::Read> {
        std::shared_ptr<MacOSDevice> device;
        std::atomic<int>* result;
        void onRead(std::vector<devio::Byte>, bool, unsigned int, unsigned int) override {
            const bool ok = device->write(devio::bytes({0x10, 0xFF, 0x00, 0x1A}), true);
            *result = ok ? 0 : static_cast<int>(devio::errcode);
        }
    } handler;
    handler.device = device;
    handler.result = &onReader;
    ASSERT_TRUE(handler.subscribe(device, devio::Delivery::Immediate));
    plugged_->pushInputReport({0x10, 0xFF, 0x00, 0x00, 0, 0, 0});
    ASSERT_TRUE(pumpUntil([&] { return onReader.load() != -1; }));
    EXPECT_EQ(onReader.load(), devio::ERR_WRITE_ON_READER);
    EXPECT_TRUE(device->write(bytes({0x10, 0xFF, 0x00, 0x1A}), true));  // from another thread: fine

    // A reader whose loop has ended leaves nobody to deliver a reply.
    hid::CFRunLoopStop(device->readerLoop());
    ASSERT_TRUE(pumpUntil([&] { return !device->hasReaderThread(); }));
    EXPECT_FALSE(device->write(bytes({0x10, 0xFF, 0x00, 0x1A}), true));
    EXPECT_EQ(devio::errcode, devio::ERR_NO_READER);
    EXPECT_TRUE(device->write(bytes({0x10, 0xFF, 0x00, 0x1A}), false));
    handler.unsubscribe(device);

    // Without hardware connection (an unconnected Bluetooth device).
    auto bt = make(bluetoothRemote("00-11-22-33-44-66"));
    ASSERT_TRUE(bt->open());
    EXPECT_FALSE(bt->write(bytes({0x10, 0xFF}), false));
    EXPECT_EQ(devio::errcode, devio::ERR_NOT_CONNECTED);
    bt->close();
}

TEST_F(MacOSDeviceTest, OnlyKorrinReportIdsPassTheInputFilter) {
    auto device = make(remote(0x4004));
    Recorder rec;
    ASSERT_TRUE(
        rec.devio::Subscriber<devio::IHardwareDevice::Read>::subscribe(device, devio::Delivery::Immediate));
    EXPECT_TRUE(device->isOpened());  // the first Read subscription opens
    const std::vector<std::vector<std::uint8_t>> reports = {
        {0x02, 1, 2},    {0x20, 1, 2},
        {0x01},          {0x10, 0xFF, 0, 0, 0, 0, 0},
        {0x11, 0xFF, 2}, std::vector<std::uint8_t>(64, 0x12)};
    for (const auto& r : reports) plugged_->pushInputReport(r);
    ASSERT_TRUE(pumpUntil([&] { return rec.readCount() == 3; }));
    EXPECT_EQ(raw(rec.reads[0]), reports[3]);
    EXPECT_EQ(raw(rec.reads[1]), reports[4]);
    EXPECT_EQ(raw(rec.reads[2]), reports[5]);  // whole
    device->onInputReport(nullptr, 0);         // an empty report is still input
    EXPECT_EQ(rec.readCount(), 4u);
    EXPECT_TRUE(rec.reads[3].empty());
}

TEST_F(MacOSDeviceTest, OpenAndCloseStartAndJoinTheReaderThread) {
    auto device = make(remote(0x4005));
    for (int i = 0; i < 50; ++i) {  // close right after open: the stop must not be lost
        ASSERT_TRUE(device->open());
        ASSERT_TRUE(device->open());  // already open: no second thread
        EXPECT_EQ(plugged_->openCount(), 1);
        device->close();
        EXPECT_FALSE(device->isOpened());
        EXPECT_EQ(plugged_->openCount(), 0);
        EXPECT_EQ(plugged_->scheduledLoopCount(), 0u);
    }
    // Every Read unsubscription closes, even with another subscriber left.
    Recorder a, b;
    ASSERT_TRUE(
        a.devio::Subscriber<devio::IHardwareDevice::Read>::subscribe(device, devio::Delivery::Immediate));
    ASSERT_TRUE(
        b.devio::Subscriber<devio::IHardwareDevice::Read>::subscribe(device, devio::Delivery::Immediate));
    EXPECT_TRUE(device->isOpened());
    a.devio::Subscriber<devio::IHardwareDevice::Read>::unsubscribe(device);
    EXPECT_FALSE(device->isOpened());

    // A device without handle: paired and away is fine, anything else is an error.
    auto away = std::make_shared<MacOSDevice>(nullptr, nullptr, nullptr);
    EXPECT_FALSE(away->open());
    EXPECT_EQ(devio::errcode, devio::ERR_GENERAL);
    away->setBluetoothDeviceObject(platform::bluetooth::addPairedDevice("00-11-22-33-44-77", "BT", false),
                                   0xB016);
    EXPECT_TRUE(away->open());
    EXPECT_FALSE(away->isOpened());
}

TEST_F(MacOSDeviceTest, ClosingFromItsOwnReadHandlerDoesNotHang) {
    auto device = make(remote(0x4006));
    struct Handler : devio::Subscriber<devio::IHardwareDevice::Read> {
        std::shared_ptr<MacOSDevice> device;
        std::atomic<bool> done{false};
        void onRead(std::vector<devio::Byte>, bool, unsigned int, unsigned int) override {
            device->close();
            done = true;
        }
    } handler;
    handler.device = device;
    ASSERT_TRUE(handler.subscribe(device, devio::Delivery::Immediate));
    plugged_->pushInputReport({0x10, 0xFF, 0, 0, 0, 0, 0});
    ASSERT_TRUE(pumpUntil([&] { return handler.done.load(); }));
    EXPECT_FALSE(device->isOpened());
    ASSERT_TRUE(device->open());  // and it opens again
    handler.device.reset();
}

TEST_F(MacOSDeviceTest, ConcurrentWritersNeverMixTheirBytes) {
    auto device = make(remote(0x4007));
    ASSERT_TRUE(device->open());
    constexpr int kThreads = 4, kWrites = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            devio::Bytes report(20, B(0x30 + t));
            for (int i = 0; i < kWrites; ++i) device->write(report, false);
        });
    for (auto& w : writers) w.join();
    auto sent = plugged_->outputReports();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kThreads * kWrites));
    for (const auto& r : sent) {
        ASSERT_EQ(r.size(), 20u);
        EXPECT_EQ(r[0], 0x11);
        for (std::size_t i = 2; i < r.size(); ++i) ASSERT_EQ(r[i], r[1]);
    }
}

TEST_F(MacOSDeviceTest, PropertiesNameAndBusType) {
    struct Case {
        std::optional<std::string> transport;
        std::int64_t pid;
        devio::BusType type;
    } cases[] = {
        {std::nullopt, 0xB012, devio::BusType::Bluetooth},
        {std::nullopt, 0xC52B, devio::BusType::Usb},
        {"USB", 0xB012, devio::BusType::Usb},
        {"Bluetooth", 0x4001, devio::BusType::Bluetooth},
        {"Bluetooth Low Energy", 0x4001, devio::BusType::Bluetooth},
    };
    for (const auto& c : cases) {
        auto d = remote(c.pid, "Presenter");
        d.transport = c.transport;
        d.registryPath = "IOService:/USB/Presenter@1";
        auto device = make(d);
        EXPECT_EQ(device->bus_type(), c.type);
        EXPECT_EQ(device->pid(), static_cast<std::uint32_t>(c.pid));
        EXPECT_EQ(device->name(), "Presenter");
        EXPECT_EQ(device->serialNumber(), "SN-" + std::to_string(c.pid));
        EXPECT_EQ(device->path(), "IOService:/USB/Presenter@1");
    }
    auto none = std::make_shared<MacOSDevice>(nullptr, nullptr, nullptr);
    EXPECT_EQ(none->bus_type(), devio::BusType::Usb);
    EXPECT_EQ(none->pid(), 0u);
    EXPECT_FALSE(none->connected());
}

TEST_F(MacOSDeviceTest, ResponseTimeAdaptsTheTimeOutOnce) {
    auto device = make(remote(0x4008));
    EXPECT_EQ(device->commandTimeoutInMs(), 3000u);
    device->setActualResponseTimeMs(3000);
    EXPECT_EQ(device->commandTimeoutInMs(), 3000u);
    device->setActualResponseTimeMs(4001);
    EXPECT_EQ(device->commandTimeoutInMs(), 6001u);
    device->setActualResponseTimeMs(8000);
    EXPECT_EQ(device->commandTimeoutInMs(), 6001u);
}

TEST_F(MacOSDeviceTest, BluetoothIdentityFromAddressOrLocationId) {
    namespace bt = platform::bluetooth;
    bt::addPairedDevice("aa-bb-12-34-56-78", "Located", true);
    auto d = remote(0xB017, "HID name");
    d.locationId = 0x12345678;
    auto plugged = hid::plugDevice(d);
    EXPECT_EQ(MacOSDevice::staticGetDeviceAddressProperty(plugged->ref()), "XX-XX-12-34-56-78");
    auto found = MacOSDevice::staticBluetoothDeviceFromHidRef(plugged->ref());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->addressString(), "aa-bb-12-34-56-78");

    auto device = std::make_shared<MacOSDevice>(nullptr, plugged->ref(), nullptr);
    EXPECT_EQ(device->path(), "/Bluetooth/aa-bb-12-34-56-78");
    ASSERT_TRUE(device->open());
    EXPECT_EQ(device->name(), "Located");  // the Bluetooth name wins
    EXPECT_EQ(device->getBTAddress(), "aa-bb-12-34-56-78");
    device->checkConnection(true);
    EXPECT_TRUE(device->connected());
    device->close();

    auto zero = remote(0xB018);
    zero.locationId = 0;
    EXPECT_EQ(MacOSDevice::staticGetDeviceAddressProperty(hid::plugDevice(zero)->ref()), "");
}

TEST_F(MacOSDeviceTest, ConnectionFollowsBluetoothNotifications) {
    namespace bt = platform::bluetooth;
    bt::addPairedDevice("00-11-22-33-44-55", "BT", true);
    bt::addPairedDevice("00-11-22-33-44-99", "Other", false);
    auto device = make(bluetoothRemote("00-11-22-33-44-55"));
    Recorder rec;
    ASSERT_TRUE(rec.devio::Subscriber<devio::IHardwareDevice::Connect>::subscribe(
        device, devio::Delivery::Immediate));
    ASSERT_TRUE(device->open());  // finds its Bluetooth identity
    device->checkConnection(true);
    EXPECT_TRUE(device->connected());
    bt::setConnected("00-11-22-33-44-99", true);  // someone else's connection
    drainMain();
    EXPECT_TRUE(rec.all().empty());
    bt::setConnected("00-11-22-33-44-55", false);
    drainMain();
    EXPECT_EQ(rec.all(), (std::vector<std::string>{"disconnect"}));
    bt::setConnected("00-11-22-33-44-55", true);
    drainMain();
    EXPECT_EQ(rec.all(), (std::vector<std::string>{"disconnect", "connect"}));
    device->close();

    // A device its maker's own driver holds is never connected for the library.
    auto owned = bluetoothRemote("00-11-22-33-44-55");
    owned.registryPath = "IOService:/BT/Velmora Bluetooth HID Driver/Remote@2";
    auto driverOwned = make(owned);
    EXPECT_FALSE(driverOwned->connected());
    EXPECT_FALSE(driverOwned->connected_hw());
}

TEST_F(MacOSDeviceTest, RefusedBluetoothWritesRecoverThroughTheProbe) {
    devio::timing::set_scale(0.001);
    host();
    platform::bluetooth::addPairedDevice("00-11-22-33-44-55", "BT", true);
    auto device = make(bluetoothRemote("00-11-22-33-44-55"));
    Recorder rec;
    ASSERT_TRUE(rec.devio::Subscriber<devio::IHardwareDevice::Connect>::subscribe(
        device, devio::Delivery::Immediate));
    ASSERT_TRUE(device->open());
    device->checkConnection(true);
    plugged_->scriptWriteResults({hid::kIOReturnExclusiveAccess, hid::kIOReturnExclusiveAccess});
    EXPECT_FALSE(device->write(bytes({0x10, 0xFF, 0x00, 0x1A}), true));
    EXPECT_EQ(devio::errcode, devio::ERR_NOT_CONNECTED);
    EXPECT_EQ(rec.all(), (std::vector<std::string>{"disconnect"}));
    EXPECT_FALSE(device->connected());
    // First probe refused, the second goes out and ends the recovery.
    ASSERT_TRUE(pumpUntil([&] { return rec.all().size() == 2; }));
    EXPECT_EQ(rec.all(), (std::vector<std::string>{"disconnect", "connect"}));
    EXPECT_FALSE(device->inRecovery());
    auto sent = plugged_->outputReports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::vector<std::uint8_t>{0x10, 0xFF, 0x1F, 0, 0, 0, 0}));
    device->close();
}

// The registry's maximum input report size is checked before it sizes the input buffer.
TEST_F(MacOSDeviceTest, InputReportSizeFromTheRegistryIsChecked) {
    struct Case {
        std::int64_t registry;
        std::size_t buffer;
    } cases[] = {{64, 64}, {20, 20}, {0, 0}, {-1, 0}, {std::int64_t{1} << 20, 64}, {0x7FFFFFFF, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.registry);
        auto d = remote(0x4002);
        d.maxInputReportSize = c.registry;
        auto device = make(d);
        EXPECT_EQ(device->inputBufferSize(), c.buffer);
    }
}

// open() on a commanding thread learns the Bluetooth identity and caches the product id while the
// main loop reads them (a data race under ThreadSanitizer before they were guarded).
TEST_F(MacOSDeviceTest, OpeningOnAnotherThreadWhileMainReadsTheBluetoothIdentity) {
    platform::bluetooth::addPairedDevice("00-11-22-33-44-55", "BT", true);
    auto bus = std::make_shared<devio::MacOSBus>(nullptr);
    plugged_ = hid::plugDevice(bluetoothRemote("00-11-22-33-44-55"), backend_);
    auto device = std::make_shared<MacOSDevice>(bus, plugged_->ref(), nullptr);
    std::atomic<bool> stop{false};
    std::thread opener([&] {
        for (int i = 0; i < 50 && !stop; ++i) {
            device->open();
            device->close();
        }
        stop = true;
    });
    std::size_t seen = 0;
    while (!stop) {
        seen += device->getBTAddress().size() + device->name().size() + device->path().size();
        seen += static_cast<std::size_t>(device->bus_type()) + bus->pidCache().size();
    }
    opener.join();
    EXPECT_EQ(device->getBTAddress(), "00-11-22-33-44-55");
    EXPECT_EQ(bus->pidCache().count("00-11-22-33-44-55"), 1u);
    EXPECT_GT(seen, 0u);
}

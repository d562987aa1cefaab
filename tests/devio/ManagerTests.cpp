#include <map>
#include <thread>
#include <vector>

#include "DevioTestSupport.h"
#include "IDevice.h"
#include "IReceiver.h"

using namespace devio;

namespace {

class FakeChannel : public IHardwareDevice {
  public:
    FakeChannel(std::string path, unsigned pid, BusType type, std::weak_ptr<IHardwareBus> bus)
        : path_(std::move(path)), pid_(pid), type_(type), bus_(std::move(bus)) {}
    bool connected() override { return true; }
    bool open() override { return true; }
    void close() override {}
    bool write(std::vector<Byte>, bool) override { return true; }
    std::weak_ptr<IHardwareBus> bus() override { return bus_; }
    std::string path() override { return path_; }
    std::uint32_t pid() override { return pid_; }
    std::string name() override { return "fake"; }
    std::uint32_t activity() override { return 0; }
    BusType bus_type() override { return type_; }
    std::uint32_t bus_port() override { return 0; }

  private:
    std::string path_;
    unsigned pid_;
    BusType type_;
    std::weak_ptr<IHardwareBus> bus_;
};

struct Journal {
    std::vector<std::string> lines;
    void add(std::string s) { lines.push_back(std::move(s)); }
};

class FakeBus : public IHardwareBus, public Producer<IHardwareBus::PlugUnplug> {
  public:
    std::vector<std::shared_ptr<IHardwareDevice>> channels;
    bool failDevices = false;
    int devicesCalls = 0;
    int refreshCalls = 0;
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override {
        ++devicesCalls;
        if (failDevices) {
            set_error(ERR_TIMEOUT);
            return {};
        }
        return channels;
    }
    void refresh() override { ++refreshCalls; }
    std::shared_ptr<FakeChannel> add(const std::string& path, unsigned pid, BusType type,
                                     std::shared_ptr<IHardwareBus> self) {
        auto c = std::make_shared<FakeChannel>(path, pid, type, self);
        channels.push_back(c);
        return c;
    }
    void plug(std::shared_ptr<IHardwareDevice> c) {
        produce([c](PlugUnplug* s) { s->onPlug(c); }, "FakeBus::PlugUnplug::onPlug");
    }
    void unplug(std::shared_ptr<IHardwareDevice> c) {
        produce([c](PlugUnplug* s) { s->onUnplug(c); }, "FakeBus::PlugUnplug::onUnplug");
    }
    void power(bool sleeping) {
        produce([sleeping](PlugUnplug* s) { s->onPowerChange(sleeping); },
                "FakeBus::PlugUnplug::onPowerChange");
    }
};

class FakeManagedDevice : public IDevice {
  public:
    FakeManagedDevice(std::shared_ptr<IHardwareDevice> c, Journal* j) : channel_(std::move(c)), journal_(j) {}
    void initDevice(std::shared_ptr<IDeviceManager>) override {}
    void uninitDevice() override { journal_->add("uninit " + path()); }
    bool connected() override { return true; }
    bool isRemoved() override { return false; }
    BusType getBusType() override { return channel_->bus_type(); }
    BusType bus_type() override { return channel_->bus_type(); }
    int bus_port() override { return 0; }
    std::shared_ptr<IReceiver> receiver() override { return nullptr; }
    std::string path() override { return channel_->path(); }
    int pid() override { return static_cast<int>(channel_->pid()); }
    std::string name() override { return "fake"; }
    int swid() override { return 10; }
    int activity() override { return 0; }
    bool set_configured(std::shared_ptr<Feature>) override { return true; }
    bool configured() override { return false; }
    bool set_pending(std::shared_ptr<Feature>) override { return true; }
    bool pending() override { return false; }
    bool shutdown() override {
        journal_->add("shutdown " + path());
        return true;
    }
    void forget() override {}
    std::weak_ptr<IDeviceManager> manager() override { return {}; }
    std::shared_ptr<IFeature> feature_by_id(int) override { return nullptr; }
    std::vector<std::shared_ptr<IFeature>> features() override { return {}; }
    bool sendCommand(const std::vector<Byte>&, bool) override { return true; }
    bool sendSynchronousCommand(const std::vector<Byte>&, std::vector<Byte>&, Cached,
                                const std::vector<unsigned int>&) override {
        return false;
    }
    void abandon() override {}
    bool retry_load_feature_root() override { return true; }
    void* handle() override { return nullptr; }
    void confirm_configuration() override { journal_->add("confirm " + path()); }

  protected:
    std::shared_ptr<IHardwareDevice> channel_;
    Journal* journal_;
};

// A receiver object is a device and a bus at once.
class FakeReceiver : public FakeManagedDevice, public FakeBus {
  public:
    using FakeBus::devices;
    using FakeManagedDevice::FakeManagedDevice;
};

struct ArrivalSink : Subscriber<IDeviceManager::ArrivalRemoval>, Subscriber<IDeviceManager::UnreportedError> {
    std::vector<std::string> events;
    std::vector<int> errors;
    void onDeviceArrival(std::shared_ptr<IDevice> d) override { events.push_back("+" + d->path()); }
    void onDeviceRemoval(std::shared_ptr<IDevice> d) override { events.push_back("-" + d->path()); }
    void onUnreportedError(const char*, ErrorCode code, const char*, unsigned long) override {
        errors.push_back(code);
    }
};

}  // namespace

class ManagerTest : public DevioTest {
  protected:
    void SetUp() override {
        DevioTest::SetUp();
        bus = std::make_shared<FakeBus>();
        DeviceManager::set_bus_factory([this](std::shared_ptr<DeviceManager>) { return bus; });
        DeviceManager::set_device_factory_for_testing(
            [this](std::shared_ptr<DeviceManager>, std::shared_ptr<IHardwareDevice> c,
                   const ReceiverInfo* r) -> std::shared_ptr<IDevice> {
                if (r) {
                    auto rx = std::make_shared<FakeReceiver>(c, &journal);
                    rx->failDevices = receiversFail;
                    receivers[c->path()] = rx;
                    return std::shared_ptr<FakeManagedDevice>(rx, static_cast<FakeManagedDevice*>(rx.get()));
                }
                return std::make_shared<FakeManagedDevice>(c, &journal);
            });
        host();
    }
    void TearDown() override {
        DevioTest::TearDown();
        DeviceManager::set_bus_factory(nullptr);
        DeviceManager::set_device_factory_for_testing(nullptr);
    }
    // The host's settings: Bluetooth, BLE and receivers on, plain USB off.
    void hostSettings() {
        cdevio.config_set(ConfigItem::UsbDevices, false);
        cdevio.config_set(ConfigItem::ReceiverDevices, true);
        cdevio.config_set(ConfigItem::BluetoothDevices, true);
        cdevio.config_set(ConfigItem::BluetoothLeDevices, true);
    }
    bool start(ArrivalSink& sink) {
        std::shared_ptr<IDeviceManager> m = cdevio;
        return sink.Subscriber<IDeviceManager::ArrivalRemoval>::subscribe(m, Delivery::Queued);
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (auto& d : cdevio.devices()) out.push_back(d->path());
        return out;
    }

    Journal journal;
    std::shared_ptr<FakeBus> bus;
    std::map<std::string, std::shared_ptr<FakeReceiver>> receivers;
    bool receiversFail = false;
};

TEST_F(ManagerTest, DetectionFilter) {
    struct Case {
        const char* path;
        unsigned pid;
        BusType type;
        bool detected;
    } cases[] = {
        {"/usb-remote", 0xB001, BusType::Usb, false},      // wired device of the maker: item 5 is off
        {"/usb-receiver", 0xC510, BusType::Usb, true},     // receiver range with item 4
        {"/usb-unknown-rx", 0xC5FE, BusType::Usb, true},   // any id of the range is detected
        {"/slot", 0xB002, BusType::Receiver, true},        // behind a receiver: item 4
        {"/bt", 0xB003, BusType::Bluetooth, true},         // item 0
        {"/ble", 0xB004, BusType::BluetoothLe, true},      // item 1
        {"/other", 0xB005, static_cast<BusType>(7), true}  // unknown kinds pass
    };
    hostSettings();
    for (auto& c : cases) bus->add(c.path, c.pid, c.type, bus);
    ArrivalSink sink;
    ASSERT_TRUE(start(sink));
    auto listed = paths();
    for (auto& c : cases)
        EXPECT_EQ(std::find(listed.begin(), listed.end(), c.path) != listed.end(), c.detected) << c.path;
    pump();
    EXPECT_TRUE(sink.events.empty());  // devices found while the subscription started the buses
}

TEST_F(ManagerTest, RuntimeArrivalsAndRemovalsAreAnnouncedOnceInPathOrder) {
    hostSettings();
    ArrivalSink sink;
    ASSERT_TRUE(start(sink));
    auto a = std::make_shared<FakeChannel>("/dev/ab", 0xB001, BusType::Bluetooth, bus);
    auto b = std::make_shared<FakeChannel>("/dev/a", 0xB001, BusType::Bluetooth, bus);
    auto a2 = std::make_shared<FakeChannel>("/dev/ab", 0xB001, BusType::Bluetooth, bus);
    bus->plug(a);
    bus->plug(b);
    bus->plug(a2);  // same path again
    pump();
    EXPECT_EQ(paths(), (std::vector<std::string>{"/dev/a", "/dev/ab"}));
    bus->unplug(a);
    pump();
    EXPECT_EQ(sink.events, (std::vector<std::string>{"+/dev/ab", "+/dev/a", "-/dev/ab"}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/dev/a"}));
}

TEST_F(ManagerTest, ConfigChangeRebuildsBusesWithRemovalEvents) {
    hostSettings();
    bus->add("/rx", 0xC511, BusType::Usb, bus);
    bus->add("/bt", 0xB003, BusType::Bluetooth, bus);
    ArrivalSink sink;
    ASSERT_TRUE(start(sink));
    ASSERT_EQ(paths().size(), 2u);
    EXPECT_TRUE(cdevio.config_set(ConfigItem::ReceiverDevices, false));
    pump();
    // every device leaves, then the rebuilt bus announces what still passes the filter
    EXPECT_EQ(sink.events, (std::vector<std::string>{"-/bt", "-/rx", "+/bt"}));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/bt"}));
    sink.events.clear();
    EXPECT_TRUE(cdevio.config_set(ConfigItem::ReceiverDevices, false));  // unchanged: nothing
    pump();
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(ManagerTest, FailedRebuildIsReportedAndRetriedLater) {
    hostSettings();
    bus->add("/bt", 0xB003, BusType::Bluetooth, bus);
    ArrivalSink sink;
    ASSERT_TRUE(start(sink));
    bus->failDevices = true;
    EXPECT_FALSE(cdevio.config_set(ConfigItem::UsbDevices, true));
    bus->failDevices = false;
    EXPECT_EQ(paths(), (std::vector<std::string>{"/bt"}));  // started again on demand
}

TEST_F(ManagerTest, ReceiverRetryBacksOffThenSucceeds) {
    timing::set_scale(0.001);
    hostSettings();
    auto rxChannel = bus->add("/rx", 0xC510, BusType::Usb, bus);
    receiversFail = true;
    ArrivalSink sink;
    ASSERT_TRUE(start(sink));
    auto rx = receivers.at("/rx");
    auto rxBus = std::shared_ptr<IHardwareBus>(rx, static_cast<IHardwareBus*>(rx.get()));
    auto slot = std::make_shared<FakeChannel>("/rx/slot1", 0xB010, BusType::Receiver, rxBus);
    // the initial addBus failed: retries after 2000 and 8000 ms (scaled)
    ASSERT_TRUE(pumpUntil([&] { return rx->devicesCalls >= 3; }));
    EXPECT_GE(cdevio.get_existing_impl()->retry_count(), 2);
    rx->failDevices = false;
    rx->channels.push_back(slot);
    ASSERT_TRUE(pumpUntil([&] { return cdevio.get_existing_impl()->retry_count() == 0; }));
    pump();
    EXPECT_EQ(paths(), (std::vector<std::string>{"/rx", "/rx/slot1"}));
    EXPECT_EQ(cdevio.devices_on_bus(cdevio.devices()[0]).size(), 1u);
    // Unplugging the receiver removes its slot devices first.
    sink.events.clear();
    bus->unplug(rxChannel);
    pump();
    EXPECT_EQ(sink.events, (std::vector<std::string>{"-/rx/slot1", "-/rx"}));
}

// The host may start the buses itself before anything subscribed; a receiver whose first
// enumeration fails then is retried like any other.
TEST_F(ManagerTest, BusesStartedDirectlyRetryAFailingReceiver) {
    hostSettings();
    bus->add("/rx", 0xC510, BusType::Usb, bus);
    receiversFail = true;
    EXPECT_TRUE(cdevio.connectToHardwareBusses());
    EXPECT_EQ(cdevio.get_existing_impl()->retry_count(), 1);
}

TEST_F(ManagerTest, ReceiverRetryGivesUpAfterNinePassesWithCode77Twice) {
    timing::set_scale(0.00002);  // 2,042,000 ms of back-off in about 40 ms
    hostSettings();
    bus->add("/rx", 0xC510, BusType::Usb, bus);
    ArrivalSink sink;
    std::shared_ptr<IDeviceManager> m = cdevio;
    sink.Subscriber<IDeviceManager::UnreportedError>::subscribe(m, Delivery::Immediate);
    receiversFail = true;
    cdevio.devices();
    ASSERT_TRUE(pumpUntil([&] { return sink.errors.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(sink.errors, (std::vector<int>{77, 77}));
    EXPECT_EQ(cdevio.get_existing_impl()->retry_count(), 0);
}

TEST_F(ManagerTest, WakeReenumeratesReceiversAndConfirmsEveryDevice) {
    hostSettings();
    bus->add("/rx", 0xC510, BusType::Usb, bus);
    bus->add("/bt", 0xB003, BusType::Bluetooth, bus);
    ArrivalSink sink;
    ASSERT_TRUE(start(sink));
    auto rx = receivers.at("/rx");
    const int before = rx->devicesCalls;
    bus->power(true);
    pump();
    EXPECT_EQ(rx->devicesCalls, before);
    EXPECT_TRUE(journal.lines.empty());
    bus->power(false);
    pump();
    EXPECT_EQ(rx->devicesCalls, before + 1);
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"confirm /bt", "confirm /rx"}));
}

TEST_F(ManagerTest, ShutdownReleasesDevicesWithoutRemovalEvents) {
    hostSettings();
    bus->add("/bt", 0xB003, BusType::Bluetooth, bus);
    ArrivalSink sink;
    ASSERT_TRUE(start(sink));
    cdevio.shutdown();
    pump();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"shutdown /bt", "uninit /bt"}));
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(ManagerTest, ArrivalSubscriptionRefusedWhileBusesCannotStart) {
    DeviceManager::set_bus_factory([](std::shared_ptr<DeviceManager>) { return nullptr; });
    ArrivalSink sink;
    EXPECT_FALSE(start(sink));
    EXPECT_TRUE(cdevio.devices().empty());
}

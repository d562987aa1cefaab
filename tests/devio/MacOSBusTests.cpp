#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "MacOSTestSupport.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/hid/FileEvents.h"
#include "simulator/HidAttachment.h"
#include "simulator/RemoteModel.h"
#include "support/DeepPropertyLists.h"
#include "support/FileText.h"
#include "support/HostileFiles.h"
#include "support/UnreadableFiles.h"

using namespace macos_test;
using namespace std::chrono_literals;
using devio::MacOSBus;
using devio::MacOSDevice;
namespace bt = platform::bluetooth;

namespace {

class MacOSBusTest : public MacOSTest {
  protected:
    void SetUp() override {
        MacOSTest::SetUp();
        manager_ = devio::cdevio.getimpl();
    }
    void TearDown() override {
        bus_.reset();
        manager_.reset();
        MacOSTest::TearDown();
    }
    // A bus with the host's switches (classic and LE Bluetooth on unless told otherwise).
    std::shared_ptr<MacOSBus> startBus(bool bluetooth = true) {
        manager_->config_set(devio::ConfigItem::BluetoothDevices, bluetooth);
        manager_->config_set(devio::ConfigItem::BluetoothLeDevices, bluetooth);
        bus_ = MacOSBus::create(manager_);
        EXPECT_TRUE(rec_.devio::Subscriber<devio::IHardwareBus::PlugUnplug>::subscribe(
            bus_, devio::Delivery::Immediate));
        return bus_;
    }
    std::shared_ptr<devio::DeviceManager> manager_;
    std::shared_ptr<MacOSBus> bus_;
    Recorder rec_;
};

std::string pidFile() {
    return platform::hostPath("~/Library/Application Support/Velmora/ble_pids.xml");
}
const std::string kSupportDir = "~/Library/Application Support/Velmora/";

}  // namespace

TEST_F(MacOSBusTest, FirstEnumerationListsEveryMatchingDeviceOnce) {
    auto a = hid::plugDevice(remote(0x4001, "A"));
    auto b = hid::plugDevice(remote(0x4002, "B"));
    auto other = remote(0x4003, "Foreign");
    other.vendorId = 0x1234;
    auto foreign = hid::plugDevice(other);
    startBus();
    auto list = bus_->devices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->path(), a->registryPath());
    EXPECT_EQ(list[1]->path(), b->registryPath());
    EXPECT_EQ(list[0]->pid(), 0x4001u);
    EXPECT_EQ(rec_.all(),
              (std::vector<std::string>{"plug " + a->registryPath(), "plug " + b->registryPath()}));
    drainMain();  // the manager's own arrivals for devices already listed change nothing
    EXPECT_EQ(bus_->devices().size(), 2u);
    EXPECT_EQ(rec_.all().size(), 2u);
}

TEST_F(MacOSBusTest, PlugAndUnplugAtRunTimeGiveOneEventEach) {
    startBus();
    bus_->devices();
    auto a = hid::plugDevice(remote(0x4001, "A"));
    EXPECT_TRUE(rec_.all().empty());  // arrivals come on the main loop
    drainMain();
    EXPECT_EQ(rec_.all(), (std::vector<std::string>{"plug " + a->registryPath()}));
    EXPECT_EQ(bus_->devices().size(), 1u);
    std::thread([&] { a->unplug(); }).join();
    drainMain();
    EXPECT_EQ(rec_.all().back(), "unplug " + a->registryPath());
    EXPECT_TRUE(bus_->devices().empty());
}

TEST_F(MacOSBusTest, BluetoothFilterWhenBluetoothSupportIsOff) {
    struct Case {
        std::optional<std::string> transport;
        std::int64_t pid;
        bool listed;
    } cases[] = {
        {"Bluetooth Low Energy", 0x4001, false},
        {"Bluetooth", 0x4001, false},
        {std::nullopt, 0xB012, false},
        {"USB", 0xB012, true},
        {std::nullopt, 0xC52B, true},
    };
    std::vector<std::shared_ptr<hid::VirtualHidDevice>> devices;
    std::size_t expected = 0;
    for (const auto& c : cases) {
        auto d = remote(c.pid);
        d.transport = c.transport;
        devices.push_back(hid::plugDevice(d));
        expected += c.listed;
    }
    startBus(false);
    auto list = bus_->devices();
    EXPECT_EQ(list.size(), expected);
    for (auto& d : list) EXPECT_EQ(d->bus_type(), devio::BusType::Usb);
}

TEST_F(MacOSBusTest, RemovalPostedToTheMainLoopSurvivesTheBus) {
    startBus();
    auto a = hid::plugDevice(remote(0x4001));
    ASSERT_EQ(bus_->devices().size(), 1u);
    // A removal that arrives on another thread is moved to the main loop; the bus goes first.
    std::thread([&] { MacOSBus::deviceRemovalCallback(bus_.get(), 0, nullptr, a->ref()); }).join();
    const auto managers = hid::liveManagerCount();
    bus_.reset();
    drainMain();
    EXPECT_TRUE(rec_.all().size() == 1u);  // the plug only
    EXPECT_EQ(hid::liveManagerCount(), managers - 1);
    EXPECT_EQ(hid::power::registrationCount(), 0);
    a->unplug();
    drainMain();  // a removal for the dead bus's manager reaches nobody
}

TEST_F(MacOSBusTest, SleepIsAnnouncedBeforeItIsAllowedAndWakeFollows) {
    startBus();
    long sleepId = 0;
    bool ackedWhenAnnounced = true;
    struct Watch : devio::Subscriber<devio::IHardwareBus::PlugUnplug> {
        std::function<void(bool)> f;
        void onPowerChange(bool s) override { f(s); }
    } watch;
    watch.f = [&](bool sleeping) {
        if (sleeping) ackedWhenAnnounced = hid::power::acknowledged(sleepId);
    };
    ASSERT_TRUE(watch.subscribe(bus_, devio::Delivery::Immediate));
    sleepId = hid::power::injectSleep();
    drainMain();
    EXPECT_FALSE(ackedWhenAnnounced);
    EXPECT_TRUE(hid::power::acknowledged(sleepId));
    const long canSleep = hid::power::injectCanSleep();
    hid::power::injectWake();
    drainMain();
    EXPECT_TRUE(hid::power::acknowledged(canSleep));
    EXPECT_EQ(rec_.all(), (std::vector<std::string>{"sleep", "wake"}));
}

TEST_F(MacOSBusTest, PairedBluetoothRemoteStaysListedWhileAway) {
    const std::string addr = "00-11-22-33-44-55";
    bt::addPairedDevice(addr, "Away", false, MacOSBus::kMakerVendorId, 0xB015);
    bt::addPairedDevice("00-11-22-33-44-66", "Other maker", false, 0x1234, 0xB016);
    startBus();
    auto list = bus_->devices();
    ASSERT_EQ(list.size(), 1u);
    auto device = std::dynamic_pointer_cast<MacOSDevice>(list[0]);
    EXPECT_EQ(device->path(), "/Bluetooth/" + addr);
    EXPECT_EQ(device->pid(), 0xB015u);
    EXPECT_EQ(device->name(), "Away");
    EXPECT_EQ(device->bus_type(), devio::BusType::Bluetooth);
    EXPECT_FALSE(device->connected());
    EXPECT_TRUE(device->open());
    EXPECT_EQ(bus_->devices().size(), 1u);  // listed once
    EXPECT_TRUE(bus_->monitorRunning());

    Recorder conn;
    ASSERT_TRUE(conn.devio::Subscriber<devio::IHardwareDevice::Connect>::subscribe(
        device, devio::Delivery::Immediate));
    // Switched on: the same object takes the new handle, opens, and reports the connection.
    bt::setConnected(addr, true);
    auto hidDevice = hid::plugDevice(bluetoothRemote(addr));
    drainMain();
    EXPECT_EQ(rec_.all().size(), 1u);  // no second plug
    EXPECT_TRUE(device->isRef(hidDevice->ref()));
    EXPECT_TRUE(device->isOpened());
    EXPECT_EQ(conn.all(), (std::vector<std::string>{"connect"}));
    EXPECT_EQ(bus_->pidCache().at(addr), 0xB015);

    // Switched off: it stays listed without a handle, no removal.
    bt::setConnected(addr, false);
    hidDevice->unplug();
    drainMain();
    EXPECT_EQ(rec_.all().size(), 1u);
    EXPECT_EQ(device->handle(), nullptr);
    EXPECT_FALSE(device->isOpened());
    EXPECT_EQ(bus_->devices().size(), 1u);
}

// In the agent the bus itself reports a remote that comes back with a new handle, and the failed
// check after a command time-out is forgotten; a remote its maker's driver holds is never reported.
TEST_F(MacOSBusTest, AgentReportsABluetoothRemoteThatComesBack) {
    struct AgentBuild {
        AgentBuild() { devio::g_agent_build = true; }
        ~AgentBuild() { devio::g_agent_build = false; }
    } agentBuild;
    const std::string addr = "00-11-22-33-44-57";
    bt::addPairedDevice(addr, "Away", false, MacOSBus::kMakerVendorId, 0xB015);
    startBus();
    auto device = std::dynamic_pointer_cast<MacOSDevice>(bus_->devices().at(0));
    ASSERT_TRUE(device->open());
    EXPECT_FALSE(device->verify_connection_following_timeout());
    EXPECT_TRUE(device->connectionCheckFailed());

    Recorder conn;
    ASSERT_TRUE(conn.devio::Subscriber<devio::IHardwareDevice::Connect>::subscribe(
        device, devio::Delivery::Immediate));
    bt::setConnected(addr, true);
    auto hidDevice = hid::plugDevice(bluetoothRemote(addr));
    drainMain();
    EXPECT_TRUE(device->isRef(hidDevice->ref()));
    EXPECT_FALSE(device->connectionCheckFailed());
    EXPECT_EQ(conn.all(), (std::vector<std::string>{"connect", "connect"}));  // the check's, then the bus's
    hidDevice->unplug();
    drainMain();

    // Held by the maker's own driver: the new handle is taken, no connection is reported.
    Recorder owned;
    ASSERT_TRUE(owned.devio::Subscriber<devio::IHardwareDevice::Connect>::subscribe(
        device, devio::Delivery::Immediate));
    auto description = bluetoothRemote(addr);
    description.registryPath = "IOService:/BT/Velmora Bluetooth HID Driver/Remote@2";
    auto driverOwned = hid::plugDevice(description);
    drainMain();
    EXPECT_TRUE(device->isRef(driverOwned->ref()));
    for (const auto& e : owned.all()) EXPECT_NE(e, "connect");
}

TEST_F(MacOSBusTest, UnpairingRemovesTheDeviceThroughThePreferencesWatch) {
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::setClock(clock);
    const std::string addr = "00-11-22-33-44-55";
    bt::addPairedDevice(addr, "Away", false, MacOSBus::kMakerVendorId, 0xB015);
    startBus();
    ASSERT_EQ(bus_->devices().size(), 1u);
    bt::setPaired(addr, false);
    hid::fsevents::injectChange("/Library/Preferences/other.plist");
    hid::fsevents::injectChange(MacOSBus::kBluetoothPreferences);
    platform::RunLoop::main()->runFor(2900ms);
    EXPECT_EQ(rec_.all().size(), 1u);  // the watch waits for its latency
    platform::RunLoop::main()->runFor(200ms);
    EXPECT_EQ(rec_.all().back(), "unplug /Bluetooth/" + addr);
    EXPECT_TRUE(bus_->devices().empty());
    platform::setClock(nullptr);
}

TEST_F(MacOSBusTest, ProductIdCacheFile) {
    ASSERT_TRUE(platform::makeDirectories(platform::hostPath(kSupportDir)));
    ASSERT_TRUE(platform::writePropertyList(
        pidFile(), platform::Value(platform::Value::Dictionary{{"00-11-22-33-44-55", platform::Value(0xB015)},
                                                               {"text", platform::Value("123")},
                                                               {"huge", platform::Value(1e300)},
                                                               {"negative", platform::Value(-5)},
                                                               {"wide", platform::Value(0x10000)}})));
    // Known only from the cache (no PnP record): listed with the cached product id.
    bt::addPairedDevice("00-11-22-33-44-55", "Cached", false);
    bt::addPairedDevice("00-11-22-33-44-77", "Unknown", false);
    startBus();
    bus_->persistent_data_directory(kSupportDir);
    auto list = bus_->devices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->pid(), 0xB015u);
    EXPECT_EQ(bus_->pidCache().at("text"), 123);
    // Values that are no product id are left out.
    for (const char* bad : {"huge", "negative", "wide"}) EXPECT_EQ(bus_->pidCache().count(bad), 0u) << bad;

    int pid = 0;
    EXPECT_TRUE(bus_->lookupPid("00-11-22-33-44-55", pid));
    EXPECT_EQ(pid, 0xB015);
    EXPECT_FALSE(bus_->lookupPid("00-11-22-33-44-5", pid));
    std::filesystem::remove(pidFile());
    bus_->cachePid("00-11-22-33-44-55", 0xB015);  // unchanged: not rewritten
    EXPECT_FALSE(std::filesystem::exists(pidFile()));
    bus_->cachePid("00-11-22-33-44-88", 0xB099);
    auto file = platform::readPropertyList(pidFile());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->find("00-11-22-33-44-88")->integer(), 0xB099);
    EXPECT_EQ(file->dictionary().size(), 3u);
}

// A paired-devices list that is not what the library writes is kept aside with a log line, never
// silently replaced by the list the bus writes next: the pairings it may still hold stay for a look.
TEST_F(MacOSBusTest, ADamagedProductIdCacheIsKeptAside) {
    const std::string good =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>00-11-22-33-44-55</key><integer>45077</integer></dict></plist>\n";
    struct Case {
        const char* name;
        std::string content;  // what the file holds (for a link: the file it leads to)
        bool link;
    } cases[] = {
        {"empty", "", false},
        {"cut", good.substr(0, good.size() / 2), false},
        {"random bytes", std::string("\x93\x01\xfe\x7f\x00\x11plist\xff", 12), false},
        {"an array, not a dictionary", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>",
         false},
        {"a link to a good list", good, true},
        {"too deep (XML)", deepXmlPropertyList(200000), false},
        {"too deep (binary)", deepBinaryPropertyList(100000), false},
    };
    ASSERT_TRUE(platform::makeDirectories(platform::hostPath(kSupportDir)));
    const std::string target = platform::hostPath("~/elsewhere.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pidFile());
        std::filesystem::remove(pidFile() + ".corrupt");
        { std::ofstream(c.link ? target : pidFile(), std::ios::binary | std::ios::trunc) << c.content; }
        if (c.link) std::filesystem::create_symlink(target, pidFile());
        CapturedLog log;
        startBus();
        bus_->persistent_data_directory(kSupportDir);
        EXPECT_TRUE(bus_->pidCache().empty());
        EXPECT_TRUE(log.has("paired-devices list", "kept as " + pidFile() + ".corrupt"));
        EXPECT_EQ(std::filesystem::is_symlink(pidFile() + ".corrupt"), c.link);
        EXPECT_EQ(readFileText(c.link ? target : pidFile() + ".corrupt"), c.content);
        bus_.reset();
    }
}

// A list the account cannot read may hold every pairing: told, and left as it is for the whole run,
// while the remotes met meanwhile are remembered in memory.
TEST_F(MacOSBusTest, AnUnreadableProductIdCacheIsToldAndNotOverwritten) {
    ASSERT_TRUE(platform::makeDirectories(platform::hostPath(kSupportDir)));
    ASSERT_TRUE(platform::writePropertyList(pidFile(), platform::Value(platform::Value::Dictionary{
                                                           {"00-11-22-33-44-55", platform::Value(0xB015)}})));
    const std::string before = readFileText(pidFile());
    ASSERT_EQ(::chmod(pidFile().c_str(), 0), 0);
    {
        NoReadOverride asAnyAccount;
        if (!NoReadOverride::refusesReading(pidFile()))
            GTEST_SKIP() << "this account reads a file of mode 000 and cannot give that up";
        CapturedLog log;
        startBus();
        bus_->persistent_data_directory(kSupportDir);
        EXPECT_TRUE(log.has("paired-devices list " + pidFile() + " cannot be read", "it is not overwritten"))
            << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(bus_->pidCache().empty());
        bus_->cachePid("00-11-22-33-44-88", 0xB099);
        int pid = 0;
        EXPECT_TRUE(bus_->lookupPid("00-11-22-33-44-88", pid));
        EXPECT_EQ(pid, 0xB099);
        bus_->savePidCache();
    }
    struct stat st {};
    ASSERT_EQ(::lstat(pidFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u) << "the same file, untouched";
    ASSERT_EQ(::chmod(pidFile().c_str(), 0600), 0);
    EXPECT_EQ(readFileText(pidFile()), before);
    EXPECT_FALSE(std::filesystem::exists(pidFile() + ".corrupt"));
}

TEST(MacOSBusVersionTest, OnlyTheWholeVersionDecidesOnBluetoothLe) {
    struct Case {
        const char* version;
        bool above;
    } cases[] = {{"10.8.5", false}, {"10.9", true}, {"10.15.7", true}, {"11.7", true},
                 {"12.6", true},    {"11", true},   {"", false},       {"x.9", false}};
    for (const auto& c : cases) EXPECT_EQ(devio::systemVersionAbove(c.version, 10, 8), c.above) << c.version;

    TempRoot root;
    ASSERT_TRUE(platform::makeDirectories(platform::hostPath("/System/Library/CoreServices")));
    // The version the bus decides by is the system's own.
    for (auto [version, above] : {std::pair<const char*, bool>{"10.15.7", true}, {"12.6", true}, {"10.8", false}}) {
        ASSERT_TRUE(platform::writePropertyList(
            platform::hostPath("/System/Library/CoreServices/SystemVersion.plist"),
            platform::Value(platform::Value::Dictionary{{"ProductVersion", platform::Value(version)}})));
        EXPECT_EQ(devio::systemVersionAbove(platform::systemProductVersion(), 10, 8), above) << version;
    }
}

TEST_F(MacOSBusTest, ASimulatedRemoteAnswersThroughTheRegistry) {
    auto model = std::make_shared<sim::RemoteModel>(0xFF, 0x4005, "Simulated");
    sim::HidAttachment::Options options;
    options.productId = 0x4005;
    options.product = "Simulated";
    auto attachment = sim::HidAttachment::plug(model, options);
    startBus();
    auto list = bus_->devices();
    ASSERT_EQ(list.size(), 1u);
    auto channel = list[0];
    EXPECT_EQ(channel->name(), "Simulated");
    Recorder reader;
    ASSERT_TRUE(reader.devio::Subscriber<devio::IHardwareDevice::Read>::subscribe(
        channel, devio::Delivery::Immediate));
    // Root, function 1 (protocol version), ping byte 0x5A.
    ASSERT_TRUE(channel->write(devio::bytes({0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}), true));
    ASSERT_TRUE(pumpUntil([&] { return reader.readCount() == 1; }));
    auto reply = raw(reader.reads[0]);
    ASSERT_GE(reply.size(), 7u);
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 1, reply.begin() + 4),
              (std::vector<std::uint8_t>{0xFF, 0x00, 0x1A}));
    EXPECT_EQ(reply[6], 0x5A);
    attachment->unplug();
    drainMain();
    EXPECT_EQ(rec_.all().back(), "unplug " + channel->path());
}

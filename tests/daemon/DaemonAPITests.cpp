// The daemon's exposed device list and its device notifications, driven through records.
#include <unistd.h>

#include <cctype>

#include "Actions/ZRActionBases.h"
#include "DeviceTestSupport.h"
#include "Devices/ZRDeviceIoManager.h"
#include "Devices/ZROrlentaDevice.h"
#include "Settings/SettingsFiles.h"
#include "Utils/SystemVersionUtil.h"
#include "platform/core/Process.h"
#include "support/PrivateSessionBus.h"
#include "support/BuildPaths.h"

using Notes = std::vector<ZRDaemonDeviceNotification>;

namespace {

std::shared_ptr<ZRDeviceInfo> record(std::uint32_t pid, const std::string& address, std::int32_t state,
                                     const std::string& name = "Lumenor", std::int32_t bus = 2) {
    auto r = std::make_shared<ZRDeviceInfo>(pid, address, bus);
    r->setName(name);
    if (state) r->setConnState(state);
    return r;
}

}  // namespace

class DaemonAPITest : public DeviceLayerTest {
  protected:
    ZRDaemonAPI& api() { return ZRDaemonAPI::instance(); }
};

TEST_F(DaemonAPITest, AReadyRecordIsAnnouncedOnceWithItsBusType) {
    api().addDeviceInfoForTesting(record(0x4C2E1, "IOService:/Rx@1:0", 1));
    EXPECT_EQ(takePosts(), (Notes{note(1, 0x4C2E1, "IOService:/Rx@1:0", 2)}));
    EXPECT_EQ(api().getDeviceInfoList().size(), 1u);
    EXPECT_TRUE(takePosts().empty());
}

TEST_F(DaemonAPITest, ARecordWithoutNameStaysOutUntilItIsReady) {
    auto r = record(0x4C2E3, "IOService:/Rx@2:0", 1, "");
    api().addDeviceInfoForTesting(r);
    EXPECT_TRUE(takePosts().empty());
    EXPECT_TRUE(api().getDeviceInfoList().empty());
    r->setName(std::string("Corvex"));
    EXPECT_EQ(api().getDeviceInfoList().size(), 1u);
    EXPECT_EQ(takePosts(), (Notes{note(1, 0x4C2E3, "IOService:/Rx@2:0", 2)}));
}

// One address, two records: the connected one is shown; with both (dis)connected the later action;
// the record that loses its place goes without a removal notice.
TEST_F(DaemonAPITest, OneRecordPerAddressPrefersConnectedThenLaterAction) {
    struct Case {
        const char* name;
        std::int32_t stateA, stateB;
        double timeA, timeB;
        char exposed;
        bool secondAnnounced;
    } cases[] = {
        {"connected newcomer wins", 2, 1, 10, 5, 'B', true},
        {"connected incumbent stays", 1, 2, 5, 10, 'A', false},
        {"both connected: later wins", 1, 1, 5, 10, 'B', true},
        {"both connected: earlier loses", 1, 1, 10, 5, 'A', false},
        {"equal times keep the incumbent", 2, 2, 7, 7, 'A', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto a = record(0x4C2E1, "IOService:/X", c.stateA);
        auto b = record(0x6A51, "IOService:/X", c.stateB);
        a->setActionTime(c.timeA);
        b->setActionTime(c.timeB);
        api().addDeviceInfoForTesting(a);
        api().addDeviceInfoForTesting(b);
        auto list = api().filteredDevices();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], c.exposed == 'A' ? a : b);
        Notes expected{note(1, 0x4C2E1, "IOService:/X", 2)};
        if (c.secondAnnounced) expected.push_back(note(1, 0x6A51, "IOService:/X", 2));
        EXPECT_EQ(takePosts(), expected);
    }
}

// Addresses are one device whatever their case: a remote is never exposed twice.
TEST_F(DaemonAPITest, AddressesDifferingInCaseAreExposedOnce) {
    struct Case {
        std::uint32_t pidB;
        std::size_t announced;
    } cases[] = {{0x4C2E1, 1}, {0x4C2E3, 2}};
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        api().addDeviceInfoForTesting(record(0x4C2E1, "IOService:/Rx@14/Remote", 1));
        auto b = record(c.pidB, "ioservice:/rx@14/remote", 1);
        b->setActionTime(b->actionTime() + 1);
        api().addDeviceInfoForTesting(b);
        EXPECT_EQ(api().getDeviceInfoList().size(), 1u) << std::hex << c.pidB;
        EXPECT_EQ(takePosts().size(), c.announced);
    }
}

TEST_F(DaemonAPITest, ConnectionAndBatteryChangesAreAnnouncedWithTheirCodes) {
    auto r = record(0x4C2E1, "IOService:/Y", 1, "Lumenor", 4);
    api().addDeviceInfoForTesting(r);
    takePosts();
    auto battery = std::make_shared<ZRBatteryState>(1, 4);
    battery->update(std::chrono::system_clock::now(), 3, 50, false);
    api().updateBatteryInfoKrn200F1000(0x4C2E1, "ioservice:/y", battery);  // the first battery record
    api().updateBatteryInfoKrn200F1000(0x4C2E1, "IOService:/Y", battery);  // its percentage, first seen
    api().updateBatteryInfoKrn200F1000(0x4C2E1, "IOService:/Y", battery);  // nothing visible changed
    auto same = std::make_shared<ZRBatteryState>(*battery);
    api().updateBatteryInfoKrn200F1000(0x4C2E1, "IOService:/Y", same);  // a new object is a change
    api().updateBatteryInfoKrn200F1000(0x4C2E3, "IOService:/Y", same);  // no such record
    api().updateBatteryInfoKrn200F1000(0x4C2E1, "", same);
    EXPECT_EQ(takePosts(), Notes(3, note(4, 0x4C2E1, "IOService:/Y", 4)));
}

// The serial-number store may have lost a device's entry: its record goes all the same.
TEST_F(DaemonAPITest, RemovalPostsCodeTwoWithOrWithoutTheSerialNumberEntry) {
    for (bool withEntry : {true, false}) {
        TearDown();
        SetUp();
        auto device = ZROrlentaDevice::withModelId(0x4C2E1);
        const std::string address = device->devicePath();
        api().addDeviceInfoForTesting(record(0x4C2E1, address, 1));
        if (withEntry)
            ZRDeviceInfoManager::instance().setValueByKeyFromDeviceInfo(ZRDaemonAPI::generateSnKey(address),
                                                                        platform::Value(0x4C2E1));
        takePosts();
        api().removeDevice(*device);
        EXPECT_EQ(takePosts(), (Notes{note(2, 0x4C2E1, address)})) << withEntry;
        EXPECT_TRUE(api().pairedDevices().empty());
        EXPECT_TRUE(api().filteredDevices().empty());
        EXPECT_FALSE(
            ZRDeviceInfoManager::instance().getValueByKeyFromDeviceInfo(ZRDaemonAPI::generateSnKey(address)));
    }
}

// An old file may spell a remote's path in thousands of ways: they are one key once read, and the
// remote's removal writes the file once.
TEST_F(DaemonAPITest, RemovalWritesTheSerialNumberFileOnceHoweverManySpellingsItHeld) {
    auto device = ZROrlentaDevice::withModelId(0x4C2E1);
    const std::string address = device->devicePath();
    platform::Value::Dictionary file{{"SERNUM-another", platform::Value(0x4C2E3)}};
    for (unsigned mask = 0; mask < 4000; ++mask) {
        std::string spelled = address;
        unsigned letter = 0;
        for (char& c : spelled)
            if (std::isalpha(static_cast<unsigned char>(c)))
                c = static_cast<char>((mask >> letter++) & 1 ? std::toupper(c) : std::tolower(c));
        file[ZRDaemonAPI::generateSnKey(spelled)] = platform::Value(0x4C2E1);
    }
    ASSERT_EQ(file.size(), 4001u);
    ASSERT_TRUE(storeSettingsFile(file, ZRDeviceInfoManager::filePath()));
    ZRDeviceInfoManager::resetForTesting();
    auto& store = ZRDeviceInfoManager::instance();
    EXPECT_EQ(store.getAllKeys().size(), 2u);
    api().addDeviceInfoForTesting(record(0x4C2E1, address, 1));
    api().removeDevice(*device);
    EXPECT_EQ(store.fileWrites(), 1u);
    EXPECT_EQ(store.getAllKeys(), std::vector<std::string>{"SERNUM-another"});
    EXPECT_TRUE(api().pairedDevices().empty());
}

TEST_F(DaemonAPITest, StopAndReceiverNoticesCarryTheirFixedValues) {
    api().notifyAboutDaemonStop();
    api().unpairedReceiverArrived(0xC520);
    api().pairedReceiverArrived();
    api().unpairedReceiverRemoved();
    EXPECT_EQ(takePosts(),
              (Notes{note(5, 0xFFFF, ""), note(20, 0xC520, ""), note(22, 0, ""), note(21, 0, "")}));
}

TEST_F(DaemonAPITest, ModelIdUpdateRenamesTheRecordAndItsSerialEntry) {
    api().addDeviceInfoForTesting(record(0x6A51, "IOService:/Z", 1));
    api().updateDevicePid(0x6A51, 0x4C2E1);
    EXPECT_EQ(api().pairedDevices()[0]->productId(), 0x4C2E1u);
    EXPECT_EQ(api().getDeviceInfoByPid(0x4C2E1), api().pairedDevices()[0]);
    EXPECT_EQ(api().getDeviceInfoByPid(0x6A51), nullptr);
    auto entry = ZRDeviceInfoManager::instance().getValueByKeyFromDeviceInfo("SERNUM-IOService:/Z");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->integerValue(), 0x4C2E1);
}

// Another process of the session reads every kind of device notification with its exact keys and
// types, and ignores a forged one whose type is text.
TEST_F(DaemonAPITest, ASecondProcessObservesTheDeviceNotificationsWithTheirTypes) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    platform::DistributedNotificationCenter onBus(bus.address());
    ASSERT_TRUE(onBus.isConnectedToBus());
    ZRDaemonAPI::setNotificationCenterForTesting(&onBus);
    const std::string prefix = "test.devices." + std::to_string(::getpid());
    bool ready = false;
    onBus.addObserver(
        this, [&](const platform::DistributedNotification&) { ready = true; }, prefix + ".ready",
        std::nullopt, platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
    platform::Process peer(build_paths::program("device_notification_peer"), {prefix});
    peer.setStandardOutput(platform::Process::Stream::Pipe);
    ASSERT_TRUE(peer.launch());
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return ready; }, std::chrono::seconds(10)));

    auto device = ZROrlentaDevice::withModelId(0x4C2E1);
    const std::string path = device->devicePath();
    api().addDeviceInfoForTesting(record(0x4C2E1, path, 1));
    auto battery = std::make_shared<ZRBatteryState>(1, 4);
    battery->update(std::chrono::system_clock::now(), 4, 90, true);
    api().updateBatteryInfoKrn200F1000(0x4C2E1, path, battery);
    api().updateConnectionState(*device, false);
    api().unpairedReceiverArrived(0xC521);
    api().pairedReceiverArrived();
    api().unpairedReceiverRemoved();
    onBus.post(kZRDaemonDeviceNotification, std::nullopt,
               {{"notificationType", platform::NotificationValue("1")},
                {"productId", platform::NotificationValue(std::uint32_t{1})},
                {"deviceAddress", platform::NotificationValue("forged")}},
               true);
    api().removeDevice(*device);
    api().notifyAboutDaemonStop();
    onBus.post(prefix + ".done", std::nullopt, {}, true);
    onBus.removeObserver(this);

    const auto end = peer.waitUntilExit();
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = ::read(peer.standardOutputDescriptor(), buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    EXPECT_EQ(end.status, 0);
    const std::string withBus = " busType:u32,deviceAddress:text,notificationType:i32,productId:u32\n";
    const std::string plain = " - deviceAddress:text,notificationType:i32,productId:u32\n";
    const std::string dev = " 312033 \"" + path + "\"";
    EXPECT_EQ(out, "1" + dev + " 2" + withBus +      //
                       "4" + dev + " 2" + withBus +  //
                       "3" + dev + " 2" + withBus +  //
                       "20 50465 \"\"" + plain +     //
                       "22 0 \"\"" + plain +         //
                       "21 0 \"\"" + plain +         //
                       "2" + dev + plain +           //
                       "5 65535 \"\"" + plain +      //
                       "ignored 1\n");
}

// The actions hold back the library's events around their scripts through the daemon API.
TEST_F(DaemonAPITest, ActionsSuspendAndResumeTheLibraryEventsThroughTheDaemon) {
    auto& bridge = api().deviceIoManager();
    ZRActionEnvironment::suspendDevioRunloopEvents()();
    EXPECT_TRUE(bridge.suspended());
    ZRActionEnvironment::resumeDevioRunloopEvents()();
    EXPECT_FALSE(bridge.suspended());
    EXPECT_TRUE(ZRActionEnvironment::settingsForDevice()(nullptr).isNull());
}

TEST_F(DaemonAPITest, TheRunningSystemVersionIsRecordedInTheGlobalSettings) {
    auto& settings = ZRSettingsManager::instance();
    settings.AccessGlobalSetting();
    ASSERT_TRUE(settings.UpdateGlobalSetting(kDaemonGlobalKeySettingOSVersion,
                                             platform::Value(std::string("10.9.5"))));
    api().verifyOSVersionAndUpdateSettings();
    auto global = settings.AccessGlobalSetting();
    ASSERT_TRUE(global.count(kDaemonGlobalKeySettingOSVersion));
    EXPECT_EQ(global.at(kDaemonGlobalKeySettingOSVersion).string(),
              SystemVersionUtil::getOSVersionStringLEGACY());
}

TEST_F(DaemonAPITest, HidObserverRefreshesNowAndTwoSecondsLater) {
    struct VirtualTime {
        VirtualTime() { platform::setClock(std::make_shared<platform::VirtualClock>()); }
        ~VirtualTime() { platform::setClock(nullptr); }
    } virtualTime;
    auto r = record(0x4C2E3, "IOService:/Q", 1, "");
    api().addDeviceInfoForTesting(r);
    api().updateByHidObserver();
    r->setName(std::string("Corvex"));
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(1900));
    EXPECT_TRUE(takePosts().empty());
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(takePosts(), (Notes{note(1, 0x4C2E3, "IOService:/Q", 2)}));
}

TEST(DaemonPaths, PackagePathNamesTheDeviceInEightUpperCaseDigits) {
    EXPECT_EQ(ZRDaemonAPI::getPackagePathForDeviceId(0x4c2e1),
              "/Library/Application Support/Velmora.localized/Velmora "
              "Presentation.localized/DeviceData/0x0004C2E1");
}

// What observers accept: the exact keys with numbers of the right sign and width and a text address.
TEST(DaemonNotificationParsing, ObserversIgnoreMissingOrWronglyTypedKeys) {
    using V = platform::NotificationValue;
    const auto good = ZRDaemonNotificationUserInfo(7, 0x4C2E1, "IOService:/A");
    auto with = [&](const char* key, std::optional<V> value, platform::UserInfo base) {
        if (value)
            base[key] = *value;
        else
            base.erase(key);
        return base;
    };
    const auto arrival = ZRDaemonNotificationUserInfo(1, 0x4C2E1, "IOService:/A", 2u);
    struct Case {
        const char* name;
        platform::UserInfo info;
        bool accepted;
    } cases[] = {
        {"key down", good, true},
        {"arrival with bus type", arrival, true},
        {"arrival without bus type", with("busType", std::nullopt, arrival), false},
        {"bus type as text", with("busType", V("2"), arrival), false},
        {"bus type negative", with("busType", V(std::int32_t{-1}), arrival), false},
        {"no type", with("notificationType", std::nullopt, good), false},
        {"type as text", with("notificationType", V("7"), good), false},
        {"type as boolean", with("notificationType", V(true), good), false},
        {"type too wide", with("notificationType", V(std::int64_t{1} << 40), good), false},
        {"type as other width", with("notificationType", V(std::int64_t{7}), good), true},
        {"no product id", with("productId", std::nullopt, good), false},
        {"product id negative", with("productId", V(std::int32_t{-5}), good), false},
        {"product id as text", with("productId", V("0x4c2e1"), good), false},
        {"no address", with("deviceAddress", std::nullopt, good), false},
        {"address as number", with("deviceAddress", V(std::uint32_t{5}), good), false},
        {"data in place of the address", with("data", V("x"), with("deviceAddress", std::nullopt, good)),
         true},
    };
    for (const auto& c : cases) {
        platform::DistributedNotification n{kZRDaemonDeviceNotification, std::nullopt, c.info, true};
        EXPECT_EQ(ZRParseDaemonDeviceNotification(n).has_value(), c.accepted) << c.name;
    }
    platform::DistributedNotification other{"com.velmora.presenter.daemon.started", std::nullopt, good, true};
    EXPECT_FALSE(ZRParseDaemonDeviceNotification(other));
}

// The device layer on the virtual HID registry: a Lumenor over Bluetooth LE and a Corvex behind its
// receiver, driven through the device library as the application runs it.
#include <algorithm>

#include "Actions/ZRPreferences.h"
#include "DeviceTestSupport.h"
#include "Devices/ZR1000FeatureImplementation.h"
#include "Devices/ZRDeviceIoManager.h"
#include "Devices/ZRFeatureBridges.h"
#include "Devices/ZROrlentaDevice.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "simulator/BleAttachment.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteProducts.h"
#include "simulator/Remotes.h"

namespace products = sim::products;
using Notes = std::vector<ZRDaemonDeviceNotification>;

class DeviceIntegrationTest : public DeviceLayerTest {
  protected:
    void SetUp() override {
        DeviceLayerTest::SetUp();
        platform::makeDirectories(platform::hostPath("/System/Library/CoreServices"));
        platform::writePropertyList(
            platform::hostPath("/System/Library/CoreServices/SystemVersion.plist"),
            platform::Value(platform::Value::Dictionary{{"ProductVersion", platform::Value("10.15.7")}}));
        ZRPreferences::resetForTesting();
    }
    void TearDown() override {
        // The application goes first, then the library, then the hardware.
        ZRDaemonAPI::resetForTesting();
        devio::cdevio.reopen_for_testing();
        ble_.reset();
        hid_.clear();
        receivers_.clear();
        ZRPreferences::resetForTesting();
        DeviceLayerTest::TearDown();
    }

    std::shared_ptr<sim::PresenterRemote> plugCorvexBehindReceiver() {
        auto remote = sim::PresenterRemote::create(sim::RemoteKind::Corvex);
        auto rx = plugReceiver(products::kCorvexReceiverPid);
        rx->pair(remote, 0, true);
        return remote;
    }
    std::shared_ptr<sim::ReceiverModel> plugReceiver(std::uint32_t pid) {
        auto rx = std::make_shared<sim::ReceiverModel>(pid);
        receivers_.push_back(rx);
        sim::HidAttachment::Options o;
        o.productId = pid;
        o.product = "USB Receiver";
        o.transport = "USB";
        o.serialNumber = "RX-" + std::to_string(receivers_.size());
        o.registryPath = "IOService:/XHC1@14/USB Receiver@1410000" + std::to_string(receivers_.size()) +
                         "/IOUSBHostInterface@2/Rx";
        hid_.push_back(sim::HidAttachment::plug(rx, o));
        return rx;
    }
    std::shared_ptr<sim::PresenterRemote> plugLumenorOverBle() {
        auto remote = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
        ble_ = sim::BleAttachment::plug(remote, {});
        return remote;
    }
    // The start-up's part: the daemon API with its bridge, then the devices the library found at start;
    // waits until their records are connected (a Bluetooth LE remote connects only once it is in use).
    ZRDaemonAPI& start(std::size_t libraryDevices = 0) {
        auto& api = ZRDaemonAPI::instance();
        EXPECT_TRUE(pumpUntil([&] { return devio::cdevio.devices().size() >= libraryDevices; }));
        settle();
        api.loadAllPairedDevices();
        EXPECT_TRUE(pumpUntil([&] {
            auto records = api.pairedDevices();
            return std::all_of(records.begin(), records.end(),
                               [](auto& r) { return r->connectionState() == 1; });
        }));
        settle();
        return api;
    }
    void settle() {
        for (int round = 0; round < 3; ++round) {
            for (auto& a : hid_) a->drain();
            if (ble_) ble_->drain();
            while (platform::RunLoop::main()->runOnce()) {
            }
        }
    }
    bool pumpUntil(const std::function<bool()>& pred) {
        return platform::RunLoop::main()->runUntil(
            [&] {
                for (auto& a : hid_) a->drain(std::chrono::milliseconds(50));
                if (ble_) ble_->drain(std::chrono::milliseconds(50));
                return pred();
            },
            std::chrono::seconds(10));
    }
    // A new start with a remote over Bluetooth LE that lists only the features the test adds.
    std::shared_ptr<sim::RemoteModel> freshBareRemote() {
        TearDown();
        SetUp();
        return std::make_shared<sim::RemoteModel>(sim::RemoteModel::kDirect, products::kLumenorBlePid,
                                                  "Lumenor");
    }
    ZRDeviceIoManager& bridge() { return ZRDaemonAPI::instance().deviceIoManager(); }
    std::shared_ptr<ZROrlentaDevice> object(std::uint32_t modelId) {
        for (auto& d : bridge().devices())
            if (d->modelId() == modelId) return d;
        return nullptr;
    }
    std::shared_ptr<ZRDeviceInfo> recordOf(std::uint32_t modelId) {
        for (auto& r : ZRDaemonAPI::instance().pairedDevices())
            if (r->productId() == modelId) return r;
        return nullptr;
    }
    std::vector<std::shared_ptr<sim::HidAttachment>> hid_;
    std::vector<std::shared_ptr<sim::ReceiverModel>> receivers_;
    std::shared_ptr<sim::BleAttachment> ble_;
};

TEST_F(DeviceIntegrationTest, RemotesPresentAtStartBecomeDeviceObjectsWithRecordsAndOneArrivalEach) {
    plugCorvexBehindReceiver();
    plugLumenorOverBle();
    auto& api = start(3);

    auto corvex = object(kZRCorvexModelId);
    auto lumenor = object(kZRLumenorModelId);
    ASSERT_TRUE(corvex && lumenor);
    EXPECT_EQ(bridge().devices().size(), 2u);  // the receiver itself gets no device object
    EXPECT_EQ(corvex->productId(), products::kCorvexWirelessPid);
    EXPECT_EQ(corvex->busType(), kZRBusReceiver);
    EXPECT_EQ(lumenor->productId(), products::kLumenorBlePid);
    EXPECT_EQ(lumenor->busType(), kZRBusBluetooth);
    EXPECT_EQ(corvex->fwVersionString(), "01.05.0021");
    EXPECT_EQ(lumenor->fwVersionString(), "01.05.0021");

    // The Corvex was connected when it was listed: one arrival. The Lumenor connects over Bluetooth LE
    // only once it is in use, so its arrival is followed by its battery and its connection.
    auto notes = takePosts();
    Notes corvexNotes, lumenorNotes;
    for (auto& n : notes) (n.productId == kZRCorvexModelId ? corvexNotes : lumenorNotes).push_back(n);
    EXPECT_EQ(corvexNotes, (Notes{note(1, kZRCorvexModelId, corvex->devicePath(), kZRBusReceiver)}));
    ASSERT_FALSE(lumenorNotes.empty());
    EXPECT_EQ(lumenorNotes.front(), note(1, kZRLumenorModelId, lumenor->devicePath(), kZRBusBluetooth));
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [](auto& n) { return n.notificationType == 1; }), 2);

    struct Expect {
        std::uint32_t model;
        const char* name;
    } expected[] = {{kZRCorvexModelId, "Corvex"}, {kZRLumenorModelId, "Lumenor"}};
    for (const auto& e : expected) {
        auto r = recordOf(e.model);
        ASSERT_TRUE(r) << e.name;
        EXPECT_EQ(r->deviceName(), e.name);
        EXPECT_EQ(r->deviceType(), products::kPresenterDeviceType);
        EXPECT_EQ(r->connectionState(), 1);
        if (e.model == kZRCorvexModelId) {
            EXPECT_EQ(r->versionString(), "01.05.0021");
        }
        EXPECT_EQ(r->serialNumber(), 0x5A17C0DEu);
        EXPECT_EQ(r->color(), products::kExtendedModelId);
        EXPECT_EQ(r->deviceCapabilities() & ZRDeviceCapabilityBattery, ZRDeviceCapabilityBattery);
        ASSERT_TRUE(r->getBatteryState());
        EXPECT_EQ(r->getBatteryState()->chargeAsPercent(), products::kInitialBatteryLevel);
        EXPECT_EQ(r->getBatteryState()->chargeAsLevel(), 3);  // 80 % of four levels
        EXPECT_EQ(r->getBatteryState()->maxLevel(), products::kBatteryLevels);
    }
    EXPECT_EQ(api.getDeviceInfoList().size(), 2u);
    EXPECT_TRUE(takePosts().empty());
}

TEST_F(DeviceIntegrationTest, ArrivalsAndRemovalsAtRunTimeReachTheMainLoopAndTheNotifications) {
    start();
    ASSERT_TRUE(bridge().devices().empty());
    auto corvex = plugCorvexBehindReceiver();
    ASSERT_TRUE(pumpUntil([&] { return object(kZRCorvexModelId) && recordOf(kZRCorvexModelId); }));
    settle();
    const std::string path = object(kZRCorvexModelId)->devicePath();
    EXPECT_EQ(takePosts(), (Notes{note(22, 0, ""), note(1, kZRCorvexModelId, path, kZRBusReceiver)}));

    hid_.back()->unplug();
    ASSERT_TRUE(pumpUntil([&] { return bridge().devices().empty(); }));
    settle();
    EXPECT_EQ(takePosts(), (Notes{note(2, kZRCorvexModelId, path), note(21, 0, "")}));
    EXPECT_TRUE(ZRDaemonAPI::instance().getDeviceInfoList().empty());
}

TEST_F(DeviceIntegrationTest, AReceiverWithoutRemoteIsAnnouncedWithItsProductId) {
    start();
    plugReceiver(products::kLumenorReceiverPid);
    ASSERT_TRUE(pumpUntil([&] { return !posted_.empty(); }));
    settle();
    EXPECT_EQ(takePosts(), (Notes{note(20, products::kLumenorReceiverPid, "")}));
    hid_.back()->unplug();
    ASSERT_TRUE(pumpUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(takePosts(), (Notes{note(21, 0, "")}));
}

namespace {

// Bridges of the test's own between the real ones, to see the order of the calls.
std::vector<std::string>* g_calls = nullptr;

template <int Id>
struct ProbeBridge : ZRFeatureImplementationProtocol {
    static constexpr int kFeatureID = Id;
    static bool isFeatureSupportedForOrlentaDevice(ZROrlentaDevice&) { return true; }
    explicit ProbeBridge(ZROrlentaDevice&) {}
    int featureID() const override { return Id; }
    void log(const char* what) {
        if (g_calls) g_calls->push_back(std::string(what) + " " + std::to_string(Id));
    }
    void onConnected(bool) override { log("connect"); }
    void setupDevice(const platform::Value&, const platform::Value&) override { log("setup"); }
    void postSetupDevice(const platform::Value&, const platform::Value&) override { log("post"); }
    void onDisconnected() override { log("disconnect"); }
    void onDeviceRemoved() override { log("removed"); }
};

}  // namespace

TEST_F(DeviceIntegrationTest, BridgesAreMadeAndToldInAscendingFeatureOrder) {
    std::vector<std::string> calls;
    g_calls = &calls;
    auto& factory = ZRFeatureImplementationFactory::sharedInstance();
    factory.registerFeatureImplementationClass(featureImplementationClass<ProbeBridge<0x2100>>(), 0x2100);
    factory.registerFeatureImplementationClass(featureImplementationClass<ProbeBridge<0x0004>>(), 0x0004);
    plugCorvexBehindReceiver();
    start(2);
    auto corvex = object(kZRCorvexModelId);
    ASSERT_TRUE(corvex);
    auto ids = corvex->featureImplementationIds();
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    for (int id : {0x0003, 0x0004, 0x0005, 0x1000, 0x2005, 0x2100, 0x2205})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << std::hex << id;
    EXPECT_EQ(calls, (std::vector<std::string>{"connect 4", "connect 8448", "setup 4", "setup 8448", "post 4",
                                               "post 8448"}));
    calls.clear();
    receivers_.back()->setLinkUp(0, false);
    ASSERT_TRUE(pumpUntil([&] { return !calls.empty(); }));
    EXPECT_EQ(calls, (std::vector<std::string>{"disconnect 4", "disconnect 8448"}));
    ZRDaemonAPI::resetForTesting();
    factory.unregisterFeatureImplementationClass(0x0004);
    factory.unregisterFeatureImplementationClass(0x2100);
    g_calls = nullptr;
}

// Library events raised on reader threads while delivery is held back are counted, one per main-loop
// block, and run in their order once delivery resumes.
TEST_F(DeviceIntegrationTest, SuspendedDeliveryLosesNothingAndResumesInOrder) {
    auto lumenor = plugLumenorOverBle();
    auto& api = start(1);
    takePosts();
    api.suspendDevioRunloopEvents();
    lumenor->setBattery(30, 20, false);
    lumenor->setBattery(20, 10, false);
    lumenor->setBattery(60, 50, true);
    settle();
    EXPECT_TRUE(posted_.empty());
    auto* battery = object(kZRLumenorModelId)->getFeatureImplementation<ZR1000FeatureImplementation>();
    ASSERT_TRUE(battery);
    EXPECT_EQ(battery->getLastReadBatteryLevel(), products::kInitialBatteryLevel);

    api.resumeDevioRunloopEvents();
    settle();
    const std::string path = object(kZRLumenorModelId)->devicePath();
    EXPECT_EQ(takePosts(), Notes(3, note(4, kZRLumenorModelId, path, kZRBusBluetooth)));
    EXPECT_EQ(battery->getLastReadBatteryLevel(), 60);
    EXPECT_TRUE(battery->getLastReadChargingStatus());
    auto record = recordOf(kZRLumenorModelId);
    EXPECT_EQ(record->getBatteryState()->chargeAsPercent(), 60);
    EXPECT_TRUE(record->getBatteryState()->isCharging());
}

TEST_F(DeviceIntegrationTest, SwapModeFollowsTheGlobalPreferenceAtEveryConnection) {
    struct Case {
        const char* name;
        std::optional<platform::Value> preference;
        bool swapped;
    } cases[] = {
        {"absent", std::nullopt, false},          {"true", platform::Value(true), true},
        {"false", platform::Value(false), false}, {"number 1", platform::Value(1), true},
        {"number 2", platform::Value(2), false},  {"text", platform::Value(std::string("YES")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.preference)
            ZRPreferences::write()(ZRPreferences::kGlobalDomain, "com.apple.mouse.swapLeftRightButton",
                                   *c.preference);
        auto lumenor = plugLumenorOverBle();
        start(1);
        ASSERT_FALSE(lumenor->buttonSwap().writes().empty());
        EXPECT_EQ(lumenor->buttonSwap().mode(), c.swapped);
    }
}

TEST_F(DeviceIntegrationTest, DisconnectionMakesTheBatteryUnknownAndReconnectionAnnouncesAgain) {
    plugLumenorOverBle();
    start(1);
    const std::string path = object(kZRLumenorModelId)->devicePath();
    takePosts();
    ble_->disconnect();
    ASSERT_TRUE(pumpUntil([&] { return recordOf(kZRLumenorModelId)->connectionState() == 2; }));
    settle();
    EXPECT_EQ(takePosts(), (Notes{note(3, kZRLumenorModelId, path, kZRBusBluetooth)}));
    EXPECT_EQ(recordOf(kZRLumenorModelId)->getBatteryState()->chargeAsPercent(), -1);
    ble_->reconnect();
    ASSERT_TRUE(pumpUntil([&] { return recordOf(kZRLumenorModelId)->connectionState() == 1; }));
    settle();
    auto notes = takePosts();
    EXPECT_EQ(std::count(notes.begin(), notes.end(), note(3, kZRLumenorModelId, path, kZRBusBluetooth)), 1);
}

TEST_F(DeviceIntegrationTest, AFirmwareChangeSetsTheRemoteUpFromScratch) {
    plugLumenorOverBle();
    start(1);
    auto before = object(kZRLumenorModelId);
    const std::string path = before->devicePath();
    takePosts();
    bridge().onFirmwareChanged(before->internalDevicePtr());
    settle();
    EXPECT_EQ(takePosts(), (Notes{note(2, kZRLumenorModelId, path), note(1, kZRLumenorModelId, path, 1)}));
    auto after = object(kZRLumenorModelId);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(bridge().devices().size(), 1u);
}

// A remote whose battery and firmware reads fail or come back short: the application goes on, the
// record is shown with an unknown battery and no version.
TEST_F(DeviceIntegrationTest, FailingBatteryAndFirmwareReadsLeaveTheRecordUnknown) {
    struct Case {
        const char* name;
        sim::Answer answer;
    } cases[] = {{"error replies", sim::Answer::fail(5)}, {"short replies", sim::Answer::data({})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto remote = freshBareRemote();
        const sim::Answer broken = c.answer;
        remote->addFeature(0x0003,
                           [broken](std::uint8_t, const sim::Frame&, std::uint8_t) { return broken; });
        remote->addFeature(0x0005, [](std::uint8_t function, const sim::Frame& params, std::uint8_t) {
            const std::string name = "Velmora Lumenor";
            if (function == 0) return sim::Answer::data({static_cast<unsigned>(name.size())});
            if (function == 2) return sim::Answer::data({products::kPresenterDeviceType});
            sim::Frame chunk;
            for (std::size_t i = sim::byteAt(params, 0); i < name.size() && chunk.size() < 16; ++i)
                chunk.push_back(static_cast<devio::Byte>(static_cast<unsigned char>(name[i])));
            return sim::Answer::longData(chunk);
        });
        remote->addFeature(0x1000,
                           [broken](std::uint8_t, const sim::Frame&, std::uint8_t) { return broken; });
        ble_ = sim::BleAttachment::plug(remote, {});
        auto& api = start(1);
        auto list = api.getDeviceInfoList();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->deviceName(), "Lumenor");
        ASSERT_TRUE(list[0]->getBatteryState());
        EXPECT_EQ(list[0]->getBatteryState()->chargeAsPercent(), -1);
        EXPECT_FALSE(list[0]->versionString());
        EXPECT_EQ(list[0]->serialNumber(), 0u);
    }
}

namespace {

struct Entity {
    unsigned type;
    const char* prefix;
    unsigned version, build;
};

// A firmware-information feature listing the given entities.
sim::RemoteModel::Handler firmwareInfo(std::vector<Entity> entities) {
    return [entities](std::uint8_t function, const sim::Frame& params, std::uint8_t) {
        if (function == 0) {
            sim::Frame p(16, devio::Byte{0});
            p[0] = static_cast<devio::Byte>(entities.size());
            return sim::Answer::longData(p);
        }
        const std::size_t i = sim::byteAt(params, 0);
        if (function != 1 || i >= entities.size()) return sim::Answer::fail(2);
        const Entity& e = entities[i];
        sim::Frame p(16, devio::Byte{0});
        p[0] = static_cast<devio::Byte>(e.type);
        for (int k = 0; k < 3; ++k) p[1 + k] = static_cast<devio::Byte>(e.prefix[k]);
        p[4] = static_cast<devio::Byte>(e.version >> 8);
        p[5] = static_cast<devio::Byte>(e.version & 0xFF);
        p[6] = static_cast<devio::Byte>(e.build >> 8);
        p[7] = static_cast<devio::Byte>(e.build & 0xFF);
        return sim::Answer::longData(p);
    };
}

}  // namespace

// The version text of the first application entity: two decimal numbers from its four digits (each read
// up to the first non-digit) and the build.
TEST_F(DeviceIntegrationTest, FirmwareVersionTextComesFromTheFirstApplicationEntity) {
    struct Case {
        const char* name;
        std::vector<Entity> entities;
        std::optional<std::string> text;
    } cases[] = {
        {"application only", {{0, "MPK", 0x1203, 0x0017}}, "12.03.0017"},
        {"bootloader first", {{1, "BOT", 0x0101, 0x0003}, {0, "MPK", 0x0105, 0x0021}}, "01.05.0021"},
        {"letters stop the digits", {{0, "MPK", 0x12A3, 0x0017}}, "12.00.0017"},
        {"no application", {{1, "BOT", 0x0101, 0x0003}}, std::nullopt},
        {"no entities", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto remote = freshBareRemote();
        remote->addFeature(0x0003, firmwareInfo(c.entities));
        ble_ = sim::BleAttachment::plug(remote, {});
        start(1);
        auto device = object(kZRLumenorModelId);
        ASSERT_TRUE(device);
        auto* info = device->getFeatureImplementation<ZR0003FeatureImplementation>();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->getFwVersionString(), c.text);
        EXPECT_EQ(device->fwVersionString(), c.text.value_or(""));
    }
}

// Devices the application leaves alone: ids it filters, and the maker's other devices listed in the
// device list file (kept by name instead); a device already known is not added twice.
TEST_F(DeviceIntegrationTest, FilteredListedAndKnownDevicesGetNoSecondObject) {
    struct Case {
        const char* name;
        bool filtered, listed;
    } cases[] = {{"filtered", true, false}, {"in the device list", false, true}, {"known", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.listed) {
            const std::string file = platform::hostPath(ZRDeviceIoManager::pellmarkFilePath());
            platform::makeDirectories(std::filesystem::path(file).parent_path().string());
            platform::Value::Dictionary entry{{"name", platform::Value(std::string("Velmora Other"))}};
            platform::Value::Dictionary devices{{"0xb3a1", platform::Value(entry)}};
            ASSERT_TRUE(platform::writePropertyList(
                file, platform::Value(platform::Value::Dictionary{{"devices", platform::Value(devices)}})));
        }
        plugLumenorOverBle();
        auto& api = ZRDaemonAPI::instance();
        if (c.filtered) bridge().filterOutPid(products::kLumenorBlePid);
        if (c.listed) api.readPellmarkFile();
        start(1);
        auto list = devio::cdevio.devices();
        ASSERT_EQ(list.size(), 1u);
        const bool wrapped = !c.filtered && !c.listed;
        EXPECT_EQ(bridge().devices().size(), wrapped ? 1u : 0u);
        using Listed = std::map<std::uint32_t, std::string>;
        const Listed expected = c.listed ? Listed{{products::kLumenorBlePid, "Velmora Other"}} : Listed{};
        EXPECT_EQ(api.getYQVDeviceInfoList(), expected);
        takePosts();
        // The same device arriving again, then leaving.
        bridge().onDeviceArrival(list[0]);
        settle();
        EXPECT_EQ(bridge().devices().size(), wrapped ? 1u : 0u);
        EXPECT_TRUE(takePosts().empty());
        bridge().onDeviceRemoval(list[0]);
        settle();
        EXPECT_TRUE(bridge().devices().empty());
        EXPECT_EQ(takePosts().size(), wrapped ? 1u : 0u);  // the removal of the one wrapped remote
        EXPECT_TRUE(api.getYQVDeviceInfoList().empty());
    }
}

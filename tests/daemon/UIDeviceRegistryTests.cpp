// The device registry of the user interface, driven by the daemon's device notifications as the
// daemon posts them, over simulated remotes in virtual time.
#include <gtest/gtest.h>

#include "Devices/ZRDaemonNotification.h"
#include "Devices/PZDeviceUIRep.h"
#include "Presentation/PFPresentationMonitor.h"
#include "UIDeviceSupport.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "simulator/RemoteProducts.h"

using platform::DistributedNotificationCenter;
using platform::UserInfo;
using platform::Value;
namespace products = sim::products;

class UIDeviceRegistryTest : public UIDeviceFixture {
  protected:
    void SetUp() override {
        UIDeviceFixture::SetUp();
        PZDeviceUIRep::resetForTesting();
        rep_ = &PZDeviceUIRep::sharedInstance();
        // Registered after the registry: called after it for the same notification.
        DistributedNotificationCenter::defaultCenter().addObserver(
            this, [this](const platform::DistributedNotification&) { ++delivered_; },
            std::string(kZRDaemonDeviceNotification), std::nullopt,
            DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
        PZDeviceUIHooks::stopCurrentFeature() = [this] { ++stops_; };
        PZDeviceUIHooks::menuDeviceArrival() = [this](PZDevice* d) { menu_.push_back("arrival " + name(d)); };
        PZDeviceUIHooks::menuDeviceRemovedWithModel() = [this](std::uint64_t m) {
            menu_.push_back("removed " + std::to_string(m));
        };
        PZDeviceUIHooks::menuBlankReceiverArrival() = [this](std::uint32_t pid) {
            menu_.push_back("blank receiver " + std::to_string(pid));
        };
    }
    void TearDown() override {
        DistributedNotificationCenter::defaultCenter().removeObserver(this);
        PZDeviceUIRep::resetForTesting();
        UIDeviceFixture::TearDown();
    }

    std::string name(const PZDevice* d) const { return d ? d->path().substr(4) : std::string("none"); }
    std::string name(const std::shared_ptr<PZDevice>& d) const { return name(d.get()); }

    // Posts the device notification as the daemon does and waits until it has been handled.
    void post(UserInfo info) {
        const int before = delivered_;
        ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().post(kZRDaemonDeviceNotification, std::nullopt,
                                                                        std::move(info), true));
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return delivered_ > before; }));
    }
    void post(int code, const std::string& path, std::optional<std::uint32_t> busType = std::nullopt) {
        UserInfo info{{kZRDaemonNotifKeyType, std::int32_t{code}},
                      {kZRDaemonNotifKeyProductId, std::uint32_t{0x4C2E1}},
                      {kZRDaemonNotifKeyAddress, path}};
        if (busType) info[kZRDaemonNotifKeyBusType] = *busType;
        post(std::move(info));
    }
    // A remote arrives (the device bridge adds it), its record is announced, it connects.
    std::shared_ptr<PZDevice> arrive(sim::RemoteKind kind, std::uint32_t pid, const std::string& path,
                                     devio::BusType bus, std::uint32_t unitId) {
        auto& r = addRemote(kind, pid, path, bus, unitId);
        remote_[path] = &r;
        auto device = rep_->addDeviceForIDevice(r.device);
        post(ZRDaemonNotifNewDeviceArrived, path, 2);
        runFor(std::chrono::seconds(1));
        post(ZRDaemonNotifConnStateChanged, path, 2);
        runFor(std::chrono::seconds(1));  // the connection notification set it up again
        return device;
    }
    std::string current() const { return name(rep_->currentDevice2()); }
    std::string lastUsed() const { return name(rep_->lastUsedDevice()); }

    PZDeviceUIRep* rep_ = nullptr;
    int delivered_ = 0;
    int stops_ = 0;
    std::vector<std::string> menu_;
    std::map<std::string, Remote*> remote_;
};

TEST_F(UIDeviceRegistryTest, KeyPathsForTheWindows) {
    using V = std::vector<std::string>;
    EXPECT_EQ(PZDeviceUIRep::observationKeysForDeviceKeys({"keyPressed", "batteryPercentage", "kCursorSpeedKey", "x"}),
              (V{"keyPressed", "currentDevice2.batteryPercentage", "currentDevice2.settings.kCursorSpeedKey"}));
    EXPECT_EQ(PZDeviceUIRep::observationKeysForDeviceKeys({"lastUsedDevice", "connectState", "currentDevice2"},
                                                          "lastUsedDevice"),
              (V{"lastUsedDevice", "lastUsedDevice.connectState"}));
    EXPECT_EQ(PZDeviceUIRep::observationKeyPaths(),
              (V{"currentDevice2.settings.kTimeManagementKey", "currentDevice2.settings.kBatteryAlertKey"}));
    EXPECT_EQ(PZDeviceUIRep::observationPathForSettingKey("kCursorSpeedKey"),
              std::optional<std::string>("currentDevice2.settings.kCursorSpeedKey"));
    EXPECT_EQ(PZDeviceUIRep::observationPathForSettingKey("lowBattery"), std::nullopt);
    EXPECT_EQ(PZDeviceUIRep::observationPathForKey("lowBattery"), std::optional<std::string>("currentDevice2.lowBattery"));
    EXPECT_EQ(PZDeviceUIRep::observationPathForKey("kCursorSpeedKey"), std::nullopt);
    EXPECT_EQ(PZDeviceUIRep::observationPathsForKeys({"busType", "nope", "isCharging"}),
              (V{"currentDevice2.busType", "currentDevice2.isCharging"}));
    EXPECT_EQ(PZDeviceUIRep::observationPathsForSettingKeys({"kBatteryAlertKey", "busType"}),
              (V{"currentDevice2.settings.kBatteryAlertKey"}));
    EXPECT_EQ(PZDeviceUIRep::deviceUIRepObservationPaths(), (V{"currentDevice2", "keyPressed"}));
}

TEST_F(UIDeviceRegistryTest, TheCurrentDeviceFollowsArrivalsKeyPressesAndRemovals) {
    const auto R = devio::BusType::Receiver;
    // The first remote: not current until it connects.
    auto& first = addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumA", R, 0xA);
    rep_->addDeviceForIDevice(first.device);
    EXPECT_EQ(stops_, 1) << "set up without a connected current device";
    post(ZRDaemonNotifNewDeviceArrived, "sim:lumA", 2);
    EXPECT_EQ(current(), "none");
    runFor(std::chrono::seconds(1));
    post(ZRDaemonNotifConnStateChanged, "sim:lumA", 2);
    EXPECT_EQ(current(), "lumA");
    EXPECT_TRUE(rep_->deviceConnected());

    struct Step {
        std::function<void()> act;
        const char* current;
        const char* lastUsed;
    } steps[] = {
        // Another model arrives and is pressed: last used, never current.
        {[&] { arrive(sim::RemoteKind::Corvex, products::kCorvexWirelessPid, "sim:cor", R, 0xC); }, "lumA", "cor"},
        {[&] { post(ZRDaemonPresenterNextKeyDown, "sim:cor"); }, "lumA", "cor"},
        {[&] { post(ZRDaemonPresenterNextKeyDown, "sim:lumA"); }, "lumA", "lumA"},
        // A second unit of the same model takes over, by connection and by key press.
        {[&] { arrive(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumB", R, 0xB); }, "lumB",
         "lumB"},
        {[&] { post(ZRDaemonPresenterBackKeyDown, "sim:lumA"); }, "lumA", "lumA"},
        // The same unit over Bluetooth does not take over from its receiver connection...
        {[&] {
             arrive(sim::RemoteKind::Lumenor, products::kLumenorBlePid, "sim:lumA-le", devio::BusType::BluetoothLe,
                    0xA);
         },
         "lumA", "lumA-le"},
        // ...but the receiver connection takes over from the current Bluetooth one.
        {[&] { rep_->setCurrentDevice2(rep_->findDeviceWithPath("sim:lumA-le")); }, "lumA-le", "lumA-le"},
        {[&] { post(ZRDaemonPresenterPointKeyDown, "sim:lumA"); }, "lumA", "lumA"},
        // Removing the current device makes the first remaining one current, whatever its model.
        {[&] { post(ZRDaemonNotifDeviceRemoved, "sim:lumA"); }, "cor", "cor"},
        {[&] { post(ZRDaemonNotifDeviceRemoved, "sim:lumB"); }, "cor", "cor"},
        {[&] { post(ZRDaemonNotifDeviceRemoved, "sim:cor"); }, "lumA-le", "lumA-le"},
        // The last one leaves: nothing current, nothing last used.
        {[&] { post(ZRDaemonNotifDeviceRemoved, "sim:lumA-le"); }, "none", "none"},
    };
    int n = 0;
    for (auto& step : steps) {
        SCOPED_TRACE(n++);
        step.act();
        EXPECT_EQ(current(), step.current);
        EXPECT_EQ(lastUsed(), step.lastUsed);
    }
    EXPECT_TRUE(rep_->deviceArray().empty());
    EXPECT_FALSE(rep_->deviceConnected());
    EXPECT_EQ(menu_.front(), "arrival lumA");
    EXPECT_EQ(menu_.back(), "removed " + std::to_string(0x4C2E1));
    EXPECT_EQ(update_.calls.back(), "removed sim:lumA-le");
}

TEST_F(UIDeviceRegistryTest, KeyPressesAreAnnouncedAndReleasesAreNot) {
    arrive(sim::RemoteKind::Corvex, products::kCorvexWirelessPid, "sim:cor", devio::BusType::Receiver, 0xC);
    std::vector<bool> told;
    rep_->addObserver(this, keyPressedKey, platform::kObserveNew,
                      [&](const std::string&, const platform::KeyValueChange& c) { told.push_back(c.newValue.boolValue()); });
    analytics_.events.clear();
    struct Row {
        int code;
        bool pressed;
        std::vector<bool> told;  // announcements of this step
        const char* analytics;   // empty: none
    } rows[] = {
        {7, true, {true}, ""},         {8, false, {}, ""},
        {9, true, {true}, "key 0 sim:cor"}, {10, false, {}, ""},
        {11, true, {true}, ""},        {12, false, {}, ""},
        {13, true, {true}, "key 1 sim:cor"}, {14, false, {}, ""},
        {15, true, {true}, "key 2 sim:cor"}, {16, false, {}, "key 3 sim:cor"},
        {17, true, {true}, "key 5 sim:cor"}, {18, false, {}, ""},
        {23, true, {true}, "key 9 sim:cor always"}, {24, false, {false}, "key 10 sim:cor always"},
        {25, true, {true}, "key 9 sim:cor always"}, {26, false, {false}, "key 10 sim:cor always"},
        {6, false, {}, ""},            {19, false, {}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        told.clear();
        analytics_.events.clear();
        post(r.code, "sim:cor");
        EXPECT_EQ(rep_->keyPressed(), r.pressed);
        EXPECT_EQ(told, r.told);
        EXPECT_EQ(analytics_.events, r.analytics[0] ? std::vector<std::string>{r.analytics} : std::vector<std::string>{});
    }
    // A laser press ends the focus screen.
    bool focus = true;
    PZDeviceUIHooks::isFocusScreenActive() = [&] { return focus; };
    const int stops = stops_;
    post(ZRDaemonPresenterLaserKeyDown, "sim:cor");
    EXPECT_EQ(stops_, stops + 1);
    rep_->removeObserver(this);
}

TEST_F(UIDeviceRegistryTest, ForgedNotificationsWithWrongTypesAreIgnored) {
    arrive(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumA", devio::BusType::Receiver, 0xA);
    arrive(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumB", devio::BusType::Receiver, 0xB);
    ASSERT_EQ(current(), "lumB");
    const std::string address = "sim:lumA";
    struct Row {
        const char* what;
        UserInfo info;
    } rows[] = {
        {"type as text", {{kZRDaemonNotifKeyType, "11"}, {kZRDaemonNotifKeyProductId, std::uint32_t{1}}, {kZRDaemonNotifKeyAddress, address}}},
        {"type missing", {{kZRDaemonNotifKeyProductId, std::uint32_t{1}}, {kZRDaemonNotifKeyAddress, address}}},
        {"address as number",
         {{kZRDaemonNotifKeyType, std::int32_t{11}}, {kZRDaemonNotifKeyProductId, std::uint32_t{1}}, {kZRDaemonNotifKeyAddress, std::int32_t{5}}}},
        {"product as text", {{kZRDaemonNotifKeyType, std::int32_t{11}}, {kZRDaemonNotifKeyProductId, "x"}, {kZRDaemonNotifKeyAddress, address}}},
        {"bus type as a dictionary",
         {{kZRDaemonNotifKeyType, std::int32_t{11}},
          {kZRDaemonNotifKeyAddress, address},
          {kZRDaemonNotifKeyBusType, platform::NotificationValue::Dictionary{}}}},
        {"removal as text", {{kZRDaemonNotifKeyType, "2"}, {kZRDaemonNotifKeyAddress, address}}},
        {"connection change without its bus type",
         {{kZRDaemonNotifKeyType, std::int32_t{3}}, {kZRDaemonNotifKeyProductId, std::uint32_t{1}},
          {kZRDaemonNotifKeyAddress, std::string("sim:lumA")}}},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        post(r.info);
        EXPECT_FALSE(rep_->keyPressed());
        EXPECT_EQ(current(), "lumB");
        EXPECT_EQ(rep_->deviceArray().size(), 2u);
    }
    // A well-formed one for an address nobody has acts on no device.
    post(ZRDaemonPresenterBackKeyDown, "sim:unknown");
    EXPECT_TRUE(rep_->keyPressed());
    EXPECT_EQ(current(), "lumB");
    post(ZRDaemonNotifNewDeviceArrived, "sim:unknown", 2);
    EXPECT_EQ(rep_->deviceArray().size(), 2u);
    EXPECT_EQ(menu_.back(), "arrival none");
    post(ZRDaemonNotifDeviceRemoved, "sim:unknown");
    EXPECT_EQ(menu_.back(), "removed 0");
    EXPECT_EQ(current(), "lumB");
}

// Another process of the user floods the registry: malformed notifications log one line between them,
// and arrivals that change nothing (a known remote again, or an address nobody has) set up and lay the
// menu out once for each address, not once for each notification.
TEST_F(UIDeviceRegistryTest, AFloodOfMalformedOrRepeatedArrivalsCostsOneLineAndOneLayout) {
    arrive(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumA", devio::BusType::Receiver,
           0xA);
    menu_.clear();
    std::vector<std::string> logged;
    platform::setLogSink([&](platform::LogLevel, std::string_view line) {
        if (line.find("device notification") != std::string_view::npos) logged.emplace_back(line);
    });
    const int flood = 2000;
    const UserInfo malformed{{kZRDaemonNotifKeyType, "11"},
                             {kZRDaemonNotifKeyAddress, std::string("sim:lumA")}};
    auto arrival = [](const std::string& path) {
        return UserInfo{{kZRDaemonNotifKeyType, std::int32_t{ZRDaemonNotifNewDeviceArrived}},
                        {kZRDaemonNotifKeyProductId, std::uint32_t{0x4C2E1}},
                        {kZRDaemonNotifKeyAddress, path},
                        {kZRDaemonNotifKeyBusType, std::uint32_t{2}}};
    };
    auto& center = DistributedNotificationCenter::defaultCenter();
    const int before = delivered_;
    for (int i = 0; i < flood; ++i)
        for (const auto& info : {malformed, arrival("sim:lumA"), arrival("sim:forged")})
            ASSERT_TRUE(center.post(kZRDaemonDeviceNotification, std::nullopt, info, true));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return delivered_ == before + 3 * flood; }));
    platform::setLogSink(nullptr);
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_EQ(menu_, (std::vector<std::string>{"arrival lumA", "arrival none"}));
    EXPECT_EQ(rep_->deviceArray().size(), 1u);
    // A later turn of the main loop handles an arrival again.
    runFor(std::chrono::seconds(1));
    post(ZRDaemonNotifNewDeviceArrived, "sim:lumA", 2);
    EXPECT_EQ(menu_.back(), "arrival lumA");
    EXPECT_EQ(menu_.size(), 3u);
}

TEST_F(UIDeviceRegistryTest, ARemovalDuringAFirmwareUpdateChangesNothing) {
    auto device = arrive(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumA", devio::BusType::Receiver, 0xA);
    ASSERT_TRUE(device->startDFUWithData({1, 2}));
    EXPECT_TRUE(rep_->dfuInProgress());
    post(ZRDaemonNotifDeviceRemoved, "sim:lumA");
    EXPECT_EQ(rep_->deviceArray().size(), 1u);
    EXPECT_EQ(current(), "lumA");
    EXPECT_TRUE(rep_->deviceConnected());
    device->completeDFUUpdate();
    post(ZRDaemonNotifDeviceRemoved, "sim:lumA");
    EXPECT_TRUE(rep_->deviceArray().empty());
}

TEST_F(UIDeviceRegistryTest, BatteryAndConnectionFollowTheRemote) {
    auto device = arrive(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumA", devio::BusType::Receiver, 0xA);
    auto& remote = *remote_["sim:lumA"];
    std::vector<std::string> told;
    rep_->addObserver(this, PZDeviceUIRep::observationKeysForDeviceKeys({"lowBattery", "batteryPercentage"}),
                      platform::kObserveNew, [&](const std::string& path, const auto&) { told.push_back(path); });
    remote.model->setBattery(4, 0, false);
    remote.channel->drain();
    post(ZRDaemonNotifBatteryStateChanged, "sim:lumA", 2);
    EXPECT_EQ(device->batteryPercentage(), 4);
    EXPECT_TRUE(device->lowBattery());
    EXPECT_NE(std::find(told.begin(), told.end(), "currentDevice2.lowBattery"), told.end());
    remote.model->setBattery(4, 0, true);
    remote.channel->drain();
    post(ZRDaemonNotifBatteryStateChanged, "sim:lumA", 2);
    EXPECT_TRUE(device->isCharging());
    EXPECT_FALSE(device->lowBattery());

    // The connection state comes from the device library, also before the connect delay is over.
    remote.channel->setConnected(false);
    pump();
    post(ZRDaemonNotifConnStateChanged, "sim:lumA", 2);
    EXPECT_FALSE(rep_->deviceConnected());
    runFor(std::chrono::seconds(1));
    EXPECT_EQ(device->connectState(), 2);
    remote.channel->setConnected(true);
    pump();
    post(ZRDaemonNotifConnStateChanged, "sim:lumA", 2);
    EXPECT_TRUE(rep_->deviceConnected());
    EXPECT_TRUE(device->inConnectDelay());
    rep_->removeObserver(this);
}

TEST_F(UIDeviceRegistryTest, SlideShowsKeepTheCurrentRemoteAwake) {
    auto lum = arrive(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumA", devio::BusType::Receiver, 0xA);
    auto cor = arrive(sim::RemoteKind::Corvex, products::kCorvexWirelessPid, "sim:cor", devio::BusType::Receiver, 0xC);
    auto& presenter = remote_["sim:lumA"]->model->presenter();
    auto& local = platform::NotificationCenter::defaultCenter();
    auto lastBlock = [&] {
        std::vector<unsigned> out;
        const auto writes = presenter.settingsWrites();
        for (auto b : writes.back()) out.push_back(devio::U(b));
        return out;
    };
    local.post(kPresentationModeStartedNotification);
    EXPECT_EQ(lastBlock(), (std::vector<unsigned>{3, 1, 0, 45, 1, 0, 143, 0, 0, 1, 0}));
    local.post(kPresentationModeEndedNotification);
    EXPECT_EQ(lastBlock(), (std::vector<unsigned>{2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));

    // The battery-alert setting of the current device's model sets its vibration flags again.
    lum->settings()->setObject(kBatteryAlertKey, Value(true));
    EXPECT_EQ(lastBlock(), (std::vector<unsigned>{8, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}));

    // The Corvex takes no keep-alive.
    ASSERT_TRUE(rep_->selectDeviceForModel(0x4C2E3));
    auto& corvex = remote_["sim:cor"]->model->presenter();
    const auto before = corvex.settingsWrites().size();
    local.post(kPresentationModeStartedNotification);
    EXPECT_EQ(corvex.settingsWrites().size(), before);
    EXPECT_EQ(rep_->modelId(), 0x4C2E3u);
    EXPECT_EQ(rep_->modelCount(), 2u);
}

TEST_F(UIDeviceRegistryTest, LookupsTwinsAndUpdateCandidates) {
    const auto R = devio::BusType::Receiver, LE = devio::BusType::BluetoothLe;
    auto lumA = arrive(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumA", R, 0xA);
    auto lumAle = arrive(sim::RemoteKind::Lumenor, products::kLumenorBlePid, "sim:lumA-le", LE, 0xA);
    // One remote on two connections is one remote to the menu; a second one numbers both by unit.
    EXPECT_EQ(rep_->menuNameForDevice(*lumAle), "Lumenor");
    auto lumBle = arrive(sim::RemoteKind::Lumenor, products::kLumenorBlePid, "sim:lumB-le", LE, 0xB);
    for (const auto& [device, name] :
         {std::pair{lumA, "Lumenor 1"}, {lumAle, "Lumenor 1"}, {lumBle, "Lumenor 2"}})
        EXPECT_EQ(rep_->menuNameForDevice(*device), name);
    EXPECT_EQ(rep_->findMatchForBluetoothDevice(lumAle), lumA);
    EXPECT_EQ(rep_->findMatchForBluetoothDevice(lumBle), nullptr);
    EXPECT_EQ(rep_->findMatchForBluetoothDevice(lumA), nullptr);
    EXPECT_EQ(rep_->updateCandidates(), (std::vector<std::shared_ptr<PZDevice>>{lumA, lumBle}));
    EXPECT_EQ(rep_->deviceForModel(0x4C2E1, 0xB), lumBle);
    EXPECT_EQ(rep_->deviceForModel(0x4C2E1, 0xA, 1), lumAle);
    EXPECT_EQ(rep_->deviceForModel(0x4C2E3, 0xA), nullptr);
    EXPECT_EQ(rep_->deviceForDeviceIdentifier("0004c2e1:0000000b"), lumBle);
    EXPECT_EQ(rep_->findDeviceWithPath("sim:nothing"), nullptr);
    EXPECT_EQ(PZDeviceUIRep::settingsForDevicePath("sim:lumA"), lumA->settings());
    EXPECT_EQ(PZDeviceUIRep::settingsForDevicePath("sim:nothing"), nullptr);
    EXPECT_EQ(rep_->deviceForIDevice(remote_["sim:lumA"]->device), lumA);
    EXPECT_EQ(rep_->addDeviceForIDevice(remote_["sim:lumA"]->device), lumA) << "known objects are not made twice";
    EXPECT_EQ(rep_->deviceFromPath("sim:lumA"), nullptr) << "not a device the library lists";
    rep_->resetCurrentDevice();
    EXPECT_EQ(rep_->checkCurrentDevice(), lumA);
    rep_->checkDeviceSelection();
    EXPECT_EQ(current(), "lumA");
    EXPECT_FALSE(rep_->selectDeviceForModel(0x4C2E3));
    EXPECT_EQ(rep_->modelCount(), 1u);
    // A remote of neither model gets no object.
    auto& other = addRemote(sim::RemoteKind::Lumenor, 0x4B0E, "sim:other", R, 0x1);
    EXPECT_EQ(rep_->addDeviceForIDevice(other.device), nullptr);
}

// The user interface's device object over simulated remotes, in virtual time.
#include <gtest/gtest.h>

#include <limits>

#include "Features/IFeature2205PointerMotionScaling.h"
#include "UIDeviceSupport.h"
#include "platform/core/NotificationCenter.h"
#include "simulator/RemoteProducts.h"

using platform::Value;
namespace products = sim::products;

class UIDeviceTest : public UIDeviceFixture {
  protected:
    // A Lumenor behind a receiver and its device object.
    std::shared_ptr<PZDevice> lumenor(std::uint32_t unitId = 0x5A17C0DE) {
        auto& r = addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumenor",
                            devio::BusType::Receiver, unitId);
        remote_ = &r;
        return PZDevice::initWithIDevice(r.device);
    }
    // Lets the connect delay pass.
    std::shared_ptr<PZDevice> connected(std::shared_ptr<PZDevice> d) {
        d->updateConnectState();
        runFor(std::chrono::seconds(1));
        return d;
    }
    Remote* remote_ = nullptr;
};

TEST_F(UIDeviceTest, ObjectsExistForTheTwoPresenterModelsOnly) {
    struct Row {
        std::uint32_t pid;
        devio::BusType bus;
        std::uint32_t unitId;
        std::uint32_t model;  // 0: no object
        int busType;
        const char* busText;
        const char* udid;
    } rows[] = {
        {products::kLumenorWirelessPid, devio::BusType::Receiver, 0x5A17C0DE, 0x4C2E1, 2, "Omnira",
         "4c2e1,ODY1MjQ4Njg3YjEwZThhNTUzNjkyZGRmNmZjOTI3ZTY="},
        // A unit id of 2^31 or more is hashed as its negative decimal text.
        {products::kLumenorBlePid, devio::BusType::BluetoothLe, 0x90000001, 0x4C2E1, 1, "BlueTooth",
         "4c2e1,MTdkZjQwNTI3ZmU1YzkyODZkOTk0Zjk4MDYyOWYwZDk="},
        {products::kCorvexWirelessPid, devio::BusType::Receiver, 0x5A17C0DE, 0x4C2E3, 2, "Omnira",
         "4c2e3,ODY1MjQ4Njg3YjEwZThhNTUzNjkyZGRmNmZjOTI3ZTY="},
        {products::kCorvexBlePid, devio::BusType::Bluetooth, 0x5A17C0DE, 0x4C2E3, 1, "BlueTooth",
         "4c2e3,ODY1MjQ4Njg3YjEwZThhNTUzNjkyZGRmNmZjOTI3ZTY="},
        {products::kCorvexWirelessPid, devio::BusType::Usb, 0x5A17C0DE, 0x4C2E3, 3, "Unknown",
         "4c2e3,ODY1MjQ4Njg3YjEwZThhNTUzNjkyZGRmNmZjOTI3ZTY="},
        {0x4B0E, devio::BusType::Usb, 0x5A17C0DE, 0, 0, "", ""},
        {products::kLumenorReceiverPid, devio::BusType::Usb, 0x5A17C0DE, 0, 0, "", ""},
    };
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(n);
        const std::string path = "sim:" + std::to_string(n++);
        auto& remote = addRemote(r.model == 0x4C2E3 ? sim::RemoteKind::Corvex : sim::RemoteKind::Lumenor, r.pid, path,
                                 r.bus, r.unitId);
        auto device = PZDevice::initWithIDevice(remote.device);
        if (r.model == 0) {
            EXPECT_FALSE(device);
            continue;
        }
        ASSERT_TRUE(device);
        EXPECT_EQ(device->modelId(), r.model);
        EXPECT_EQ(device->path(), path);
        EXPECT_EQ(device->prefKey(), r.model == 0x4C2E1 ? "4c2e1" : "4c2e3");
        EXPECT_EQ(device->udid(), r.udid);
        EXPECT_EQ(device->unitId(), r.unitId);
        EXPECT_EQ(device->busType(), r.busType);
        EXPECT_EQ(device->busTypeString(), r.busText);
        EXPECT_EQ(device->settings(), PZSettings::sharedInstance().settingsForModel(r.model));
        EXPECT_EQ(device->connectState(), 0);
        char identifier[32];
        std::snprintf(identifier, sizeof identifier, "%08x:%08x", r.model, r.unitId);
        EXPECT_EQ(device->deviceIdentifier(), identifier);
    }
    EXPECT_FALSE(PZDevice::initWithIDevice(nullptr));
}

TEST_F(UIDeviceTest, StateBatteryAndVersionAppearOneSecondAfterConnection) {
    auto device = lumenor();
    ASSERT_TRUE(device);
    std::vector<std::string> told;
    device->addObserver(this, {firmwareVersionStringKey, connectStateKey, batteryPercentageKey}, platform::kObserveNew,
                        [&](const std::string& key, const platform::KeyValueChange&) { told.push_back(key); });

    device->updateConnectState();
    EXPECT_TRUE(device->inConnectDelay());
    runFor(std::chrono::milliseconds(999));
    EXPECT_EQ(device->connectState(), 0);
    EXPECT_TRUE(update_.calls.empty());
    EXPECT_EQ(device->firmwareVersionString(), "Unknown");

    runFor(std::chrono::milliseconds(1));
    EXPECT_FALSE(device->inConnectDelay());
    EXPECT_EQ(device->connectState(), 1);
    EXPECT_EQ(device->batteryPercentage(), products::kInitialBatteryLevel);
    EXPECT_EQ(device->bcdVersion(), products::kApplicationVersion);
    EXPECT_EQ(device->bcdBuild(), products::kApplicationBuild);
    EXPECT_EQ(device->fullFirmwareApplicationVersionString(), "01.05.0021");
    EXPECT_FALSE(device->versionString().empty());
    EXPECT_EQ(device->firmwareVersionString(), device->versionString());
    EXPECT_FALSE(device->formattedVersionString().empty());
    EXPECT_EQ(update_.calls, (std::vector<std::string>{"connected sim:lumenor"}));
    // Observers of the version text hear of the state change and of the version read.
    EXPECT_GE(std::count(told.begin(), told.end(), firmwareVersionStringKey), 2);
    EXPECT_EQ(std::count(told.begin(), told.end(), connectStateKey), 1);
    EXPECT_EQ(std::count(told.begin(), told.end(), batteryPercentageKey), 1);

    // A remote that is away at the refresh: not connected, nothing read, no update check.
    remote_->channel->setConnected(false);
    device->updateConnectState();
    runFor(std::chrono::seconds(1));
    EXPECT_EQ(device->connectState(), 2);
    EXPECT_EQ(device->firmwareVersionString(), "Unknown");
    EXPECT_EQ(update_.calls.size(), 1u);
    device->removeObserver(this);
}

TEST_F(UIDeviceTest, LowBatteryMeansOneToFivePercentWithoutCharging) {
    auto device = connected(lumenor());
    analytics_.events.clear();
    struct Row {
        std::uint8_t level;
        bool charging;
        bool lowAfter;
        const char* event;  // analytics battery event, or empty
    } rows[] = {
        {5, false, true, "battery 2 sim:lumenor"},  {6, false, false, ""},
        {1, false, true, "battery 2 sim:lumenor"},  {0, false, true, ""},  // 0 % changes nothing further
        {3, true, false, "battery 3 sim:lumenor"},  {80, false, false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(int(r.level));
        analytics_.events.clear();
        remote_->model->setBattery(r.level, 0, r.charging);
        remote_->channel->drain();
        device->updateBatteryInfo();
        EXPECT_EQ(device->batteryPercentage(), r.level);
        EXPECT_EQ(device->isCharging(), r.charging);
        EXPECT_EQ(device->isPluggedIn(), r.charging);
        EXPECT_EQ(device->lowBattery(), r.lowAfter);
        EXPECT_EQ(analytics_.events, r.event[0] ? std::vector<std::string>{r.event} : std::vector<std::string>{});
    }

    // During the connect delay an update changes nothing at all.
    device->updateConnectState();
    remote_->model->setBattery(4, 0, false);
    device->updateBatteryInfo();
    EXPECT_EQ(device->batteryPercentage(), 80);
    EXPECT_FALSE(device->lowBattery());
    runFor(std::chrono::seconds(1));
    EXPECT_EQ(device->batteryPercentage(), 4);
    EXPECT_TRUE(device->lowBattery());
}

TEST_F(UIDeviceTest, AnImageAppliesOnlyToTheSameVersionLineWithAHigherBuild) {
    auto& r = addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumenor");
    r.model->firmwareInfo().setEntities({{0, "MPK", 0x0112, 0x0005, true}, {1, "BOT", 0x0135, 0x0002, false}});
    auto device = PZDevice::initWithIDevice(r.device);
    struct Row {
        std::uint16_t version, build;
        bool applies;
    } rows[] = {{0x0113, 6, true},  {0x0113, 5, false}, {0x0111, 9, false}, {0x0122, 9, false},
                {0x0112, 6, true},  {0x0112, 5, false}, {0x1112, 9, false}, {0x011F, 0xFFFF, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        EXPECT_EQ(device->isDFUValidForFormattedVersion(row.build, row.version), row.applies);
    }
    EXPECT_FALSE(device->isInDFUMode());
    device->updateBootVersionInfo();
    EXPECT_EQ(device->regionBootloaderVersionString(), "00.30.0000");
    EXPECT_EQ(device->fullFirmwareBootloaderVersionString(), "01.35.0002");
}

TEST_F(UIDeviceTest, ARemoteInItsBootloaderTakesAnyImage) {
    auto& r = addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumenor");
    r.model->firmwareInfo().setEntities({{0, "MPK", 0x0112, 0x0005, false}, {1, "BOT", 0x0101, 0x0003, true}});
    auto device = PZDevice::initWithIDevice(r.device);
    EXPECT_TRUE(device->isInDFUMode());
    EXPECT_TRUE(device->isDFUValidForFormattedVersion(0, 0x0999));
}

TEST_F(UIDeviceTest, AFailedVersionReadStoresNothingAndAnswersNo) {
    auto& r = addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumenor");
    // No application entity answers: the read fails.
    r.model->firmwareInfo().setEntities({{1, "BOT", 0x0101, 0x0003, true}});
    auto device = PZDevice::initWithIDevice(r.device);
    device->setBcdVersion(0x0105);
    device->setBcdBuild(0x0021);
    int told = 0;
    device->addObserver(this, firmwareVersionStringKey, 0, [&](const std::string&, const auto&) { ++told; });
    EXPECT_FALSE(device->updateVersionInfo());
    EXPECT_EQ(device->bcdVersion(), 0x0105);
    EXPECT_EQ(device->bcdBuild(), 0x0021);
    EXPECT_EQ(told, 0);
    // Neither a bootloader nor any image may be concluded from a failed read.
    EXPECT_FALSE(device->isInDFUMode());
    EXPECT_FALSE(device->isDFUValidForFormattedVersion(0xFFFF, 0x0105));
    device->removeObserver(this);
}

TEST_F(UIDeviceTest, FirmwareUpdateStartsReportsAndEnds) {
    std::vector<std::string> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {DFUWillStartNotification, DFUDidEndNotification})
        center.addObserver(this, name, nullptr, [&](const platform::Notification& n) { posted.push_back(n.name); });

    auto device = connected(lumenor());
    ASSERT_TRUE(device->startDFUWithData({1, 2, 3}));
    EXPECT_TRUE(device->performingDFU());
    EXPECT_EQ(device->fwData(), (std::vector<std::uint8_t>{1, 2, 3}));
    transfer_->progress(5, 40);
    EXPECT_EQ(device->updateState(), 5);
    EXPECT_EQ(device->updatePercentDone(), 40u);
    device->completeDFUUpdate();
    EXPECT_FALSE(device->performingDFU());
    EXPECT_EQ(device->updateState(), 0);
    EXPECT_FALSE(device->dFUWrapper());
    EXPECT_EQ(posted, (std::vector<std::string>{"DFUWillStart", "DFUDidEnd"}));

    // The transfer's own refusal (low battery) is reported, and the update is over.
    posted.clear();
    transfer_->accept = false;
    EXPECT_FALSE(device->startDFUWithData({1}));
    EXPECT_FALSE(device->performingDFU());
    EXPECT_EQ(device->updateState(), 2);
    EXPECT_EQ(posted, (std::vector<std::string>{"DFUWillStart", "DFUDidEnd"}));

    // Without a device nothing starts and nothing stays marked.
    posted.clear();
    auto orphan = std::make_shared<PZDevice>(nullptr);
    EXPECT_FALSE(orphan->startDFUWithData({1}));
    EXPECT_FALSE(orphan->performingDFU());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(transfer_->starts, 2);
    center.removeObserver(this);
}

TEST_F(UIDeviceTest, PresenterSettingsGoOutAsTheirBytes) {
    using Bytes = std::vector<unsigned>;
    auto& lum = addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumenor");
    auto& cor = addRemote(sim::RemoteKind::Corvex, products::kCorvexWirelessPid, "sim:corvex");
    auto l = PZDevice::initWithIDevice(lum.device);
    auto c = PZDevice::initWithIDevice(cor.device);
    l->settings()->setObject(kBatteryAlertKey, Value(true));
    l->settings()->setObject(kVibrationIntensityKey, Value(std::int64_t{0x40}));
    c->settings()->setObject(kBatteryAlertKey, Value(false));
    c->settings()->setObject(kVibrationIntensityKey, Value(std::int64_t{0x20}));
    struct Row {
        const char* what;
        std::function<void(PZDevice&)> op;
        Bytes lumenor;  // empty: nothing sent
        Bytes corvex;
    } rows[] = {
        {"begin keep-alive", [](PZDevice& d) { d.beginKeepAliveEvery(kKeepAliveInterval); },
         {3, 1, 0, 45, 1, 0, 143, 0, 0, 1, 0}, {}},
        {"end keep-alive", [](PZDevice& d) { d.endKeepAlive(); }, {2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {}},
        {"clear keep-alive", [](PZDevice& d) { d.clearKeepAlive(); }, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"vibration flags", [](PZDevice& d) { d.setVibrationFlags(); }, {8, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0},
         {8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"vibration intensity", [](PZDevice& d) { d.applyDefaultVibrationIntensity(); },
         {4, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0}, {4, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}},
    };
    auto last = [](Remote& r) -> std::optional<Bytes> {
        auto writes = r.model->presenter().settingsWrites();
        if (writes.empty()) return std::nullopt;
        Bytes out;
        for (auto b : writes.back()) out.push_back(devio::U(b));
        return out;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto lBefore = lum.model->presenter().settingsWrites().size();
        const auto cBefore = cor.model->presenter().settingsWrites().size();
        row.op(*l);
        row.op(*c);
        EXPECT_EQ(lum.model->presenter().settingsWrites().size(), lBefore + (row.lumenor.empty() ? 0 : 1));
        EXPECT_EQ(cor.model->presenter().settingsWrites().size(), cBefore + (row.corvex.empty() ? 0 : 1));
        if (!row.lumenor.empty()) {
            EXPECT_EQ(last(lum), row.lumenor);
        }
        if (!row.corvex.empty()) {
            EXPECT_EQ(last(cor), row.corvex);
        }
    }
}

TEST_F(UIDeviceTest, StoredSettingsArePushedWithTheKeepAliveOfTheSlideShow) {
    auto device = lumenor();
    device->settings()->setObject(kCursorSpeedKey, Value(std::int64_t{3}));
    bool presenting = false;
    PZDeviceUIHooks::isPresentationMode() = [&] { return presenting; };
    for (bool show : {false, true}) {
        SCOPED_TRACE(show);
        presenting = show;
        const auto before = remote_->model->presenter().settingsWrites().size();
        device->applyUserDefaultsWithKeepAliveInterval(kKeepAliveInterval);
        auto writes = remote_->model->presenter().settingsWrites();
        ASSERT_EQ(writes.size(), before + 4);
        std::vector<unsigned> selectors;
        for (std::size_t i = before; i < writes.size(); ++i) selectors.push_back(devio::U(writes[i][0]));
        EXPECT_EQ(selectors, (std::vector<unsigned>{3, 8, 4, show ? 3u : 2u}));
        EXPECT_EQ(devio::U(writes.back()[1]), show ? 1u : 0u);
        int scaling = 0;
        ASSERT_TRUE(remote_->device->feature<devio::IFeature2205PointerMotionScaling>()->GetPointerScalingValue(&scaling));
        EXPECT_EQ(scaling, 3 * 256);
    }
}

// The settings file is outside input: a stored number past what the remote takes reaches it as the
// nearer end, never through an overflowing product.
TEST_F(UIDeviceTest, OutsideSettingNumbersAreClampedBeforeTheyAreSent) {
    auto device = lumenor();
    struct Case {
        Value stored;
        int speed, intensity, duration;
    } cases[] = {
        {Value(std::int64_t{4}), 4 * 256, 4, 4},
        {Value(1e308), 255 * 256, 255, 32767},
        {Value(std::numeric_limits<double>::infinity()), 255 * 256, 255, 32767},
        {Value(std::int64_t{1} << 62), 255 * 256, 255, 32767},
        {Value(std::int64_t{-5}), 0, 0, 0},
        {Value(-1e308), 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        for (const char* key : {kCursorSpeedKey, kVibrationIntensityKey, kVibrationDurationKey})
            device->settings()->setObject(key, c.stored);
        device->applyUserDefaultsWithKeepAliveInterval(kKeepAliveInterval);
        int scaling = -1;
        ASSERT_TRUE(remote_->device->feature<devio::IFeature2205PointerMotionScaling>()->GetPointerScalingValue(&scaling));
        EXPECT_EQ(scaling, c.speed);
        const auto before = remote_->model->presenter().vibrations().size();
        device->vibrate();
        ASSERT_TRUE(pumpUntil([&] { return remote_->model->presenter().vibrations().size() == before + 1; }));
        EXPECT_EQ(remote_->model->presenter().vibrations().back().intensity, c.intensity);
        EXPECT_EQ(remote_->model->presenter().vibrations().back().duration, c.duration);
    }
}

TEST_F(UIDeviceTest, VibrationIsSentFromAnotherQueue) {
    auto device = lumenor();
    device->vibrateWithIntensity(128, 1000);
    ASSERT_TRUE(pumpUntil([&] { return !remote_->model->presenter().vibrations().empty(); }));
    auto v = remote_->model->presenter().vibrations().front();
    EXPECT_EQ(v.duration, 1000);
    EXPECT_EQ(v.intensity, 128);
    // The timer window's alerts vibrate with the model's settings.
    device->settings()->setObject(kVibrationIntensityKey, Value(std::int64_t{60}));
    device->settings()->setObject(kVibrationDurationKey, Value(std::int64_t{300}));
    device->vibrate();
    ASSERT_TRUE(pumpUntil([&] { return remote_->model->presenter().vibrations().size() == 2; }));
    v = remote_->model->presenter().vibrations().back();
    EXPECT_EQ(v.duration, 300);
    EXPECT_EQ(v.intensity, 60);
}

TEST_F(UIDeviceTest, CorvexColourCodesNameTheModel) {
    struct Row {
        std::uint32_t pid;
        std::uint8_t colour;
        const char* name;
    } rows[] = {{products::kCorvexWirelessPid, 0, "Corvex"},      {products::kCorvexWirelessPid, 1, "Corvex"},
                {products::kCorvexWirelessPid, 2, "Corvexs"},     {products::kCorvexWirelessPid, 3, "Corvexs"},
                {products::kCorvexWirelessPid, 4, "Reported name"}, {products::kLumenorWirelessPid, 2, "Reported name"}};
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(n);
        auto remote = std::make_shared<sim::FeatureRemote>(sim::RemoteModel::kDirect, r.pid, "Reported name");
        auto info = std::make_shared<sim::FirmwareInfoModel>(
            0x1234, products::kTransportId, products::kCorvexModelPid, r.colour,
            std::vector<sim::FirmwareInfoModel::Entity>{{0, "MPK", 0x0105, 0x0021, true}});
        info->install(remote);
        auto& attached = attach(remote, r.pid, "sim:" + std::to_string(n++), devio::BusType::Receiver, "Reported name");
        auto device = PZDevice::initWithIDevice(attached.device);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->color(), r.colour);
        EXPECT_EQ(device->deviceName(), r.name);
        EXPECT_FALSE(device->canUpdate()) << "no firmware-update control feature";
        EXPECT_EQ(device->chargeAsPercent(), 0) << "no battery feature";
    }
}

TEST_F(UIDeviceTest, SettingChangesReachAnalyticsUntilTheDeviceLeaves) {
    auto first = lumenor();
    auto& second = addRemote(sim::RemoteKind::Lumenor, products::kLumenorBlePid, "sim:lumenor-le",
                             devio::BusType::BluetoothLe, 0x77);
    auto other = PZDevice::initWithIDevice(second.device);
    analytics_.events.clear();
    first->settings()->setObject(kCursorSpeedKey, Value(std::int64_t{7}));
    ASSERT_EQ(analytics_.events.size(), 2u) << "each device object of the model reports";
    EXPECT_EQ(analytics_.events[0].rfind("setting kCursorSpeedKey=7 4c2e1,", 0), 0u);

    first->deviceRemoval();
    EXPECT_EQ(first->connectState(), 2);
    EXPECT_EQ(update_.calls, (std::vector<std::string>{"removed sim:lumenor"}));
    analytics_.events.clear();
    first->settings()->setObject(kCursorSpeedKey, Value(std::int64_t{8}));
    EXPECT_EQ(analytics_.events.size(), 1u);
    // A removed key (nil) is not reported.
    analytics_.events.clear();
    other->settings()->removeObject(kCursorSpeedKey);
    EXPECT_TRUE(analytics_.events.empty());
}

TEST(UIDeviceUnits, EveryFeatureClassOfTheLibraryIsPartOfTheApplication) {
    // A remote may list any feature: the application's factory knows its class, whatever range it is in.
    const auto ids = devio::Feature::FeatureFactory::instance().ids();
    for (int id : {0x0000, 0x0003, 0x00D0, 0x1300, 0x1B00, 0x1B04, 0x1F20, 0x2130, 0x40A0, 0x4540, 0x6100, 0x6501,
                   0x8070, 0x8310})
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << std::hex << id;
    EXPECT_GE(ids.size(), 75u);
}

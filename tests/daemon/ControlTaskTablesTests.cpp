// Control and task names, the per-model key dictionaries and the special-keys listeners.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "Devices/ControlTaskIds.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/ZR1B04EventsListener.h"
#include "Devices/ZRDeviceIoManager.h"
#include "Devices/ZR1B04FeatureSingleton.h"
#include "Devices/ZR1B04_PresenterImplementation.h"
#include "Devices/ZROrlentaDevice.h"
#include "Features/Feature1B04SpecialKeys.h"
#include "PresenterDeviceFixture.h"
#include "simulator/RemoteProducts.h"

using devio::ControlId;
using devio::TaskId;

TEST(ControlTaskTablesTest, TablesHoldEveryNameOnceInAscendingOrder) {
    auto controls = devio::controlIdNames();
    auto tasks = devio::taskIdNames();
    EXPECT_EQ(controls.size(), 199u);
    EXPECT_EQ(tasks.size(), 173u);
    std::set<std::string> names;
    for (std::size_t i = 1; i < controls.size(); ++i) EXPECT_LT(controls[i - 1].value, controls[i].value);
    for (const auto& c : controls) EXPECT_TRUE(names.insert(c.name).second) << c.name;
    names.clear();
    for (std::size_t i = 1; i < tasks.size(); ++i) EXPECT_LT(tasks[i - 1].value, tasks[i].value);
    for (const auto& t : tasks) EXPECT_TRUE(names.insert(t.name).second) << t.name;
}

TEST(ControlTaskTablesTest, ControlNamesBothWays) {
    struct Row {
        unsigned value;
        const char* name;
    } rows[] = {
        {0x00, "CidNone"},
        {0x50, "LeftClick"},
        {0x98, "MacMissionControl"},
        {0xD8, "PresenterCursorButton"},
        {0xD9, "PresenterNextButton"},
        {0xDA, "PresenterNextButtonLongPress"},
        {0xDB, "PresenterBackButton"},
        {0xDC, "PresenterBackButtonLongPress"},
        {0xFB, "PresenterLaserButton"},
        {0xFC, "PresenterLaserButtonLongPress"},
        // Gaps in the values, the pointer double press the remote reports, and beyond the table.
        {0x99, "CidUnknown"},
        {0xA8, "CidUnknown"},
        {0xDF, "CidUnknown"},
        {0xFD, "CidUnknown"},
        {0xFFFFFFFF, "CidUnknown"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(getctrlidname(r.value), r.name);
        if (std::string(r.name) == "CidUnknown") continue;
        EXPECT_EQ(getctrlidname(static_cast<ControlId>(r.value)), r.name);
        unsigned found = 0xFFFF;
        for (const auto& c : devio::controlIdNames())
            if (std::string(c.name) == r.name) found = c.value;
        EXPECT_EQ(found, r.value);
    }
    EXPECT_EQ(static_cast<unsigned>(ControlId::PresenterNextButton), 0xD9u);
    EXPECT_EQ(static_cast<unsigned>(ControlId::LauncPictureViewer), 0x35u);
}

TEST(ControlTaskTablesTest, TaskNamesBothWays) {
    struct Row {
        unsigned value;
        const char* name;
    } rows[] = {
        {0, "TaskNone"},
        {11, "Calendard"},
        {51, "ZoomInRepater"},
        {73, "KeystrokeAssignment"},
        {160, "LookUp"},
        {206, "PresenterLaserButton"},
        {209, "PresenterBlankScreen"},
        {604, "kDaemonKeyActionModifiers"},
        {609, "kDaemonKeyActionOpenWebpage"},
        // The registry's presenter tasks are not in the table, nor are the gaps.
        {182, "TaskUnknown"},
        {184, "TaskUnknown"},
        {10000, "TaskUnknown"},
        {161, "TaskUnknown"},
        {608, "TaskUnknown"},
        {0xFFFFFF9C, "TaskUnknown"},  // -100 as it travels unsigned
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(gettaskidname(r.value), r.name);
        if (std::string(r.name) == "TaskUnknown") continue;
        EXPECT_EQ(gettaskidname(static_cast<TaskId>(r.value)), r.name);
    }
    EXPECT_EQ(gettaskidname(static_cast<TaskId>(-100)), "TaskUnknown");
    EXPECT_EQ(static_cast<int>(TaskId::kDaemonKeyActionOpenApplication), 607);
}

namespace {
struct ModelOnly {
    std::uint64_t id;
    std::uint64_t modelId() const { return id; }
};
}  // namespace

TEST(KeyDictionariesTest, OneHolderPerModelSharedByItsRemotes) {
    auto* lumenor = ZR1B04FeatureSingleton::sharedInstanceForDevice(ModelOnly{0x4C2E1});
    auto* corvex = ZR1B04FeatureSingleton::sharedInstanceForDevice(ModelOnly{0x4C2E3});
    ASSERT_NE(lumenor, nullptr);
    ASSERT_NE(corvex, nullptr);
    EXPECT_EQ(lumenor, ZR1B04FeatureSingleton::MarvessaInstance());
    EXPECT_EQ(corvex, ZR1B04FeatureSingleton::QuillonInstance());
    EXPECT_NE(lumenor, corvex);
    for (std::uint64_t other : {0ull, 0xC2E1ull, 0x4C2E2ull, 0x6A51ull})
        EXPECT_EQ(ZR1B04FeatureSingleton::sharedInstanceForDevice(ModelOnly{other}), nullptr) << other;

    // A task bound through one Lumenor's holder is bound for every Lumenor, not for the Corvex.
    auto first = ZR1B04FeatureSingleton::sharedInstanceForDevice(ModelOnly{0x4C2E1})->dictionaryCtrlIdToTask();
    auto second = ZR1B04FeatureSingleton::sharedInstanceForDevice(ModelOnly{0x4C2E1})->dictionaryCtrlIdToTask();
    // A control id no remote has: other tests of this process leave the real ones bound.
    constexpr int kUnusedControl = 0xFFF1;
    (*first)[kUnusedControl] = 182;
    EXPECT_EQ(second->at(kUnusedControl), 182);
    EXPECT_EQ(corvex->dictionaryCtrlIdToTask()->count(kUnusedControl), 0u);
    first->erase(kUnusedControl);
    for (auto* holder : {lumenor, corvex}) {
        EXPECT_TRUE(holder->dictionaryCtrlIdToTaskOnboarding());
        EXPECT_TRUE(holder->dictionaryCtrlIdToAutoRepeatStateMachine());
        EXPECT_TRUE(holder->dictionaryCtrlIdToReportingCache());
        EXPECT_TRUE(holder->dictionaryTaskIdToGestureHandler());
        EXPECT_TRUE(holder->dictionaryCtrlIdToGestureTaskId());
    }
    static_assert(!std::is_default_constructible_v<ZR1B04FeatureSingleton>, "holders exist only per model");
}

TEST(KeyDictionariesTest, ApplicationProductIdsMatchTheRemotes) {
    namespace p = sim::products;
    struct Row {
        std::uint32_t pid;
        std::uint32_t model;
        const char* name;
        bool receiver;
    } rows[] = {{p::kLumenorWirelessPid, p::kLumenorModelId, "Lumenor", false},
                {p::kLumenorBlePid, p::kLumenorModelId, "Lumenor", false},
                {p::kLumenorModelId, p::kLumenorModelId, "Lumenor", false},
                {p::kCorvexWirelessPid, p::kCorvexModelId, "Corvex", false},
                {p::kCorvexBlePid, p::kCorvexModelId, "Corvex", false},
                {p::kCorvexModelId, p::kCorvexModelId, "Corvex", false},
                {p::kLumenorReceiverPid, 0, nullptr, true},
                {p::kCorvexReceiverPid, 0, nullptr, true},
                {0, 0, nullptr, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pid);
        EXPECT_EQ(PZDeviceIdentification::modelIdForPid(r.pid), r.model);
        EXPECT_EQ(PZDeviceIdentification::isPresenterDeviceForPid(r.pid), r.model != 0);
        EXPECT_EQ(PZDeviceIdentification::isPresenterReceiverForPid(r.pid), r.receiver);
        EXPECT_EQ(PZDeviceIdentification::deviceNameForPid(r.pid).value_or("(none)"), r.name ? r.name : "(none)");
        EXPECT_EQ(ZRDeviceIoManager::isSupportedPid(r.pid), r.model != 0 || r.receiver);
    }
}

namespace {
struct RecordingTarget : ZR1B04EventsProtocol, ZR1B04EventsProtocol2 {
    std::vector<std::vector<unsigned>> keyChanges;
    std::vector<std::pair<int, int>> motion;
    int analytics = 0, diverted = 0;
    void onKeyChange(const std::vector<unsigned>& ids) override { keyChanges.push_back(ids); }
    void onAnalyticsKeyEventsWithControlIds(const std::vector<unsigned>&, const std::vector<unsigned>&) override {
        ++analytics;
    }
    void onKeyDiverted(unsigned, unsigned, bool, bool, unsigned) override { ++diverted; }
    void onRawX(int x, int y) override { motion.emplace_back(x, y); }
};
}  // namespace

class KeyListenerTest : public PresenterDeviceFixture {};

TEST_F(KeyListenerTest, QueuedKeyAndMotionEventsReachTheTargetOnTheMainLoop) {
    auto& remote =
        addRemote(sim::RemoteKind::Lumenor, PZDeviceIdentification::kLumenorWirelessPid, "sim:lumenor");
    host();
    auto keys = std::dynamic_pointer_cast<devio::Feature1B04SpecialKeys>(remote.device->feature_by_id(0x1B04));
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->SetCtrlIdReporting(0xD9, devio::B(0x03), 0, devio::B(0)));
    ASSERT_TRUE(keys->SetCtrlIdReporting(0xDA, devio::B(0x33), 0, devio::B(0)));

    RecordingTarget target;
    ZR1B04EventsListener listener(&target);
    ZR1B04EventsListener2 motion(&target);
    ASSERT_TRUE(listener.subscribe(keys, devio::Delivery::Queued));
    ASSERT_TRUE(motion.subscribe(keys, devio::Delivery::Queued));

    remote.model->press(0xD9);
    remote.channel->drain();
    EXPECT_TRUE(target.keyChanges.empty()) << "queued: nothing before the main loop runs";
    deliver();
    ASSERT_EQ(target.keyChanges.size(), 1u);
    EXPECT_EQ(target.keyChanges[0], (std::vector<unsigned>{0xD9, 0, 0, 0}));

    remote.model->release(0xD9);
    remote.model->press(0xDA);
    remote.model->move(-4, 7);
    deliver();
    EXPECT_EQ(target.keyChanges.size(), 3u);
    EXPECT_EQ(target.motion, (std::vector<std::pair<int, int>>{{-4, 7}}));

    // Without a target the events are dropped.
    listener.setTarget(nullptr);
    motion.setTarget(nullptr);
    remote.model->move(1, 1);
    remote.model->release(0xDA);
    deliver();
    EXPECT_EQ(target.keyChanges.size(), 3u);
    EXPECT_EQ(target.motion.size(), 1u);
}

TEST_F(KeyListenerTest, AListenerGoneBeforeTheMainLoopRunsLeavesNothingQueued) {
    auto& remote =
        addRemote(sim::RemoteKind::Lumenor, PZDeviceIdentification::kLumenorWirelessPid, "sim:lumenor");
    host();
    auto keys = std::dynamic_pointer_cast<devio::Feature1B04SpecialKeys>(remote.device->feature_by_id(0x1B04));
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->SetCtrlIdReporting(0xD9, devio::B(0x03), 0, devio::B(0)));
    RecordingTarget target;
    {
        ZR1B04EventsListener listener(&target);
        ASSERT_TRUE(listener.subscribe(keys, devio::Delivery::Queued));
        remote.model->press(0xD9);
        remote.channel->drain();
    }
    pump();
    EXPECT_TRUE(target.keyChanges.empty());
}

namespace {
// A special-keys bridge that counts the default configurations it is asked for.
struct CountingKeysBridge : ZRFeatureImplementationProtocol, ZR1B04DefaultActions {
    static constexpr int kFeatureID = 0x1B04;
    static inline int configured = 0;
    static inline bool ready = true;  // false: the special-keys feature is not reachable yet
    static bool isFeatureSupportedForOrlentaDevice(ZROrlentaDevice&) { return true; }
    explicit CountingKeysBridge(ZROrlentaDevice&) {}
    int featureID() const override { return kFeatureID; }
    void onConnected(bool) override {}
    bool configureDefaultActions() override {
        if (ready) ++configured;
        return ready;
    }
};
}  // namespace

class PresenterPseudoBridgeTest : public PresenterDeviceFixture {
  protected:
    void SetUp() override {
        PresenterDeviceFixture::SetUp();
        CountingKeysBridge::configured = 0;
        CountingKeysBridge::ready = true;
        realKeysBridge_ = ZRFeatureImplementationFactory::sharedInstance().classForFeature(0x1B04);
        ZRFeatureImplementationFactory::sharedInstance().registerFeatureImplementationClass(
            featureImplementationClass<CountingKeysBridge>(), 0x1B04);
    }
    void TearDown() override {
        ZRFeatureImplementationFactory::sharedInstance().unregisterFeatureImplementationClass(0x1B04);
        // The program's own special-keys bridge serves the tests that follow.
        if (realKeysBridge_)
            ZRFeatureImplementationFactory::sharedInstance().registerFeatureImplementationClass(*realKeysBridge_, 0x1B04);
        PresenterDeviceFixture::TearDown();
    }
    const ZRFeatureImplementationClass* realKeysBridge_ = nullptr;
};

TEST_F(PresenterPseudoBridgeTest, TheDefaultDiversionIsWrittenAtCreationAndOnEveryConnectionNotReapplied) {
    auto& remote =
        addRemote(sim::RemoteKind::Lumenor, PZDeviceIdentification::kLumenorWirelessPid, "sim:lum");
    ZROrlentaDevice device(remote.device);
    device.obtainFeatures();
    auto ids = device.featureImplementationIds();
    auto keys = std::find(ids.begin(), ids.end(), 0x1B04);
    auto pseudo = std::find(ids.begin(), ids.end(), 0xFF04);
    ASSERT_NE(pseudo, ids.end());
    EXPECT_LT(keys, pseudo) << "the special-keys bridge comes first";
    EXPECT_EQ(CountingKeysBridge::configured, 1) << "once at creation";
    struct Row {
        bool reconfigured;
        int configured;
    } rows[] = {{false, 2}, {true, 2}, {false, 3}};
    for (const auto& r : rows) {
        device.onConnected(r.reconfigured);
        EXPECT_EQ(CountingKeysBridge::configured, r.configured) << r.reconfigured;
    }
}

// A bridge made before the special-keys feature was reachable wrote nothing; the library's
// re-applied configuration then holds no diversion either, so the next connection writes it.
TEST_F(PresenterPseudoBridgeTest, ADiversionNeverWrittenIsWrittenOnTheNextConnectionEvenIfReapplied) {
    auto& remote =
        addRemote(sim::RemoteKind::Lumenor, PZDeviceIdentification::kLumenorWirelessPid, "sim:early");
    CountingKeysBridge::ready = false;
    ZROrlentaDevice device(remote.device);
    device.obtainFeatures();
    EXPECT_EQ(CountingKeysBridge::configured, 0);
    CountingKeysBridge::ready = true;
    struct Row {
        bool reconfigured;
        int configured;
    } rows[] = {{true, 1}, {true, 1}, {false, 2}};
    for (const auto& r : rows) {
        device.onConnected(r.reconfigured);
        EXPECT_EQ(CountingKeysBridge::configured, r.configured) << r.reconfigured;
    }
}

TEST_F(PresenterPseudoBridgeTest, OnlyPresenterModelsGetTheBridge) {
    struct Row {
        sim::RemoteKind kind;
        std::uint32_t pid;
        bool bridged;
    } rows[] = {{sim::RemoteKind::Lumenor, PZDeviceIdentification::kLumenorBlePid, true},
                {sim::RemoteKind::Corvex, PZDeviceIdentification::kCorvexWirelessPid, true},
                {sim::RemoteKind::Lumenor, 0x4B0E, false}};
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pid);
        auto& remote = addRemote(r.kind, r.pid, "sim:" + std::to_string(n++));
        ZROrlentaDevice device(remote.device);
        device.obtainFeatures();
        EXPECT_EQ(device.getFeatureImplementationForFeatureID(0xFF04) != nullptr, r.bridged);
    }
    // Without a special-keys bridge the pseudo-bridge does nothing.
    ZRFeatureImplementationFactory::sharedInstance().unregisterFeatureImplementationClass(0x1B04);
    auto& remote =
        addRemote(sim::RemoteKind::Lumenor, PZDeviceIdentification::kLumenorWirelessPid, "sim:alone");
    ZROrlentaDevice device(remote.device);
    device.obtainFeatures();
    ASSERT_TRUE(device.getFeatureImplementationForFeatureID(0xFF04));
    device.onConnected(false);
    EXPECT_EQ(CountingKeysBridge::configured, 2);
    ZRFeatureImplementationFactory::sharedInstance().registerFeatureImplementationClass(
        featureImplementationClass<CountingKeysBridge>(), 0x1B04);
}

// The special-keys bridge over simulated remotes' device objects: presses and releases from key
// changes and key-event lists, their daemon notifications and tasks, bindings from the per-model
// settings, the per-model diversion writes, the pointer effect cycle, the left-click diversion and
// the freezing rules, in virtual time.
#include <gtest/gtest.h>

#include <filesystem>

#include "DeviceTestSupport.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZR1B04EffectsHooks.h"
#include "Devices/ZR1B04FeatureImplementation.h"
#include "Devices/ZRDaemonNotification.h"
#include "Devices/ZROrlentaDevice.h"
#include "PFDaemonHooks.h"
#include "PFFeatureViewGL.h"
#include "PFPresenterFeatureController.h"
#include "Settings/ZRDeviceInfoManager.h"
#include "UIDeviceSupport.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"
#include "platform/gl/GLContext.h"
#include "platform/ui/Screen.h"
#include "simulator/RemoteProducts.h"
#include "support/BuildPaths.h"
#include "support/DiversionWrites.h"
#include "support/EventLogText.h"

using platform::Value;
namespace desktop = platform::desktop;
namespace products = sim::products;
using Ids = std::vector<unsigned>;
using Codes = std::vector<std::int32_t>;

namespace {

class PresenterKeyBridgeTest : public UIDeviceFixture {
  protected:
    void SetUp() override {
        UIDeviceFixture::SetUp();
        desktop::resetForTesting();
        PZDeviceUIRep::resetForTesting();
        center_ = std::make_unique<platform::DistributedNotificationCenter>(kNoSessionBus);
        center_->setPostRecorder([this](const platform::DistributedNotification& n) {
            if (auto p = ZRParseDaemonDeviceNotification(n)) codes_.push_back(p->notificationType);
        });
        ZR1B04FeatureImplementation::setNotificationCenterForTesting(center_.get());
        ZR1B04EffectsHooks::frozenFeature() = [this] { return frozen_; };
        ZR1B04EffectsHooks::freezeHighlight() = [this](bool f) {
            freezeCalls_.push_back(f);
            frozen_ = f;
            return f;
        };
    }
    void TearDown() override {
        devices_.clear();
        // Effects the presses started go with the test.
        PFPresenterFeatureController::resetForTesting();
        PZDeviceUIRep::resetForTesting();
        ZR1B04EffectsHooks::reset();
        ZR1B04FeatureImplementation::setNotificationCenterForTesting(nullptr);
        center_.reset();
        desktop::resetForTesting();
        UIDeviceFixture::TearDown();
    }
    // A connected remote of the kind with its device object, UI device object and bindings.
    ZR1B04FeatureImplementation& connect(sim::RemoteKind kind) {
        const bool corvex = kind == sim::RemoteKind::Corvex;
        auto& r = addRemote(kind, corvex ? products::kCorvexWirelessPid : products::kLumenorWirelessPid,
                            corvex ? "sim:corvex" : "sim:lumenor");
        remote_ = r.model;
        uiDevice_ = PZDeviceUIRep::sharedInstance().addDeviceForIDevice(r.device);
        devices_.push_back(std::make_shared<ZROrlentaDevice>(r.device));
        devices_.back()->onConnected(false);
        devices_.back()->setupDevice(Value(), Value());
        auto* bridge = devices_.back()->getFeatureImplementation<ZR1B04FeatureImplementation>();
        EXPECT_TRUE(bridge);
        codes_.clear();
        desktop::clearEventLog();
        return *bridge;
    }
    void setting(const char* key, const Value& value) { uiDevice_->settings()->setObject(key, value); }
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (const auto& line : eventLogText())
            if (line.find(" key ") != std::string::npos) out.push_back(line.substr(line.find("key")));
        return out;
    }
    std::vector<std::pair<unsigned, int>> takeWrites() {
        std::vector<std::pair<unsigned, int>> out;
        for (const auto& w : remote_->keys().writes()) out.push_back({w.controlId, w.reporting.flags});
        remote_->keys().clearWrites();
        return out;
    }

    std::unique_ptr<platform::DistributedNotificationCenter> center_;
    std::vector<std::shared_ptr<ZROrlentaDevice>> devices_;
    std::shared_ptr<sim::PresenterRemote> remote_;
    std::shared_ptr<PZDevice> uiDevice_;
    Codes codes_;
    bool frozen_ = false;
    std::vector<bool> freezeCalls_;
};

}  // namespace

// The effects' drawables are made ahead for a remote whose pointer button shows effects only: a
// Corvex alone holds none.
TEST_F(PresenterKeyBridgeTest, OnlyARemoteThatShowsEffectsHasTheirDrawablesMadeAhead) {
    platform::gl::Context::discardKept();
    ASSERT_EQ(platform::gl::Context::alive(), 0u);
    ZR1B04EffectsHooks::prepareEffects() = PFPrepareEffectDrawables;
    connect(sim::RemoteKind::Corvex);
    PFWaitForEffectDrawables();
    EXPECT_EQ(platform::gl::Context::alive(), 0u);
    connect(sim::RemoteKind::Lumenor);
    PFWaitForEffectDrawables();
    EXPECT_EQ(platform::gl::Context::alive(), platform::ui::screens().size());
    platform::gl::Context::discardKept();
}

// A remote known from an earlier run that shows effects has their drawables made at start-up, their
// programs compiled, before any remote arrives; its arrival finds them made. A known Corvex alone has
// no context made.
TEST_F(PresenterKeyBridgeTest, AKnownRemoteThatShowsEffectsHasTheirDrawablesMadeAtStartUp) {
    struct Case {
        const char* name;
        std::vector<long long> known;
        bool warmed;
    } cases[] = {
        {"a Lumenor", {kZRLumenorModelId}, true},
        {"a Corvex and a Lumenor", {kZRCorvexModelId, kZRLumenorModelId}, true},
        {"a Corvex alone", {kZRCorvexModelId}, false},
        {"no remote", {}, false},
    };
    // The effects' shaders in the application's bundle.
    const std::string resources =
        platform::hostPath("/Applications/Velmora Presentation.app/Contents/Resources/");
    for (const char* name : {"vignette", "magnifier", "laser"})
        for (const char* type : {".vsh", ".fsh"})
            std::filesystem::copy_file(build_paths::sourceDir() + "/resources/" + name + type,
                                       resources + name + type,
                                       std::filesystem::copy_options::overwrite_existing);
    const std::size_t screens = platform::ui::screens().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::gl::Context::discardKept();
        ASSERT_EQ(platform::gl::Context::alive(), 0u);
        auto& known = ZRDeviceInfoManager::instance();
        known.removeKeysFromDeviceInfo(known.getAllKeys());
        int n = 0;
        for (const long long model : c.known)
            known.setValueByKeyFromDeviceInfo(
                std::string(ZRDeviceInfoManager::kSerialNumberKeyPrefix) + "sim:known" + std::to_string(n++),
                Value(model));
        ZR1B04EffectsHooks::prepareEffects() = PFPrepareEffectDrawables;
        ZR1B04EffectsHooks::warmEffects() = PFPrepareEffectDrawables;
        const auto made = platform::gl::Context::made();
        ZR1B04EffectsHooks::warmEffectsForKnownRemotes();
        PFWaitForEffectDrawables();
        if (!c.warmed) {
            EXPECT_EQ(platform::gl::Context::made(), made);
            EXPECT_EQ(platform::gl::Context::alive(), 0u);
            continue;
        }
        // One drawable per screen, with the highlight's, magnifier's and laser's programs.
        ASSERT_EQ(platform::gl::Context::alive(), screens);
        EXPECT_EQ(platform::gl::Context::keptAtAPixel(), 0u);
        std::vector<std::unique_ptr<platform::gl::Context>> kept;
        while (auto context = platform::gl::Context::reuse(platform::gl::PixelFormat{})) {
            EXPECT_EQ(context->keptPrograms(), 3u);
            kept.push_back(std::move(context));
        }
        EXPECT_EQ(kept.size(), screens);
        for (auto& context : kept)
            platform::gl::Context::giveBack(std::move(context), platform::gl::PixelFormat{}, screens);
        // The arrival finds them made.
        const auto warmed = platform::gl::Context::made();
        connect(sim::RemoteKind::Lumenor);
        PFWaitForEffectDrawables();
        EXPECT_EQ(platform::gl::Context::made(), warmed);
        EXPECT_EQ(platform::gl::Context::alive(), screens);
        EXPECT_EQ(platform::gl::Context::keptAtAPixel(), 0u);
        devices_.clear();
    }
    ZRDeviceInfoManager::instance().removeKeysFromDeviceInfo(ZRDeviceInfoManager::instance().getAllKeys());
    platform::gl::Context::discardKept();
}

TEST_F(PresenterKeyBridgeTest, KeyChangesBecomePressesBeforeReleasesWithTheirNotificationsAndTasks) {
    struct Case {
        const char* name;
        std::vector<Ids> lists;
        Codes codes;
        std::vector<std::string> keys;
    } cases[] = {
        {"next", {{0xD9, 0, 0, 0}, {0, 0, 0, 0}}, {7, 8}, {"key HID 124 down", "key HID 124 up"}},
        {"back", {{0xDB, 0, 0, 0}, {0, 0, 0, 0}}, {11, 12}, {"key HID 123 down", "key HID 123 up"}},
        {"the same list twice", {{0xD9, 0, 0, 0}, {0xD9, 0, 0, 0}}, {7, 8}, {"key HID 124 down", "key HID 124 up"}},
        {"next to long next in one report", {{0xD9, 0, 0, 0}, {0xDA, 0, 0, 0}, {0, 0, 0, 0}}, {7, 9, 8, 10},
         {"key HID 124 down", "key HID 124 up"}},
        {"laser button has no task", {{0xFB, 0, 0, 0}, {0, 0, 0, 0}}, {23, 24}, {}},
        {"pointer double press has no code", {{0xDF, 0, 0, 0}, {0, 0, 0, 0}}, {}, {}},
        {"left click posts its press only", {{0x50, 0, 0, 0}, {0, 0, 0, 0}}, {17}, {}},
    };
    auto& bridge = connect(sim::RemoteKind::Lumenor);
    setting(kHoldNextActionKey, Value(kHoldActionNoAction));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codes_.clear();
        desktop::clearEventLog();
        for (const auto& list : c.lists) bridge.onKeyChange(list);
        bridge.onKeyChange({0, 0, 0, 0});
        platform::RunLoop::main()->runFor(std::chrono::milliseconds(20));  // the key's up
        EXPECT_EQ(codes_, c.codes);
        EXPECT_EQ(keys(), c.keys);
    }
}

TEST_F(PresenterKeyBridgeTest, APressReportedTwiceIsAnnouncedOnce) {
    struct Step {
        bool keyChange;
        Ids ids;
        std::vector<unsigned> events;  // for key-event lists
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Codes codes;
    } cases[] = {
        {"key change first", {{true, {0xD9, 0, 0, 0}, {}}, {false, {0xD9, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
                              {true, {0, 0, 0, 0}, {}}, {false, {0xD9, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
         {7, 8}},
        {"key-event list first", {{false, {0xDB, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}, {true, {0xDB, 0, 0, 0}, {}},
                                  {false, {0xDB, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, {true, {0, 0, 0, 0}, {}}},
         {11, 12}},
        {"a list alone posts presses and releases", {{false, {0xD9, 0xDB, 0, 0, 0}, {1, 0, 0, 0, 0}}}, {7, 12}},
    };
    auto& bridge = connect(sim::RemoteKind::Corvex);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codes_.clear();
        analytics_.events.clear();
        for (const auto& s : c.steps) {
            if (s.keyChange)
                bridge.onKeyChange(s.ids);
            else
                bridge.onAnalyticsKeyEventsWithControlIds(s.ids, s.events);
        }
        EXPECT_EQ(codes_, c.codes);
    }
    // The list of the last case reports one next click; it runs no task.
    EXPECT_EQ(analytics_.events.size(), 1u);
    EXPECT_EQ(analytics_.events[0].substr(0, 5), "key 7");
}

TEST_F(PresenterKeyBridgeTest, HoldSettingsBindTheLongPresses) {
    struct Case {
        Value next, back;
        std::int32_t nextTask, backTask;
    } cases[] = {
        {Value(kHoldActionFast), Value(kHoldActionFast), 10005, 10006},
        {Value(kHoldActionPresentation), Value(kHoldActionPresentation), 10009, 0},
        {Value(kHoldActionVolumeControl), Value(kHoldActionScroll), 10000, 10001},
        {Value(kHoldActionPan), Value(kHoldActionBlank), 10002, 10004},
        {Value(kHoldActionCustomKeystroke), Value(kHoldActionNoAction), 73, 0},
        {Value(), Value(3), 0, 0},
    };
    auto& bridge = connect(sim::RemoteKind::Lumenor);
    for (const auto& c : cases) {
        setting(kHoldNextActionKey, c.next);
        setting(kHoldBackActionKey, c.back);
        bridge.applyUserDefaults();
        auto& tasks = *bridge.dictionaryCtrlIdToTask();
        EXPECT_EQ(tasks[0xDA], c.nextTask);
        EXPECT_EQ(tasks[0xDC], c.backTask);
        EXPECT_EQ(tasks[0xD9], 182);
        EXPECT_EQ(tasks[0xDB], 184);
        EXPECT_EQ(tasks[0x50], 56);
    }
    // Holding next bound to fast forward repeats the slide key until the release.
    setting(kHoldNextActionKey, Value(kHoldActionFast));
    bridge.onKeyChange({0xDA, 0, 0, 0});
    runFor(std::chrono::milliseconds(250));
    bridge.onKeyChange({0, 0, 0, 0});
    runFor(std::chrono::milliseconds(500));
    EXPECT_EQ(codes_, (Codes{9, 10}));
    const auto posted = keys();
    EXPECT_EQ(std::count(posted.begin(), posted.end(), std::string("key HID 124 down")), 3);
}

TEST_F(PresenterKeyBridgeTest, EachModelGetsItsOwnDiversionWrites) {
    struct Case {
        sim::RemoteKind kind;
        DiversionWrites writes;
    } cases[] = {
        {sim::RemoteKind::Lumenor, defaultDiversionWrites("Lumenor")},
        {sim::RemoteKind::Corvex, defaultDiversionWrites("Corvex")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        auto& bridge = connect(c.kind);
        takeWrites();
        bridge.configureDefaultActions();
        EXPECT_EQ(takeWrites(), c.writes);
        EXPECT_EQ(bridge.dictionaryCtrlIdToReportingCache()->at(0xDF).reporting, 0x03u);
    }
}

TEST_F(PresenterKeyBridgeTest, ThePointerEffectCyclesThroughTheEnabledSlotsInOrder) {
    auto& bridge = connect(sim::RemoteKind::Lumenor);
    setting(kHighlightVignetteOnKey, Value(true));
    setting(kHighlightMagnifierOnKey, Value(true));
    setting(kHighlightCircleOnKey, Value(true));
    setting(kHighlightVignetteOrderKey, Value(2));
    setting(kHighlightMagnifierOrderKey, Value(0));
    setting(kHighlightCircleOrderKey, Value(1));
    (*bridge.dictionaryCtrlIdToTask())[0xD8] = 187;
    for (std::int32_t expected : {10007, 183, 187}) {
        bridge.toggleNextHighlight();
        EXPECT_EQ(bridge.dictionaryCtrlIdToTask()->at(0xD8), expected);
    }
    // A double press changes the effect and previews it for half a second from 0.5 s on.
    bridge.onKeyChange({0xDF, 0, 0, 0});
    bridge.onKeyChange({0, 0, 0, 0});
    EXPECT_EQ(bridge.dictionaryCtrlIdToTask()->at(0xD8), 10007);
    EXPECT_TRUE(bridge.previewRunning());
    runFor(std::chrono::milliseconds(1100));
    EXPECT_FALSE(bridge.previewRunning());
    // With every effect off the pointer button shows none; with one on a double press clicks.
    setting(kHighlightVignetteOnKey, Value(false));
    setting(kHighlightMagnifierOnKey, Value(false));
    setting(kHighlightCircleOnKey, Value(false));
    EXPECT_EQ(bridge.dictionaryCtrlIdToTask()->at(0xD8), 10008);
    desktop::clearEventLog();
    bridge.onKeyChange({0xDF, 0, 0, 0});
    EXPECT_EQ(eventLogText().size(), 4u);
    bridge.onKeyChange({0, 0, 0, 0});
}

TEST_F(PresenterKeyBridgeTest, TheLeftClickGoesBackToTheRemoteOnceAfterASlideShowStarts) {
    auto& bridge = connect(sim::RemoteKind::Lumenor);
    takeWrites();
    platform::NotificationCenter::defaultCenter().post("kPresentationModeStartedNotification", nullptr);
    runFor(std::chrono::milliseconds(10));
    EXPECT_EQ(takeWrites(), (std::vector<std::pair<unsigned, int>>{{0x50, 0x03}}));
    EXPECT_TRUE(bridge.startPresentationKeyDiverted());
    for (int i = 0; i < 3; ++i) {
        bridge.onKeyChange({0xD9, 0, 0, 0});
        bridge.onKeyChange({0, 0, 0, 0});
    }
    EXPECT_EQ(takeWrites(), (std::vector<std::pair<unsigned, int>>{{0x50, 0x02}}));
    platform::NotificationCenter::defaultCenter().post("kPresentationModeEndedNotification", nullptr);
    runFor(std::chrono::milliseconds(10));
    EXPECT_EQ(takeWrites(), (std::vector<std::pair<unsigned, int>>{{0x50, 0x02}}));
    EXPECT_FALSE(bridge.startPresentationKeyDiverted());
}

// While an effect stays frozen the remote's left click goes to the computer; however the frozen effect
// ends, by the remote or by the presenter's click, key or status button (the effects controller alone),
// the click goes back to the remote once.
TEST_F(PresenterKeyBridgeTest, EveryEndOfAFrozenEffectGivesTheLeftClickBack) {
    auto& bridge = connect(sim::RemoteKind::Lumenor);
    PFInstallDaemonHooks();
    setting(kHighlightVignetteOnKey, Value(true));
    setting(kHighlightVignetteFreezeEffectKey, Value(true));
    auto& effects = PFPresenterFeatureController::instance();
    takeWrites();
    struct Case {
        const char* how;
        std::function<void()> end;
    } const cases[] = {
        {"the remote's next",
         [&] {
             bridge.onKeyChange({0xD9, 0, 0, 0});
             bridge.onKeyChange({0, 0, 0, 0});
         }},
        {"a click, a key or the status button", [&] { effects.stopCurrentFeature(); }},
        {"another effect", [&] { effects.startCircleWithCursorVisible(false, {}); }},
        {"the same effect again", [&] { effects.startVignetteWithCursorVisible(false, 40, {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        bridge.onKeyChange({0xD8, 0, 0, 0});
        runFor(std::chrono::milliseconds(600));
        bridge.onKeyChange({0, 0, 0, 0});
        ASSERT_TRUE(effects.frozenFeature());
        EXPECT_EQ(takeWrites(), (std::vector<std::pair<unsigned, int>>{{0x50, 0x03}}));
        c.end();
        EXPECT_FALSE(effects.frozenFeature());
        const auto writes = takeWrites();
        EXPECT_EQ(std::count(writes.begin(), writes.end(), std::pair<unsigned, int>{0x50, 0x02}), 1);
        effects.stopCurrentFeature();
        runFor(std::chrono::seconds(1));
        takeWrites();
    }
    PZDeviceUIHooks::reset();
}

// The first freeze of a run, before any input was seen, ends on the presenter's first move, as later
// ones do.
TEST_F(PresenterKeyBridgeTest, TheFirstFreezeOfARunEndsOnTheFirstUserMove) {
    auto& bridge = connect(sim::RemoteKind::Lumenor);
    ASSERT_FALSE(bridge.readyToUnfreeze());
    bridge.freezeCurrentHighlight(true);
    ASSERT_TRUE(frozen_);
    desktop::Event move;
    move.type = desktop::EventType::MouseMoved;
    move.location = {10, 10};
    move.setIntegerField(4, 30);
    move.setIntegerField(5, 20);
    bridge.handleMonitoredEvent(move);
    EXPECT_FALSE(frozen_);
}

TEST_F(PresenterKeyBridgeTest, TheUsersOwnInputUnfreezesAFrozenEffect) {
    auto mouseMoved = [](std::int64_t dx, std::int64_t dy, double x, std::int64_t clicks) {
        desktop::Event e;
        e.type = desktop::EventType::MouseMoved;
        e.location = {x, 10};
        e.setIntegerField(4, dx);
        e.setIntegerField(5, dy);
        e.setIntegerField(desktop::EventField::MouseClickState, clicks);
        return e;
    };
    struct Case {
        const char* name;
        desktop::Event event;
        bool reinjected;
    } cases[] = {
        {"placed by the application", mouseMoved(0, 0, 10, 0), true},
        {"user move with whole coordinates and no clicks", mouseMoved(3, -1, 10, 0), false},
        {"user move between pixels", mouseMoved(1, 0, 10.5, 0), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZR1B04FeatureImplementation::reinjectedFromMarvessaEvent(c.event), c.reinjected);
    }
    auto& bridge = connect(sim::RemoteKind::Lumenor);
    struct Step {
        desktop::Event event;
        bool unfreezes;
    };
    desktop::Event click;
    click.type = desktop::EventType::LeftMouseDown;
    const Step steps[] = {
        {mouseMoved(0, 0, 10, 0), false},  // remote-made motion after remote-made motion
        {mouseMoved(0, 0, 10, 0), false},
        {mouseMoved(4, 2, 10, 0), false},  // the first user move follows remote-made motion
        {mouseMoved(4, 2, 10, 0), true},   // the second ends the frozen effect
        {click, true},
    };
    for (const auto& s : steps) {
        frozen_ = true;
        freezeCalls_.clear();
        bridge.handleMonitoredEvent(s.event);
        EXPECT_EQ(!freezeCalls_.empty() && !freezeCalls_[0], s.unfreezes);
    }
    // Frozen effects take no raw motion.
    frozen_ = true;
    struct Counter : ZR1B04EventsProtocol2 {
        int n = 0;
        void onRawX(int, int) override { ++n; }
    } counter;
    bridge.setRawXYDelegate(&counter);
    bridge.onRawX(1, 1);
    frozen_ = false;
    bridge.onRawX(1, 1);
    bridge.setRawXYDelegate(nullptr);
    EXPECT_EQ(counter.n, 1);
}

// The presenter actions of the remote's buttons over a simulated Lumenor's device object (with its
// special-keys bridge) and the real effects controller, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "ApplicationBundleSupport.h"
#include "Actions/ZRGestureHandlerBase.h"
#include "Devices/ZR1B04EffectsHooks.h"
#include "Devices/ZR1B04FeatureImplementation.h"
#include "Devices/ZROrlentaDevice.h"
#include "PFPresenterFeatureController.h"
#include "PZPresenterActions.h"
#include "PresenterDeviceFixture.h"
#include "simulator/RemoteProducts.h"
#include "support/EventLogText.h"
#include "platform/core/Clock.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/Animation.h"
#include "support/BuildPaths.h"

using platform::Value;
namespace desktop = platform::desktop;
namespace products = sim::products;
using Lines = std::vector<std::string>;

namespace {

struct GestureCall {
    std::int32_t type, period, dx, dy;
    bool operator==(const GestureCall&) const = default;
};

struct RecordingGesture : ZRGestureHandlerBase {
    explicit RecordingGesture(std::vector<GestureCall>& calls) : calls_(calls) {}
    void onGestureDxDy(std::uint32_t, std::uint32_t, std::int32_t type, std::int32_t period, std::int32_t dx,
                       std::int32_t dy, std::int32_t, std::int32_t) override {
        calls_.push_back({type, period, dx, dy});
    }
    std::vector<GestureCall>& calls_;
};

class PresenterActionsTest : public PresenterDeviceFixture {
  protected:
    void SetUp() override {
        PresenterDeviceFixture::SetUp();
        platform::setClock(clock_);
        platform::RunLoop::main()->resetForTesting();
        desktop::resetForTesting();
        platform::ui::AnimationContext::resetForTesting();
        installApplicationBundle();
        const std::string resources = platform::hostPath("/Applications/Velmora Presentation.app/Contents/Resources/");
        for (const char* name : {"vignette", "magnifier", "laser"})
            for (const char* type : {".vsh", ".fsh"})
                std::filesystem::copy_file(build_paths::sourceDir() + "/resources/" + name + type,
                                           resources + name + type);
        desktop::setScreens({{1, {{0, 0}, 320, 180}, {{0, 0}, 320, 180}, 1.0}});
        PFPresenterFeatureController::setPresentationState({});
        PFPresenterFeatureController::resetForTesting();
        PZPresenterScrollAction::gestureFactoryForTesting() = [this] {
            return std::make_unique<RecordingGesture>(gestureCalls_);
        };
        auto& r = addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumenor");
        remote_ = r.model;
        device_ = std::make_shared<ZROrlentaDevice>(r.device);
        device_->onConnected(false);
        bare_ = ZROrlentaDevice::withModelId(kZRLumenorModelId);
        desktop::clearEventLog();
    }
    void TearDown() override {
        bare_.reset();
        device_.reset();
        PZPresenterScrollAction::gestureFactoryForTesting() = nullptr;
        PFPresenterFeatureController::resetForTesting();
        ZR1B04EffectsHooks::reset();
        platform::ui::AnimationContext::resetForTesting();
        desktop::resetForTesting();
        removeApplicationBundle();
        PresenterDeviceFixture::TearDown();
        platform::setClock(nullptr);
    }
    ZR1B04FeatureImplementation* bridge() { return device_->getFeatureImplementation<ZR1B04FeatureImplementation>(); }
    void runFor(std::chrono::milliseconds span) { platform::RunLoop::main()->runFor(span); }
    static PFPresenterFeatureController& effects() { return PFPresenterFeatureController::instance(); }
    static long count(const Lines& lines, const std::string& part) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    // Each effect's task and whether it runs.
    struct EffectCase {
        std::int32_t task;
        std::function<bool()> running;
    };
    static const std::vector<EffectCase>& effectCases() {
        static const std::vector<EffectCase> cases{
            {183, [] { return effects().vignetteController() != nullptr; }},
            {187, [] { return effects().magnifierController() != nullptr; }},
            {10007, [] { return effects().laserController() != nullptr; }},
            {10008, [] { return effects().noHighlightController() != nullptr; }},
        };
        return cases;
    }

    std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<sim::PresenterRemote> remote_;
    std::shared_ptr<ZROrlentaDevice> device_;
    std::shared_ptr<ZROrlentaDevice> bare_;
    std::vector<GestureCall> gestureCalls_;
};

}  // namespace

TEST_F(PresenterActionsTest, SlideKeysGoDownAndUpTwentyMillisecondsApartWithOrWithoutTheBridge) {
    struct Case {
        std::int32_t task;
        bool withBridge;
        Lines expected;
    } cases[] = {
        {182, true, {"0 key HID 124 down", "20 key HID 124 up"}},
        {184, true, {"0 key HID 123 down", "20 key HID 123 up"}},
        {182, false, {"0 key HID 124 down", "20 key HID 124 up"}},
        {184, false, {"0 key HID 123 down", "20 key HID 123 up"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        desktop::clearEventLog();
        auto& device = c.withBridge ? *device_ : *bare_;
        EXPECT_TRUE(device.executeAction(c.task, Value(), 0xD9, false));
        platform::RunLoop::main()->runFor(std::chrono::milliseconds(20));
        EXPECT_EQ(eventLogText(), c.expected);
    }
}

TEST_F(PresenterActionsTest, FastForwardAndBackwardRepeatTenTimesASecondWhileHeld) {
    struct Case {
        std::int32_t task;
        const char* key;
    } cases[] = {{10005, "key HID 124 down"}, {10006, "key HID 123 down"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        desktop::clearEventLog();
        ASSERT_TRUE(device_->executeAction(c.task, Value(), 0xDA, false));
        EXPECT_EQ(count(eventLogText(), c.key), 1);  // the first goes out with the press
        EXPECT_EQ(bridge()->rawXYDelegate(), &effects());
        runFor(std::chrono::milliseconds(1000));
        device_->terminateAction(std::uint32_t(c.task), 0xDA);
        EXPECT_EQ(bridge()->rawXYDelegate(), nullptr);
        runFor(std::chrono::milliseconds(1000));
        EXPECT_EQ(count(eventLogText(), c.key), 11);
    }
    // Without the bridge the action does nothing.
    desktop::clearEventLog();
    ASSERT_TRUE(bare_->executeAction(10005, Value(), 0xDA, false));
    runFor(std::chrono::milliseconds(500));
    bare_->terminateAction(10005, 0xDA);
    EXPECT_TRUE(eventLogText().empty());
}

TEST_F(PresenterActionsTest, EffectsShowWhileHeldAndFollowTheRemote) {
    for (const auto& c : effectCases()) {
        SCOPED_TRACE(c.task);
        PFPresenterFeatureController::resetForTesting();
        ASSERT_TRUE(device_->executeAction(c.task, Value(), 0xD8, false));
        EXPECT_TRUE(c.running());
        EXPECT_EQ(bridge()->rawXYDelegate(), &effects());
        device_->terminateAction(std::uint32_t(c.task), 0xD8);
        EXPECT_EQ(bridge()->rawXYDelegate(), nullptr);
        runFor(std::chrono::seconds(2));
        EXPECT_FALSE(c.running());

        // A device without the special-keys bridge shows nothing.
        PFPresenterFeatureController::resetForTesting();
        ASSERT_TRUE(bare_->executeAction(c.task, Value(), 0xD8, false));
        EXPECT_FALSE(c.running());
        bare_->terminateAction(std::uint32_t(c.task), 0xD8);
    }
}

// Two remotes of one model: the effect belongs to the last one pressed, and ends with its release,
// whichever remote let go first.
TEST_F(PresenterActionsTest, AnEffectEndsWhenTheRemoteHoldingItLetsGo) {
    auto& second = addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumenor-b",
                             devio::BusType::Receiver, 0x0B0B0B0B);
    auto other = std::make_shared<ZROrlentaDevice>(second.device);
    other->onConnected(false);
    auto* otherBridge = other->getFeatureImplementation<ZR1B04FeatureImplementation>();
    ASSERT_NE(otherBridge, nullptr);
    for (const auto& c : effectCases()) {
        SCOPED_TRACE(c.task);
        PFPresenterFeatureController::resetForTesting();
        ASSERT_TRUE(device_->executeAction(c.task, Value(), 0xD8, false));
        ASSERT_TRUE(other->executeAction(c.task, Value(), 0xD8, false));
        device_->terminateAction(std::uint32_t(c.task), 0xD8);
        runFor(std::chrono::seconds(2));
        EXPECT_TRUE(c.running()) << "the first remote let go, the second still holds it";
        EXPECT_EQ(bridge()->rawXYDelegate(), nullptr);
        EXPECT_EQ(otherBridge->rawXYDelegate(), &effects()) << "the holder's motion still moves it";
        other->terminateAction(std::uint32_t(c.task), 0xD8);
        runFor(std::chrono::seconds(2));
        EXPECT_FALSE(c.running()) << "the holder let go";
    }
}

TEST_F(PresenterActionsTest, FocusScreenDivertsTheLeftClickForOnePress) {
    remote_->keys().clearWrites();
    ASSERT_TRUE(device_->executeAction(10004, Value(), 0xDC, false));
    EXPECT_TRUE(effects().isFocusScreenActive());
    ASSERT_EQ(remote_->keys().writes().size(), 1u);
    EXPECT_EQ(remote_->keys().writes()[0].controlId, 0x50u);
    EXPECT_EQ(remote_->keys().writes()[0].reporting.flags, 0x03);
}

TEST_F(PresenterActionsTest, PanDragsWithTheLeftButtonFromTheCursor) {
    desktop::warpPointer({100, 50});
    desktop::clearEventLog();
    ASSERT_TRUE(device_->executeAction(10002, Value(), 0xDA, false));
    EXPECT_NE(bridge()->rawXYDelegate(), nullptr);
    EXPECT_NE(bridge()->rawXYDelegate(), &effects());
    bridge()->onRawX(10, 5);
    device_->terminateAction(10002, 0xDA);
    bridge()->onRawX(3, 3);  // after the release nothing follows
    std::vector<std::pair<std::uint32_t, platform::Point>> seen;
    for (const auto& e : desktop::eventLog()) seen.push_back({e.event.type, e.event.location});
    ASSERT_EQ(seen.size(), 3u);
    const platform::Point start = seen[0].second;
    EXPECT_EQ(seen[0].first, desktop::EventType::LeftMouseDown);
    EXPECT_EQ(seen[1].first, desktop::EventType::LeftMouseDragged);
    EXPECT_EQ(seen[1].second.x, start.x + 10);
    EXPECT_EQ(seen[1].second.y, start.y + 5);
    EXPECT_EQ(seen[2].first, desktop::EventType::LeftMouseUp);
    for (const auto& e : desktop::eventLog()) EXPECT_EQ(e.event.source, desktop::SourceKind::HIDSystemState);
}

TEST_F(PresenterActionsTest, VolumeStepsFromVerticalMotion) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> moves;
        long ups, downs;
    } cases[] = {
        {"40 up begins the gesture without a step", {{0, -40}}, 0, 0},
        {"then 81 up is one step", {{0, -40}, {0, -81}}, 1, 0},
        {"then 80 up is none", {{0, -40}, {0, -80}}, 0, 0},
        {"diagonal samples count nowhere", {{10, 10}, {10, -10}, {-10, -10}, {0, -40}, {10, -10}, {0, -80}}, 0, 0},
        {"162 down is two steps", {{0, 40}, {0, 81}, {0, 81}}, 0, 2},
        {"horizontal motion before is outweighed", {{60, 0}, {0, -50}, {0, -20}, {0, -81}}, 1, 0},
        {"horizontal motion after is ignored", {{0, -40}, {200, 0}, {0, -81}}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::clearEventLog();
        ASSERT_TRUE(device_->executeAction(10000, Value(), 0xDA, false));
        for (auto [dx, dy] : c.moves) bridge()->onRawX(dx, dy);
        device_->terminateAction(10000, 0xDA);
        bridge()->onRawX(0, -500);
        const Lines lines = eventLogText();
        EXPECT_EQ(count(lines, "data=0xA00"), c.ups);     // sound up, key down
        EXPECT_EQ(count(lines, "data=0x10A00"), c.downs);  // sound down, key down
    }
}

TEST_F(PresenterActionsTest, ScrollStartsHorizontalAndSwitchesAxisAfterFourClearSamples) {
    using Moves = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        Moves beforeLock;  // sent while unlocked
        Moves moves;
        std::vector<GestureCall> expected;  // after the press's opening call
    } cases[] = {
        {"four vertical samples lock",
         {},
         {{0, 3}, {0, 3}, {0, 3}, {0, 3}, {0, 3}},
         {{2, 4, 0, 0}, {2, 4, 0, 0}, {2, 4, 0, -3}, {2, 4, 0, -3}}},
        {"a weak horizontal sample resets the count while locked",
         {{0, 3}, {0, 3}, {0, 3}, {0, 3}},
         {{6, 1}, {6, 1}, {5, 1}, {6, 1}, {6, 1}, {6, 1}},
         {{2, 4, 0, -1}, {2, 4, 0, -1}, {2, 4, 0, -1}, {2, 4, 0, -1}, {2, 4, 0, -1}, {2, 4, 0, -1}}},
        {"four clear horizontal samples unlock",
         {{0, 3}, {0, 3}, {0, 3}, {0, 3}},
         {{6, 1}, {6, 1}, {6, 1}, {6, 1}, {7, 0}},
         {{2, 4, 0, -1}, {2, 4, 0, -1}, {2, 4, 0, -1}, {2, 4, 6, 0}, {2, 4, 7, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gestureCalls_.clear();
        ASSERT_TRUE(device_->executeAction(10001, Value(), 0xDA, false));
        for (auto [dx, dy] : c.beforeLock) {
            bridge()->onRawX(dx, dy);
            clock_->advance(std::chrono::milliseconds(4));
        }
        const std::size_t from = gestureCalls_.size();
        for (auto [dx, dy] : c.moves) {
            bridge()->onRawX(dx, dy);
            clock_->advance(std::chrono::milliseconds(4));
        }
        device_->terminateAction(10001, 0xDA);
        ASSERT_FALSE(gestureCalls_.empty());
        EXPECT_EQ(gestureCalls_.front(), (GestureCall{1, 8, 0, 0}));
        EXPECT_EQ(gestureCalls_.back(), (GestureCall{3, 8, 0, 0}));
        std::vector<GestureCall> middle(gestureCalls_.begin() + std::ptrdiff_t(from), gestureCalls_.end() - 1);
        if (c.beforeLock.empty()) middle.assign(gestureCalls_.begin() + 1, gestureCalls_.end() - 1);
        EXPECT_EQ(middle, c.expected);
    }
}

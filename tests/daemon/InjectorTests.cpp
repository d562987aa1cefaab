#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "Actions/ZRInjector.h"
#include "Actions/ZRPreferences.h"
#include "platform/core/Clock.h"
#include "platform/desktop/Desktop.h"
#include "support/TempRoot.h"

namespace desktop = platform::desktop;
using namespace std::chrono_literals;

namespace {

struct Gesture {
    std::int32_t type, subtype, begend, state;
    std::uint32_t mask;
    std::uint16_t motion;
    double dx, dy, cx, cy;
    bool operator==(const Gesture&) const = default;
};

class RecordingInjector : public ZRInjector {
  public:
    using ZRInjector::ZRInjector;
    std::vector<Gesture> gestures;
    void InjectEventType(std::int32_t type, std::int32_t subtype, std::int32_t begend, std::uint64_t actiontime,
                         std::uint64_t fingertime, const std::vector<TouchPoint>& fingers, std::int32_t fingercount,
                         std::int32_t state, std::uint32_t swipemask, std::uint16_t motion, double dx, double dy,
                         double progress, double vx, double vy, double cx, double cy) override {
        gestures.push_back({type, subtype, begend, state, swipemask, motion, dx, dy, cx, cy});
        ZRInjector::InjectEventType(type, subtype, begend, actiontime, fingertime, fingers, fingercount, state,
                                    swipemask, motion, dx, dy, progress, vx, vy, cx, cy);
    }
};

class Injector : public ::testing::Test {
  protected:
    // The accessibility preferences are read from this root's user defaults.
    TempRoot root_;
    void SetUp() override {
        desktop::resetForTesting();
        ZRPreferences::resetForTesting();
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock_);
        ZRInjector::resetSharedStateForTesting();
    }
    void TearDown() override {
        platform::setClock(nullptr);
        ZRInjector::resetSharedStateForTesting();
        ZRPreferences::resetForTesting();
        desktop::resetForTesting();
    }
    std::vector<desktop::Event> scrolls() {
        std::vector<desktop::Event> out;
        for (const auto& e : desktop::eventLog())
            if (e.family == desktop::LogFamily::ScrollEvent) out.push_back(e.event);
        return out;
    }
    std::shared_ptr<platform::VirtualClock> clock_;
    RecordingInjector injector{0.01, 4, 3};
};

}  // namespace

TEST_F(Injector, UnphasedSubPixelRequestsCarryTheirRemainder) {
    injector.InjectScrollX(0, 0.6, 0, 0.001, 0, 0, 1, false, false);
    injector.InjectScrollX(0, 0.6, 0, 0.001, 0, 0, 2, false, false);
    auto s = scrolls();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].integerField(96), 0);
    EXPECT_EQ(s[1].integerField(96), 1);
    EXPECT_EQ(s[1].wheel1, 1);
    injector.InjectScrollX(0, 0.8, 0, 0.001, 0, 0, 3, false, false);  // 0.2 kept + 0.8
    EXPECT_EQ(scrolls().back().integerField(96), 1);
}

TEST_F(Injector, PhasedScrollBelowOnePixelNeverBegins) {
    injector.InjectScrollX(0, 0.5, 0, 0.01, 2, 0, 1, true, false);
    injector.InjectScrollX(0, 0.5, 0, 0.01, 2, 0, 2, true, false);
    EXPECT_TRUE(scrolls().empty());
    EXPECT_FALSE(ZRInjector::phasedScrollActive());
    injector.InjectScrollX(0, 3, 0, 0.01, 1, 0, 3, true, false);
    ASSERT_EQ(scrolls().size(), 1u);
    EXPECT_EQ(scrolls()[0].integerField(99), 1);
    EXPECT_TRUE(ZRInjector::phasedScrollActive());
    injector.InjectScrollX(0, 3, 0, 0.01, 1, 0, 4, true, false);  // a second begin continues
    EXPECT_EQ(scrolls().back().integerField(99), 2);
}

TEST_F(Injector, WheelRequestEndsARunningPhasedScrollFirst) {
    injector.InjectScrollX(0, 5, 0, 0.01, 1, 0, 1, true, false);
    injector.InjectScrollX(0, 5, 0, 0.01, 0, 0, 2, false, false);
    auto s = scrolls();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[1].integerField(96), 0);  // end of the phased scroll, zero deltas
    EXPECT_EQ(s[1].integerField(99), 0);  // page swipe false
    EXPECT_EQ(s[2].integerField(96), 5);
    EXPECT_FALSE(ZRInjector::phasedScrollActive());
}

TEST_F(Injector, MomentumBlocksWheelEvents) {
    injector.InjectScrollX(0, 5, 0, 0.01, 0, 1, 1, false, false);
    injector.InjectScrollX(0, 5, 0, 0.01, 0, 0, 2, false, false);
    EXPECT_EQ(scrolls().size(), 1u);
    EXPECT_EQ(scrolls()[0].integerField(123), 1);
}

TEST_F(Injector, DirectionAndLineSteps) {
    struct Case {
        const char* name;
        bool natural;
        double x, y, xi, yi;
        std::int64_t wheel1, wheel2, line11, line12, fixed93;
    } cases[] = {
        {"not natural: x negated", false, 3, 3, 0.001, 0.001, 3, -3, 0, 0, 0},
        {"natural: y negated", true, 3, 3, 0.001, 0.001, -3, 3, 0, 0, 0},
        {"inch step 0.02: 3 px is line 0.3 sent as 1, fixed 0", false, 0, 3, 0, 0.02, 3, 0, 1, 0, 0},
        {"negative 0.3 line", false, 0, -3, 0, 0.02, -3, 0, -1, 0, 0},
        {"25 px line 2.5", false, 0, 25, 0, 0.05, 25, 0, 2, 0, 3 * 65536},
    };
    for (auto& c : cases) {
        SetUp();
        RecordingInjector inj{0.01, 4, 3};
        inj.setNaturalScrolling(c.natural);
        inj.InjectScrollX(c.x, c.y, c.xi, c.yi, 0, 0, 1, false, false);
        auto s = scrolls();
        ASSERT_EQ(s.size(), 1u) << c.name;
        EXPECT_EQ(s[0].wheel1, c.wheel1) << c.name;
        EXPECT_EQ(s[0].wheel2, c.wheel2) << c.name;
        EXPECT_EQ(s[0].integerField(11), c.line11) << c.name;
        EXPECT_EQ(s[0].integerField(12), c.line12) << c.name;
        EXPECT_EQ(s[0].integerField(93), c.fixed93) << c.name;
        EXPECT_EQ(s[0].integerField(137), c.natural ? 1 : 0) << c.name;
    }
}

TEST_F(Injector, AccumulatedInchesMakeALineAndReversalRestarts) {
    for (int i = 0; i < 5; ++i) injector.InjectScrollX(0, 10, 0, 0.015, 0, 0, i, false, false);
    for (int i = 0; i < 3; ++i) injector.InjectScrollX(0, -10, 0, 0.015, 0, 0, i, false, false);
    injector.InjectScrollX(0, 10, 0, 0.05, 0, 0, 9, false, false);
    std::vector<std::int64_t> lines;
    for (const auto& e : scrolls()) lines.push_back(e.integerField(11));
    // The fifth request passes 0.06 inches with 50 px; a reversal starts afresh (the first upward
    // request after three downward ones has only its own 10 px: line 1).
    EXPECT_EQ(lines, (std::vector<std::int64_t>{0, 0, 0, 0, 5, 0, 0, 0, 1}));
}

TEST_F(Injector, AccessibilityZoomField) {
    ZRPreferences::write()("com.apple.universalaccess", "closeViewScrollWheelToggle", true);
    ZRPreferences::write()("com.apple.universalaccess", "closeViewScrollWheelModifiersInt", 0x80000);
    desktop::setCurrentModifierFlags(0x80000);
    injector.InjectScrollX(0, 5, 0, 0.01, 0, 0, 1, false, false);
    desktop::setCurrentModifierFlags(0x80000 | 0x20000);
    injector.InjectScrollX(0, 5, 0, 0.01, 0, 0, 2, false, false);
    auto s = scrolls();
    EXPECT_EQ(s[0].integerField(55), 28);
    EXPECT_EQ(s[1].integerField(55), 0);
}

TEST_F(Injector, AppSwipeBeginsContinuesAndEnds) {
    injector.InjectAppSwipeWithActiontime(1, false, false, true, 0.05, 0.05, 0.01, 0.01);
    EXPECT_TRUE(injector.gestures.empty());
    injector.InjectAppSwipeWithActiontime(2, false, false, true, 0.2, 0.5, 0.01, 0.01);
    injector.InjectAppSwipeWithActiontime(3, false, false, true, 0.3, 0.1, 0.01, 0.01);
    injector.InjectAppSwipeWithActiontime(4, true, false, true, 0, 0, 0, 0);
    EXPECT_EQ(injector.gestures, (std::vector<Gesture>{
                                     {29, 0, 0, 1, 8, 1, -1, 0, 0, 0},
                                     {29, 6, 61, 1, 8, 1, -1, 0, 0, 0},
                                     {29, 6, 0, 1, 8, 1, -1, 0, 0, 0},
                                     {29, 6, 0, 2, 8, 1, -0.3, 0.1, 0, 0},
                                     {29, 6, 62, 4, 4, 1, 0, 0, 0, 0},
                                     {29, 6, 0, 4, 4, 1, 0, 0, 0, 0},
                                 }));
    EXPECT_FALSE(ZRInjector::appSwipeActive());
}

TEST_F(Injector, ZoomRotateSmartZoomAndTouchFrames) {
    injector.InjectZoomWithactiontime(1, 1, {}, 0, 1, 0, 1.5, 2, 3);
    injector.InjectZoomWithactiontime(1, 1, {}, 0, 3, 0, 1.5, 2, 3);  // nothing
    injector.InjectZoomWithactiontime(1, 1, {}, 0, 8, 0, 1.5, 2, 3);
    injector.InjectRotateWithActiontime(1, 1, {}, 0, 2, 0, 0.7, 2, 3);
    injector.InjectSmartZoom();
    EXPECT_EQ(injector.gestures, (std::vector<Gesture>{
                                     {29, 8, 61, 1, 0, 3, 1.5, 0, 2, 3},
                                     {29, 8, 0, 1, 0, 3, 1.5, 0, 2, 3},
                                     {29, 8, 62, 8, 0, 3, 0, 0, 2, 3},
                                     {29, 5, 0, 2, 0, 4, 0, 0.7, 2, 3},
                                     {29, 22, 0, 0, 0, 0, 0, 0, 0, 0},
                                 }));
    injector.gestures.clear();
    injector.frameStart();
    TouchPoint a, b;
    a.x = 1;
    a.y = 2;
    b.x = 3;
    b.y = 4;
    injector.frameEndTime(10, 9, {a, b}, 2);
    injector.frameEndTime(10, 9, {}, 0);  // a gesture event went out in this frame
    injector.frameStart();
    injector.frameEndTime(11, 9, {}, 0);  // the remembered centre
    ASSERT_EQ(injector.gestures.size(), 2u);
    EXPECT_EQ(injector.gestures[0], (Gesture{29, 0, 0, 0, 0, 0, 0, 0, 2, 3}));
    EXPECT_EQ(injector.gestures[1], (Gesture{29, 0, 0, 0, 0, 0, 0, 0, 2, 3}));
}

TEST_F(Injector, HysteresisSwitchArbitratesAndDecays) {
    HysteresisSwitch sw(2.0, 0.3, 4.0);
    sw.progressFirst(1);  // 4 against 0
    EXPECT_TRUE(sw.doingFirst());
    sw.progressSecond(7);  // 7 < 8
    EXPECT_TRUE(sw.doingFirst());
    sw.progressSecond(1);  // 8 >= 8
    EXPECT_TRUE(sw.doingSecond());
    clock_->advance(300ms);
    sw.decay();
    EXPECT_NEAR(sw.second(), 8 * std::exp(-1.0), 1e-9);
    sw.endSecond();
    EXPECT_FALSE(sw.doingSecond());

    // A wheel request that the phased side dominates is dropped.
    ZRInjector::hysteresisSwitchPhasedUnphased().progressFirst(1);
    injector.InjectScrollX(0, 5, 0, 0.01, 0, 0, 1, false, true);
    EXPECT_TRUE(scrolls().empty());
}

TEST_F(Injector, RelativeMovesShortcutsAndSystemViews) {
    desktop::warpPointer({1910, 500});
    injector.InjectMouseRelativeEventX(20, 5, desktop::EventType::MouseMoved);  // x off screen: y only
    desktop::warpPointer({1910, 1075});
    injector.InjectMouseRelativeEventX(20, 20, desktop::EventType::MouseMoved);  // nowhere: nothing
    desktop::clearEventLog();
    injector.InjectMouseRelativeEventX(-10, 0, desktop::EventType::MouseMoved);
    ASSERT_EQ(desktop::eventLog().size(), 1u);
    EXPECT_EQ(desktop::eventLog()[0].event.location, (platform::Point{1900, 1075}));

    desktop::clearEventLog();
    auto start = clock_->now();
    injector.InjectMoveToRightApplication();
    ZRInjector::InjectMoveToLeftSpace();
    auto log = desktop::eventLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].time - start, 100ms);
    EXPECT_EQ(log[0].event.source, desktop::SourceKind::CombinedSessionState);
    EXPECT_EQ(log[0].event.flags, 0x100000u);
    EXPECT_EQ(log[2].event.virtualKey, 123);
    EXPECT_EQ(log[2].event.flags, 0x40000u);

    ZRInjector::InjectAppExpose();
    injector.InjectDashboard();
    auto calls = desktop::workspaceCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (desktop::WorkspaceRecord{desktop::WorkspaceCall::LaunchBundleIdentifier,
                                                  "com.apple.exposelauncher", {"2"}}));
    EXPECT_EQ(calls[1].argument, "com.apple.dashboardlauncher");
}

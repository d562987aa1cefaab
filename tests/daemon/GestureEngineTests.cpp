#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Actions/ZR650xGesture.h"
#include "Actions/ZR650xGesture_FreePan.h"
#include "Actions/ZRGestureSync2.h"
#include "Actions/ZRInjector.h"
#include "Actions/ZRPreferences.h"
#include "Utils/SystemVersionUtil.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Desktop.h"
#include "support/GestureEventData.h"
#include "support/TempRoot.h"
#include "support/ThreadReads.h"
#include "support/VirtualClockTest.h"

namespace desktop = platform::desktop;
using namespace std::chrono_literals;
using platform::Value;

namespace {

// One posted output: a scroll (phase, momentum, pixel deltas) or a gesture event (its field 110).
struct Output {
    long ms;  // virtual time since the fixture began
    bool scroll;
    std::int64_t phase, momentum, dx, dy;
    std::int32_t gesture;
};

class GestureEngine : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        const std::string file = platform::hostPath("/System/Library/CoreServices/SystemVersion.plist");
        platform::makeDirectories(std::filesystem::path(file).parent_path().string());
        platform::writePropertyList(file, Value(Value::Dictionary{{"ProductVersion", "10.15.7"}}));
        SystemVersionUtil::resetForTesting();
        desktop::resetForTesting();
        ZRInjector::resetSharedStateForTesting();
        platform::UserDefaults::resetStandardForTesting();
        ZRPreferences::resetForTesting();
        ZRGestureSync2::instance().resetForTesting();
        if (!savedAnnouncer_) savedAnnouncer_ = ZRGestureSync2::changeAnnouncer();
        ZRGestureSync2::changeAnnouncer() = [](bool) {};
        start_ = platform::clock().now();
    }
    void TearDown() override {
        ZRGestureSync2::instance().finishPosted();
        if (savedAnnouncer_) ZRGestureSync2::changeAnnouncer() = *savedAnnouncer_;
        pan_.reset();
        engine_.reset();
        ZRGestureSync2::instance().resetForTesting();
        ZRPreferences::resetForTesting();
        platform::UserDefaults::resetStandardForTesting();
        ZRInjector::resetSharedStateForTesting();
        desktop::resetForTesting();
        SystemVersionUtil::resetForTesting();
        VirtualClockTest::TearDown();
    }

    // Lets virtual time pass with the main run loop serving its timers.
    void wait(std::chrono::milliseconds span) { platform::RunLoop::main()->runFor(span); }

    ZR650xGesture_FreePan& pan(bool natural = false) {
        pan_ = std::make_unique<ZR650xGesture_FreePan>();
        pan_->setupDevice(nullptr, {{"scrollDirectionNatural", natural}});
        return *pan_;
    }
    // The presenter scroll action's calls.
    void press() { pan_->onGestureDxDy(0, 0, 1, 8, 0, 0, 0, 0); }
    void move(std::int32_t dx, std::int32_t dy, std::int32_t period = 8) {
        pan_->onGestureDxDy(0, 0, 2, period, dx, dy, 0, 0);
    }
    void release() { pan_->onGestureDxDy(0, 0, 3, 8, 0, 0, 0, 0); }

    std::vector<Output> outputs() const {
        std::vector<Output> out;
        for (const auto& e : desktop::eventLog()) {
            const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(e.time - start_).count());
            if (e.family == desktop::LogFamily::ScrollEvent)
                out.push_back({ms, true, e.event.integerField(99), e.event.integerField(123),
                               e.event.integerField(97), e.event.integerField(96), 0});
            else if (e.family == desktop::LogFamily::DataEvent)
                out.push_back({ms, false, 0, 0, 0, 0, intField(e.event.data, 110)});
        }
        return out;
    }
    std::vector<Output> scrolls() const {
        std::vector<Output> out;
        for (const auto& o : outputs())
            if (o.scroll) out.push_back(o);
        return out;
    }
    std::vector<std::int32_t> gestures() const {
        std::vector<std::int32_t> out;
        for (const auto& o : outputs())
            if (!o.scroll) out.push_back(o.gesture);
        return out;
    }

    TempRoot root_;
    std::optional<std::function<void(bool)>> savedAnnouncer_;
    platform::Clock::time_point start_;
    std::unique_ptr<ZR650xGesture_FreePan> pan_;
    std::unique_ptr<ZR650xGesture_2FingerScroll> engine_;
};

constexpr std::int32_t kSmartZoom = 22;

}  // namespace

TEST_F(GestureEngine, FreePanBeginsAfterTwentyCountsOrFiveHundredOneMilliseconds) {
    struct Move {
        long delayMs;
        std::int32_t dx, dy;
    };
    struct Case {
        const char* name;
        std::vector<Move> moves;
        int beginsAt;  // index of the move that begins the scroll, -1 for none
    } cases[] = {
        {"15 then 10 counts: 25 in all", {{8, 15, 0}, {8, 10, 0}}, 1},
        {"exactly 20 counts is not enough", {{8, 12, 0}, {8, 0, 16}, {8, -12, -16}}, -1},
        {"diagonal 15 + 15 (21.2)", {{8, 15, 15}}, 0},
        {"still for 600 ms, then 1 count", {{600, 1, 0}}, 0},
        {"500 ms is too early, 501 is not", {{500, 1, 0}, {1, 1, 0}}, 1},
        {"moves back and forth stay below", {{8, 10, 0}, {8, -10, 0}, {8, 10, 0}}, -1},
    };
    for (const auto& c : cases) {
        pan();
        press();
        int begun = -1;
        for (std::size_t i = 0; i < c.moves.size(); ++i) {
            clock_->advance(std::chrono::milliseconds(c.moves[i].delayMs));
            move(c.moves[i].dx, c.moves[i].dy);
            if (pan_->gestureStarted() && begun < 0) begun = static_cast<int>(i);
        }
        EXPECT_EQ(begun, c.beginsAt) << c.name;
        release();
        wait(50ms);
    }
}

TEST_F(GestureEngine, TheBeginCarriesItsOwnMoveNotTheAccumulatedOne) {
    pan();
    press();
    clock_->advance(8ms);
    move(15, 0);
    EXPECT_TRUE(outputs().empty());
    clock_->advance(8ms);
    move(10, 0);
    // An application swipe begins (plain frame, begin marker, swipe), then a phased scroll: 10 counts
    // in 8 ms are 1.5625 in/s, gain (8 + 22 * 1.2625 / 19.7 - 1) * 0.9 + 1, so 10.71 pixels, sent to
    // the left as natural scrolling is off.
    auto out = outputs();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(gestures(), (std::vector<std::int32_t>{0, 61, 6}));
    EXPECT_EQ(out[3].phase, 1);
    EXPECT_EQ(out[3].dx, -10);
    EXPECT_EQ(out[3].dy, 0);
}

TEST_F(GestureEngine, ShortPressIsASmartZoom) {
    struct Case {
        const char* name;
        std::vector<std::pair<long, std::int32_t>> moves;  // delay, horizontal counts
        long releaseAfterMs;
        std::size_t smartZooms;
        bool scrolled;
    } cases[] = {
        {"tap", {}, 300, 1, false},
        {"held exactly 500 ms", {}, 500, 1, false},
        {"held 501 ms without moving", {}, 501, 0, false},
        {"small motion within 500 ms", {{100, 7}, {100, 7}}, 100, 1, false},
        {"a scroll is no smart zoom", {{100, 25}}, 100, 0, true},
    };
    for (const auto& c : cases) {
        desktop::clearEventLog();
        pan();
        press();
        for (auto [delay, dx] : c.moves) {
            clock_->advance(std::chrono::milliseconds(delay));
            move(dx, 0);
        }
        clock_->advance(std::chrono::milliseconds(c.releaseAfterMs));
        release();
        wait(50ms);
        const auto g = gestures();
        EXPECT_EQ(static_cast<std::size_t>(std::count(g.begin(), g.end(), kSmartZoom)), c.smartZooms) << c.name;
        EXPECT_EQ(!scrolls().empty(), c.scrolled) << c.name;
        if (c.smartZooms) {
            EXPECT_EQ(g.size(), 1u) << c.name;
        }
    }
}

TEST_F(GestureEngine, RepeatsEveryElevenMillisecondsFadesAndStopsWithTheGesture) {
    pan();
    press();
    clock_->advance(8ms);
    move(0, 40);  // begins: more than 20 counts
    auto& engine = pan_->scrollEngine();
    ASSERT_TRUE(engine.repeating());
    // Held still: the last sample is repeated every 11 ms at full strength for six ticks; from the
    // seventh tick without a sample each tick multiplies it by 0.15.
    const double expected[] = {1, 1, 1, 1, 1, 1, 0.15, 0.0225};
    for (double f : expected) {
        wait(11ms);
        EXPECT_DOUBLE_EQ(engine.fadeFactor(), f);
    }
    auto s = scrolls();
    ASSERT_GE(s.size(), 7u);
    for (std::size_t i = 1; i < 7; ++i) EXPECT_EQ(s[i].ms - s[i - 1].ms, 11) << i;
    // A sample every 8 ms brings it back, 0.3 of the remaining distance each, and 1.0 from 0.99 on.
    std::vector<double> raised;
    for (int i = 0; i < 14; ++i) {
        clock_->advance(8ms);
        platform::RunLoop::main()->runOnce();
        move(0, 40);
        raised.push_back(engine.fadeFactor());
    }
    EXPECT_NEAR(raised[0], 0.0225 + 0.9775 * 0.3, 1e-12);
    for (std::size_t i = 1; i < raised.size(); ++i) EXPECT_GT(raised[i], raised[i - 1]);
    EXPECT_EQ(raised.back(), 1.0);
    // The release ends the gesture at the next tick, and the timer with it.
    release();
    EXPECT_TRUE(engine.repeating());
    const auto before = outputs().size();
    wait(11ms);
    EXPECT_FALSE(engine.repeating());
    auto out = outputs();
    ASSERT_GT(out.size(), before);
    EXPECT_EQ(out.back().phase, 4);  // the phased scroll ends
    const auto ended = out.size();
    wait(200ms);
    EXPECT_EQ(outputs().size(), ended);
}

TEST_F(GestureEngine, MomentumStepsEveryTwelveMillisecondsAndDecays) {
    engine_ = std::make_unique<ZR650xGesture_2FingerScroll>(2, 2, 2, 800, 800);
    auto& engine = *engine_;
    engine.onGestureScrollEvent(0, 1, 0, 40, 8);
    clock_->advance(8ms);
    engine.onGestureScrollEvent(0, 3, 0, 0, 8);
    wait(11ms);  // the end: 40 counts in 8 ms were 73.2 pixels per 10 ms
    ASSERT_FALSE(engine.repeating());
    ASSERT_TRUE(engine.momentumPending());
    EXPECT_NEAR(engine.wheelInertiaY(), 73.22, 0.01);
    desktop::clearEventLog();
    start_ = platform::clock().now();

    // Boost: min(10, 73.2 / 10, 5 * travel) = 7 steps that grow by 1 / 0.955, then decay.
    std::vector<double> speeds;
    for (int i = 0; i < 9; ++i) {
        wait(12ms);
        speeds.push_back(engine.wheelInertiaY());
    }
    for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(speeds[i], 73.22 / std::pow(0.955, i + 1), 0.01) << i;
    for (std::size_t i = 7; i < 9; ++i) {
        const double v = speeds[i - 1];
        EXPECT_NEAR(speeds[i], v * v / (v + 0.07) * 0.955, 1e-9) << i;
    }
    wait(5s);
    EXPECT_FALSE(engine.momentumPending());
    const auto s = scrolls();
    ASSERT_GT(s.size(), 20u);
    EXPECT_EQ(s.front().momentum, 1);
    EXPECT_EQ(s.front().phase, 0);
    // Steps come every 12 ms; late ones below a whole pixel post nothing.
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        EXPECT_EQ(s[i].momentum, 2) << i;
        EXPECT_EQ((s[i].ms - s[i - 1].ms) % 12, 0) << i;
        if (i < 20) {
            EXPECT_EQ(s[i].ms - s[i - 1].ms, 12) << i;
        }
    }
    EXPECT_EQ(s.back().momentum, 3);
    EXPECT_EQ(s.back().dy, 0);
    EXPECT_LE(std::fabs(engine.wheelInertiaY()), 0.04);
}

TEST_F(GestureEngine, MomentumNeedsMoreThanTwoPixelsAndStopsOnRequest) {
    struct Case {
        std::int32_t dy;
        bool momentum;
    } cases[] = {{1, false}, {2, true}, {40, true}};  // 1 count: 0.76 pixels; 2 counts: 2.0035
    for (const auto& c : cases) {
        engine_ = std::make_unique<ZR650xGesture_2FingerScroll>(2, 2, 2, 800, 800);
        engine_->onGestureScrollEvent(0, 1, 0, c.dy, 8);
        engine_->onGestureScrollEvent(0, 3, 0, 0, 8);
        wait(11ms);
        EXPECT_EQ(engine_->momentumPending(), c.momentum) << c.dy;
        if (!c.momentum) continue;
        desktop::clearEventLog();
        engine_->StopWheelInertia();
        EXPECT_FALSE(engine_->momentumPending());
        ASSERT_EQ(scrolls().size(), 1u);
        EXPECT_EQ(scrolls()[0].momentum, 3);
        wait(100ms);
        EXPECT_EQ(scrolls().size(), 1u);  // the step that was due is stale
    }
}

TEST_F(GestureEngine, GainCurveAndOrthogonality) {
    ZR650xGesture_2FingerScroll engine(2, 2, 2, 800, 800);
    const std::pair<double, double> gains[] = {{0, 4},   {0.15, 6},   {0.3, 8}, {10.15, 19},
                                               {20, 30}, {60, 17},    {100, 4}, {400, 4}};
    for (auto [speed, gain] : gains) EXPECT_NEAR(engine.gainForSpeed(speed), gain, 1e-9) << speed;
    engine.setScrollSpeed(0.9);
    EXPECT_NEAR(engine.gainForSpeed(20), 27.1, 1e-9);
    EXPECT_NEAR(engine.gainForSpeed(100), 3.7, 1e-9);

    using E = ZR650xGesture_2FingerScroll;
    EXPECT_EQ(E::multiplierBasedOnOrthagonalityAndSpeed(0, 0), 0);
    EXPECT_DOUBLE_EQ(E::multiplierBasedOnOrthagonalityAndSpeed(3, 0), 1);
    EXPECT_DOUBLE_EQ(E::multiplierBasedOnOrthagonalityAndSpeed(0, -0.2), 1);
    // Diagonal: only the speed term d = atan((2 - 1 / c) * 6.14205039) / pi + 0.5 is left.
    EXPECT_NEAR(E::multiplierBasedOnOrthagonalityAndSpeed(1, 1), 0.96012, 1e-5);
    EXPECT_NEAR(E::multiplierBasedOnOrthagonalityAndSpeed(0.25, 0.25), 0.06177, 1e-5);
}

TEST_F(GestureEngine, HorizontalSamplesLeaveTheVerticalTravel) {
    engine_ = std::make_unique<ZR650xGesture_2FingerScroll>(2, 2, 2, 800, 800);
    engine_->onGestureScrollEvent(0, 1, 0, 30, 8);
    EXPECT_EQ(engine_->wheelVerticalDistance(), 2);  // the begin counts its direction, times the unit
    wait(11ms);                                        // the repeat adds 30 counts
    EXPECT_EQ(engine_->wheelVerticalDistance(), 62);
    engine_->onGestureScrollEvent(0, 2, 50, 0, 8);
    wait(11ms);
    EXPECT_EQ(engine_->wheelVerticalDistance(), 62);
    engine_->onGestureScrollEvent(0, 2, 0, -5, 8);
    wait(11ms);
    EXPECT_EQ(engine_->wheelVerticalDistance(), -10);  // a reversal starts the travel again
}

TEST_F(GestureEngine, AGestureEndsEvenWhenItsHandlerGoesFirst) {
    auto preference = [] { return ZRPreferences::read()(ZRPreferences::kGlobalDomain, ZRGestureSync2::kSwipeKey); };
    enum class End { TickAfterRelease, DroppedWithRelease, DroppedWithoutRelease };
    for (End end : {End::TickAfterRelease, End::DroppedWithRelease, End::DroppedWithoutRelease}) {
        desktop::clearEventLog();
        ZRPreferences::write()(ZRPreferences::kGlobalDomain, ZRGestureSync2::kSwipeKey, true);
        pan();
        ZRGestureSync2::instance().finishPosted();  // the guard acts on its own thread
        EXPECT_TRUE(ZRGestureSync2::instance().isEnabled());
        press();
        clock_->advance(8ms);
        move(0, 30);
        ZRGestureSync2::instance().finishPosted();
        EXPECT_EQ(preference(), Value(false));  // no page swipes while the scroll runs
        if (end != End::DroppedWithoutRelease) release();
        if (end == End::TickAfterRelease)
            wait(11ms);
        else
            pan_.reset();  // the scroll action goes with the button
        const auto g = gestures();
        ASSERT_GE(g.size(), 2u);
        EXPECT_EQ(std::vector<std::int32_t>(g.end() - 2, g.end()), (std::vector<std::int32_t>{62, 6}));
        EXPECT_EQ(scrolls().back().phase, 4);
        ZRGestureSync2::instance().finishPosted();
        EXPECT_EQ(preference(), Value(true));
        const auto count = outputs().size();
        wait(100ms);
        EXPECT_EQ(outputs().size(), count);
    }
}

// A scroll gesture begins and ends on the main loop; the swipe guard reads the global domain (one
// another program changed is parsed again, seconds for a large one) and writes it on a thread of
// its own.
TEST_F(GestureEngine, TheMainLoopNeverReadsTheGlobalDomainForTheSwipeGuard) {
    platform::UserDefaults other(platform::UserDefaults::kGlobalDomain);  // as another program sees it
    Value::Array filler;
    for (int i = 0; i < 20'000; ++i) filler.emplace_back(std::to_string(i) + std::string(100, 'x'));
    other.setObject("filler", Value(filler));
    other.setBool(ZRGestureSync2::kSwipeKey, true);
    pan();
    ZRGestureSync2::instance().finishPosted();
    other.setInteger("KeyRepeat", 6);
    const auto fileSize = std::filesystem::file_size(other.filePath());
    const auto before = bytesReadOnThisThread();
    press();
    clock_->advance(8ms);
    move(0, 30);
    release();
    wait(11ms);
    EXPECT_LT(bytesReadOnThisThread() - before, fileSize / 4) << "the main loop read the global domain";
    ZRGestureSync2::instance().finishPosted();
    other.synchronize();
    EXPECT_EQ(other.objectForKey(ZRGestureSync2::kSwipeKey), Value(true));
    EXPECT_EQ(other.objectForKey("KeyRepeat"), Value(6));
    EXPECT_EQ(scrolls().back().phase, 4);
}

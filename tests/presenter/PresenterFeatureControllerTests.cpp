#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "Devices/PZDeviceUIHooks.h"
#include "OpenGL/GLUtils.h"
#include "PFDaemonHooks.h"
#include "PFFeatureViewGL.h"
#include "PFFocusController.h"
#include "PFNoHighlightController.h"
#include "PZPresenterActions.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Screen.h"
#include "support/AllocatedBytes.h"

using platform::Color;
using platform::Point;
using platform::Value;
namespace desktop = platform::desktop;

namespace {

std::vector<desktop::LoggedOutput> keyEvents() {
    std::vector<desktop::LoggedOutput> keys;
    for (const auto& e : desktop::eventLog())
        if (e.family == desktop::LogFamily::KeyboardEvent) keys.push_back(e);
    return keys;
}

const std::vector<std::uint32_t> kUnfreezeKeys{36, 49, 53, 51, 123, 124, 126, 125};
const std::vector<std::uint32_t> kFocusKeys{36, 49, 53};

TEST(PresenterFeatureControllerCreation, OnlyTheSingleInstanceMayBeSetUp) {
    PFPresenterFeatureController::resetForTesting();
    auto& one = PFPresenterFeatureController::instance();
    EXPECT_EQ(&one, &PFPresenterFeatureController::instance());
    try {
        one.initOnce();
        FAIL() << "initOnce outside instance() must throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Improper use of PresenterFeatures class. Use [PZPresenterFeatures instance] instead");
    }
    PFPresenterFeatureController::resetForTesting();
}

TEST_F(ControllerTest, VignetteLifecycleOnTwoScreens) {
    pointerAt({100, 100});
    auto ui = settings({{kHighlightVignetteFreezeEffectKey, Value(true)},
                        {kHighlightVignetteColorKey, Value(archivedColor(Color::rgba(0, 0, 0, 0.6)))}});
    controller().startVignetteWithCursorVisible(true, 40, ui);

    // One hidden-until-faded overlay per screen, over each screen's frame.
    auto windows = overlays();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]->frame(), kFirst);
    EXPECT_EQ(windows[1]->frame(), kSecond);
    for (auto* w : windows) {
        EXPECT_TRUE(w->ignoresMouseEvents());
        EXPECT_FALSE(w->canBecomeKeyWindow());
        EXPECT_EQ(w->backgroundColor(), Color::rgba(0, 0, 0, 0));
    }
    EXPECT_EQ(controller().highlightLocation(), (Point{100, 100}));
    EXPECT_TRUE(controller().animationInProgress());
    runFor(0.25);
    EXPECT_TRUE(controller().animationInProgress());
    auto* view = static_cast<PFFeatureViewGL*>(windows[0]->contentView().get());
    EXPECT_NEAR(view->presentedAlphaValue(), 0.3, 0.01) << "half way to the colour's alpha";
    runFor(0.3);
    EXPECT_FALSE(controller().animationInProgress());
    EXPECT_NEAR(view->presentedAlphaValue(), 0.6, 1e-9);
    EXPECT_GE(view->drawCount(), 1u);

    // Motion: one count is one point, y upwards; the cursor follows after the draw.
    controller().onRawX(30, -20);
    controller().onRawX(10, 0);
    EXPECT_EQ(controller().highlightLocation(), (Point{140, 120}));
    runFor(0.01);
    EXPECT_EQ(view->featureCenter(), (Point{140, 120}));
    ASSERT_FALSE(desktop::pointerWarps().empty());
    EXPECT_EQ(desktop::pointerWarps().back(), (Point{140, 180 - 1 - 120}));
    auto log = desktop::eventLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2].event.type, desktop::EventType::MouseMoved);
    EXPECT_EQ(log.back().family, desktop::LogFamily::CursorWarp);

    // Across onto the second screen: it lands on the nearest edge and the sizes are recomputed.
    controller().onRawX(400, 0);
    EXPECT_EQ(controller().highlightLocation(), (Point{540, 120}));
    controller().onRawX(100, 0);
    EXPECT_EQ(controller().highlightLocation(), (Point{575, 120})) << "held on the right edge";

    // Release with freezing on: it stays and the eight keys take it down.
    controller().stopCurrentFeature();
    EXPECT_TRUE(controller().frozenFeature());
    EXPECT_EQ(hotKeyCodes(), kUnfreezeKeys);
    desktop::clearEventLog();
    const auto before = platform::clock().now();
    EXPECT_FALSE(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, 123));
    EXPECT_FALSE(desktop::injectUserKeyEvent(desktop::EventType::KeyUp, 123));
    EXPECT_FALSE(controller().frozenFeature());
    EXPECT_TRUE(hotKeyCodes().empty());
    EXPECT_EQ(controller().vignetteController(), nullptr);
    EXPECT_TRUE(controller().hasStoppingControllers());
    // The left arrow still reaches the front application: down, 20 ms, up (from a timer).
    EXPECT_EQ(keyEvents().size(), 1u);
    runFor(0.02);
    auto keys = keyEvents();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].event.virtualKey, 123);
    EXPECT_EQ(keys[0].event.type, desktop::EventType::KeyDown);
    EXPECT_EQ(keys[0].tap, desktop::EventTap::HID);
    EXPECT_EQ(keys[1].event.type, desktop::EventType::KeyUp);
    EXPECT_EQ(keys[1].time - keys[0].time, std::chrono::milliseconds(20));
    EXPECT_GE(keys[0].time, before);

    // The fade began before the 20 ms between the re-posted key's down and up.
    runFor(0.47);
    EXPECT_TRUE(controller().animationInProgress());
    EXPECT_EQ(overlays().size(), 2u);
    runFor(0.02);
    EXPECT_FALSE(controller().animationInProgress());
    EXPECT_FALSE(controller().hasStoppingControllers());
    EXPECT_TRUE(overlays().empty()) << "the windows went with their controller";
    // Motion after the stop is ignored.
    controller().onRawX(5, 5);
    EXPECT_EQ(controller().highlightLocation(), (Point{575, 120}));
}

TEST_F(ControllerTest, ReleaseWithoutFreezingFadesOutAndUnfreezeKeysReachTheApplication) {
    pointerAt({50, 50});
    controller().startMagnifierWithCursorVisible(false, {});
    runFor(0.6);
    EXPECT_FALSE(controller().freezeHighlight(true)) << "no freeze option in the settings";
    controller().stopCurrentFeature();
    EXPECT_FALSE(controller().frozenFeature());
    EXPECT_TRUE(hotKeyCodes().empty());
    EXPECT_TRUE(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, 123));
    runFor(0.6);
    EXPECT_TRUE(overlays().empty());
}

// Presses faster than the fade: each start takes the effect over at once, without the main loop
// waiting (the clock stands still through it) and with the drawables of the effects gone before.
TEST_F(ControllerTest, StartsDuringAFadeTakeOverAtOnceAndReuseTheDrawables) {
    pointerAt({100, 100});
    const auto noFreeze = settings({{kHighlightVignetteFreezeEffectKey, Value(false)}});
    controller().startVignetteWithCursorVisible(false, 40, noFreeze);
    runFor(0.6);
    const auto madeBefore = platform::gl::Context::made();
    const auto builtBefore = ProgramsBuilt();
    for (int press = 0; press < 20; ++press) {
        SCOPED_TRACE(press);
        controller().stopCurrentFeature();
        runFor(0.2);
        ASSERT_TRUE(controller().hasStoppingControllers()) << "the fade is still running";
        const auto before = platform::clock().now();
        controller().startVignetteWithCursorVisible(false, 40, noFreeze);
        EXPECT_EQ(platform::clock().now(), before);
        ASSERT_NE(controller().vignetteController(), nullptr);
        EXPECT_FALSE(controller().hasStoppingControllers());
        runFor(0.01);
        EXPECT_EQ(overlays().size(), 2u) << "only the new effect's windows";
        runFor(0.1);
    }
    // One more effect's drawables at most, for the start that overlapped the first fade.
    EXPECT_LE(platform::gl::Context::made() - madeBefore, 2u);
    // A reused drawable keeps its shader programs: only a new one compiles.
    EXPECT_LE(ProgramsBuilt() - builtBefore, platform::gl::Context::made() - madeBefore);
}

// Next and back post their arrow key without the main loop waiting: down at once, up 20 ms later
// from a timer. A press within those 20 ms lets the key before go up first, and the timer of the
// first press does not cut the second short.
TEST_F(ControllerTest, SlideKeysGoUpFromATimerAndNeverOverlap) {
    desktop::clearEventLog();
    const auto start = platform::clock().now();
    PZPostSlideKey(124, std::chrono::milliseconds(20));
    EXPECT_EQ(platform::clock().now(), start);
    EXPECT_EQ(keyEvents().size(), 1u);
    runFor(0.01);
    PZPostSlideKey(123, std::chrono::milliseconds(20));
    runFor(0.015);
    EXPECT_EQ(keyEvents().size(), 3u) << "the second key is still down";
    runFor(0.01);
    std::vector<std::string> seen;
    for (const auto& k : keyEvents())
        seen.push_back(std::to_string(k.event.virtualKey) +
                       (k.event.type == desktop::EventType::KeyDown ? " down at " : " up at ") +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(k.time - start).count()));
    EXPECT_EQ(seen, (std::vector<std::string>{"124 down at 0", "124 up at 10", "123 down at 10", "123 up at 30"}));
}

// Drawables made ahead, as when a remote arrives: the first effect of each kind on every screen
// then makes no drawable and compiles nothing on the main loop.
TEST_F(ControllerTest, DrawablesPreparedAheadLeaveTheFirstEffectsNothingToMake) {
    pointerAt({100, 100});
    platform::gl::Context::discardKept();
    PFPrepareEffectDrawables();
    PFWaitForEffectDrawables();
    const auto madeBefore = platform::gl::Context::made();
    const auto builtBefore = ProgramsBuilt();
    const auto readBefore = platform::gl::Context::pixelsRead();
    // The highlight in the colour of the remotes' default settings.
    const auto noFreeze = settings(
        {{kHighlightVignetteFreezeEffectKey, Value(false)},
         {kHighlightVignetteColorKey, Value(archivedColor(Color::rgba(0.184313725, 0.192156863, 0.196078431, 0.6)))}});
    std::uint64_t screenPixels = 0;
    for (const auto& screen : platform::ui::screens())
        screenPixels += std::uint64_t(screen.frame.width) * std::uint64_t(screen.frame.height);
    const std::function<void()> starts[] = {
        [&] {
            controller().startVignetteWithCursorVisible(false, 40, noFreeze);
            runFor(0.1);
            EXPECT_LT(platform::gl::Context::pixelsRead() - readBefore, screenPixels)
                << "its first frames drawn where they differ from the frames made ahead";
        },
        [&] { controller().startMagnifierWithCursorVisible(false, {}); },
        [&] { controller().startCircleWithCursorVisible(false, {}); },
    };
    for (const auto& start : starts) {
        start();
        runFor(0.2);
        ASSERT_EQ(overlays().size(), 2u);
        controller().stopCurrentFeature();
        runFor(0.7);
        ASSERT_FALSE(controller().hasStoppingControllers());
    }
    EXPECT_EQ(platform::gl::Context::made() - madeBefore, 0u);
    EXPECT_EQ(ProgramsBuilt() - builtBefore, 0u);
}

// Where a presenter shows the windows, a shown effect's frames are drawn off the main loop: the main
// loop only asks for them, and the window's picture follows once the frame is drawn.
TEST_F(ControllerTest, WhereAPresenterShowsTheWindowsAnEffectsFramesAreDrawnOffTheMainLoop) {
    platform::ui::setPresenter(std::make_shared<platform::ui::Presenter>());
    struct OffScreenAgain {
        ~OffScreenAgain() { platform::ui::setPresenter(nullptr); }
    } offScreenAgain;
    pointerAt({100, 100});
    platform::gl::Context::discardKept();
    controller().startVignetteWithCursorVisible(false, 40, {});
    const auto* running = controller().vignetteController();
    ASSERT_TRUE(running && !running->featureWindowControllers().empty());
    const auto& view = running->featureWindowControllers().front()->featureView();
    auto* context = view->openGLContext();
    ASSERT_NE(context, nullptr);
    std::mutex mutex;
    std::vector<std::thread::id> drawnOn;
    context->setFlushObserver([&] {
        std::lock_guard lock(mutex);
        drawnOn.push_back(std::this_thread::get_id());
    });
    PFWaitForEffectPictures();
    view->setNeedsDisplay(true);
    view->display();
    PFWaitForEffectPictures();
    context->setFlushObserver(nullptr);
    std::lock_guard lock(mutex);
    ASSERT_FALSE(drawnOn.empty()) << "no frame drawn";
    for (const auto& thread : drawnOn) EXPECT_NE(thread, std::this_thread::get_id()) << "a frame drawn on the main loop";
    EXPECT_NE(view->sharedPresentedContents(), nullptr) << "the drawn frame's picture";
}

// The drawables made ahead keep the highlight's background all over: wherever the pointer is, a
// first highlight in the remotes' default colour draws and reads back no more than its circle, on
// each screen (the pointer's and the other, where nothing of it shows).
TEST_F(ControllerTest, AFirstHighlightAfterThePreparationDrawsOnlyItsCircleWhereverThePointerIs) {
    const auto noFreeze = settings(
        {{kHighlightVignetteFreezeEffectKey, Value(false)},
         {kHighlightVignetteColorKey, Value(archivedColor(Color::rgba(0.184313725, 0.192156863, 0.196078431, 0.6)))}});
    const double quarterScreen = kFirst.width * kFirst.height / 4;
    // Where a presenter shows the windows, each frame is read back where it was drawn.
    platform::ui::setPresenter(std::make_shared<platform::ui::Presenter>());
    struct OffScreenAgain {
        ~OffScreenAgain() { platform::ui::setPresenter(nullptr); }
    } offScreenAgain;
    const struct {
        const char* where;
        Point at;
    } places[] = {{"bottom left", {10, 10}}, {"middle", {160, 90}}, {"top right", {310, 170}}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.where);
        pointerAt(place.at);
        platform::gl::Context::discardKept();
        PFPrepareEffectDrawables();
        PFWaitForEffectDrawables();
        const auto readBefore = platform::gl::Context::pixelsRead();
        controller().startVignetteWithCursorVisible(false, 40, noFreeze);
        const auto firstFramesShown = [] {
            const auto* running = controller().vignetteController();
            if (!running || running->featureWindowControllers().size() != 2) return false;
            for (const auto& window : running->featureWindowControllers())
                if (!window->featureView()->openGLContext() || window->featureView()->openGLContext()->flushCount() == 0)
                    return false;
            return true;
        };
        // Drawn off the main loop: read once the frames asked for are drawn.
        for (int step = 0; step < 200; ++step) {
            PFWaitForEffectPictures();
            if (firstFramesShown()) break;
            runFor(0.001);
        }
        ASSERT_TRUE(firstFramesShown());
        EXPECT_LT(double(platform::gl::Context::pixelsRead() - readBefore), quarterScreen);
        controller().stopCurrentFeature();
        runFor(0.7);
        ASSERT_FALSE(controller().hasStoppingControllers());
    }
}

// A press while the drawables are still being made (the remote pressed as it arrives), the
// preparation held back: the main loop answers at once and makes no drawable beside the
// preparation's; the effect shows its frames on every screen once the preparation gives the
// drawables over, and later presses take them over with nothing more made.
TEST_F(ControllerTest, EffectsStartedWhileTheDrawablesAreMadeAheadShowAsAlways) {
    pointerAt({100, 100});
    platform::gl::Context::discardKept();
    struct Held {
        Held() { PFHoldEffectPreparation(true); }
        ~Held() { PFHoldEffectPreparation(false); }
    };
    auto held = std::make_unique<Held>();
    PFPrepareEffectDrawables();
    const auto noFreeze = settings({{kHighlightVignetteFreezeEffectKey, Value(false)}});
    const auto madeBefore = platform::gl::Context::made();
    controller().startVignetteWithCursorVisible(false, 40, noFreeze);
    bool answered = false;
    platform::DispatchQueue::main().async([&] { answered = true; });
    runFor(0.2);
    EXPECT_TRUE(answered);
    const auto* running = controller().vignetteController();
    ASSERT_NE(running, nullptr);
    ASSERT_EQ(running->featureWindowControllers().size(), 2u);
    for (const auto& window : running->featureWindowControllers())
        EXPECT_TRUE(window->featureView()->awaiting());
    EXPECT_EQ(platform::gl::Context::made() - madeBefore, 0u);
    held.reset();
    const auto allShown = [&] {
        for (const auto& window : running->featureWindowControllers()) {
            const auto* context = window->featureView()->openGLContext();
            if (!context || context->flushCount() == 0) return false;
        }
        return true;
    };
    // A guard only: the preparation's thread may take long on a busy machine.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!allShown() && std::chrono::steady_clock::now() < guard) runFor(0.01);
    ASSERT_TRUE(allShown());
    EXPECT_EQ(platform::gl::Context::made() - madeBefore, 2u) << "the preparation's, one per screen";
    controller().stopCurrentFeature();
    runFor(0.7);
    PFWaitForEffectDrawables();
    for (int press = 0; press < 4; ++press) {
        SCOPED_TRACE(press);
        controller().startVignetteWithCursorVisible(false, 40, noFreeze);
        runFor(0.2);
        running = controller().vignetteController();
        ASSERT_NE(running, nullptr);
        ASSERT_TRUE(allShown());
        controller().stopCurrentFeature();
        runFor(0.7);
    }
    EXPECT_EQ(platform::gl::Context::made() - madeBefore, 2u);
}

// With the drawables let go when idle (contexts of a pixel, their programs compiled), a press as a
// remote arrives does not give such a context its drawable on the main loop: it waits for the
// preparation, which makes the drawables in those contexts, and shows with no context made.
TEST_F(ControllerTest, APressAfterTheDrawablesWereLetGoWaitsForTheirDrawables) {
    pointerAt({100, 100});
    platform::gl::Context::discardKept();
    PFPrepareEffectDrawables();
    PFWaitForEffectDrawables();
    platform::gl::Context::releaseKeptDrawables();
    const std::size_t screens = platform::ui::screens().size();
    ASSERT_EQ(platform::gl::Context::keptAtAPixel(), screens);
    const auto madeBefore = platform::gl::Context::made();
    PFHoldEffectPreparation(true);
    PFPrepareEffectDrawables();
    controller().startVignetteWithCursorVisible(
        false, 40, settings({{kHighlightVignetteFreezeEffectKey, Value(false)}}));
    runFor(0.2);
    const auto* running = controller().vignetteController();
    ASSERT_NE(running, nullptr);
    for (const auto& window : running->featureWindowControllers())
        EXPECT_TRUE(window->featureView()->awaiting());
    EXPECT_EQ(platform::gl::Context::keptAtAPixel(), screens);
    PFHoldEffectPreparation(false);
    PFWaitForEffectDrawables();
    runFor(0.1);
    for (const auto& window : running->featureWindowControllers()) {
        const auto* context = window->featureView()->openGLContext();
        ASSERT_TRUE(context);
        EXPECT_GT(context->flushCount(), 0u);
    }
    EXPECT_EQ(platform::gl::Context::made(), madeBefore);
    controller().stopCurrentFeature();
    runFor(0.7);
}

// Drawables no effect used for five minutes shrink to a pixel; the programs compiled in them stay,
// so the next effect makes its drawables again and compiles nothing.
TEST_F(ControllerTest, DrawablesUnusedForFiveMinutesGoAndTheirProgramsStay) {
    pointerAt({100, 100});
    platform::gl::Context::discardKept();
    const auto noFreeze = settings({{kHighlightVignetteFreezeEffectKey, Value(false)}});
    const auto showAndFade = [&] {
        controller().startVignetteWithCursorVisible(false, 40, noFreeze);
        runFor(0.2);
        controller().stopCurrentFeature();
        runFor(0.7);
        ASSERT_FALSE(controller().hasStoppingControllers());
    };
    // The sides of the kept drawables (taken out and given back).
    const auto keptWidths = [] {
        std::vector<int> widths;
        std::vector<std::unique_ptr<platform::gl::Context>> taken;
        while (auto context = platform::gl::Context::reuse({})) {
            widths.push_back(context->width());
            taken.push_back(std::move(context));
        }
        for (auto& context : taken) platform::gl::Context::giveBack(std::move(context), {}, 2);
        std::sort(widths.begin(), widths.end());
        return widths;
    };
    showAndFade();
    runFor(4 * 60);
    EXPECT_EQ(keptWidths(), (std::vector<int>{256, 320}));
    showAndFade();
    runFor(4 * 60);
    EXPECT_EQ(keptWidths(), (std::vector<int>{256, 320})) << "the last effect counts";
    runFor(61);
    EXPECT_EQ(keptWidths(), (std::vector<int>{1, 1}));
    const auto madeBefore = platform::gl::Context::made();
    const auto builtBefore = ProgramsBuilt();
    controller().startVignetteWithCursorVisible(false, 40, noFreeze);
    runFor(0.2);
    for (const auto& window : controller().vignetteController()->featureWindowControllers())
        EXPECT_GT(window->featureView()->openGLContext()->flushCount(), 0u);
    EXPECT_EQ(platform::gl::Context::made() - madeBefore, 0u);
    EXPECT_EQ(ProgramsBuilt() - builtBefore, 0u);
}

// The five idle minutes count from the last effect's end, also when a preparation the effect stood
// behind (a press as the remote arrived) ends long after it.
TEST_F(ControllerTest, TheIdleMinutesCountFromTheLastEffectNotFromALatePreparationsEnd) {
    pointerAt({100, 100});
    platform::gl::Context::discardKept();
    PFHoldEffectPreparation(true);
    PFPrepareEffectDrawables();
    controller().startVignetteWithCursorVisible(
        false, 40, settings({{kHighlightVignetteFreezeEffectKey, Value(false)}}));
    runFor(0.2);
    controller().stopCurrentFeature();
    runFor(0.7);
    ASSERT_FALSE(controller().hasStoppingControllers());
    runFor(60);
    PFHoldEffectPreparation(false);
    PFWaitForEffectDrawables();
    runFor(0.1);
    const std::size_t screens = platform::ui::screens().size();
    ASSERT_EQ(platform::gl::Context::keptAtAPixel(), 0u);
    runFor(4 * 60);
    EXPECT_EQ(platform::gl::Context::keptAtAPixel(), screens) << "five minutes after the effect";
}

// A presenter that shows the overlays as the X presenter does: it takes each new picture of an
// overlay and holds it until the next, and keeps the sizes it was told to make ready.
class PicturingPresenter : public platform::ui::Presenter {
  public:
    void windowContentChanged(platform::ui::Window& w) override {
        if (auto layer = w.pictureLayer()) held[&w] = layer->first;
    }
    void windowHidden(platform::ui::Window& w) override { held.erase(&w); }
    void windowDestroyed(platform::ui::Window& w) override { held.erase(&w); }
    void prepareOverlayPictures(const std::vector<platform::Size>& sizes) override { ready = sizes; }
    std::map<platform::ui::Window*, std::shared_ptr<const platform::ui::Image>> held;
    std::vector<platform::Size> ready;
};

// Where the overlays' pictures are shown, each screen's kept drawable holds three screen-sized
// buffers, whether made ahead or after an effect that moved: its colour and depth and one copy of
// its frame (the next picture is brought up to date from it). After five idle minutes they all go,
// the renderer's replaced buffers too, and the presenter is told to keep nothing ready. Counted as
// the allocator counts them, on a screen large enough that everything else is small beside it.
TEST_F(ControllerTest, KeptDrawablesHoldThreeScreenSizedBuffersAndNoneAfterFiveIdleMinutes) {
    constexpr platform::Rect kLarge{{0, 0}, 1280, 1024};
    desktop::setScreens({{1, kLarge, kLarge, 1.0}});
    desktop::warpPointer({600, 500});
    auto presenter = std::make_shared<PicturingPresenter>();
    platform::ui::setPresenter(presenter);
    struct OffScreenAgain {
        ~OffScreenAgain() { platform::ui::setPresenter(nullptr); }
    } offScreenAgain;
    platform::gl::Context::discardKept();
    // The programs compiled and kept in a context of a pixel: only the drawable's buffers come on top.
    PFPrepareEffectDrawables();
    PFWaitForEffectDrawables();
    runFor(0.1);
    platform::gl::Context::releaseKeptDrawables();
    PFWaitForEffectPictures();
    const double before = allocatedBytes();
    const double screen = kLarge.width * kLarge.height * 4;
    const auto buffers = [&] { return (allocatedBytes() - before) / screen; };
    PFPrepareEffectDrawables();
    PFWaitForEffectDrawables();
    runFor(0.1);
    EXPECT_NEAR(buffers(), 3, 0.5) << "made ahead";
    EXPECT_FALSE(presenter->ready.empty());
    controller().startVignetteWithCursorVisible(
        false, 40, settings({{kHighlightVignetteFreezeEffectKey, Value(false)}}));
    runFor(0.3);
    for (int step = 0; step < 6; ++step) {
        controller().onRawX(step % 2 ? -40 : 40, 10);
        runFor(0.02);
    }
    ASSERT_GE(presenter->held.size(), 1u) << "the pictures were taken";
    controller().stopCurrentFeature();
    runFor(0.7);
    ASSERT_FALSE(controller().hasStoppingControllers());
    // The copies let go at the end go on the picture thread.
    PFWaitForEffectPictures();
    const double kept = buffers();
    EXPECT_NEAR(kept, 3, 0.5) << "after an effect";
    runFor(5 * 60 + 1);
    EXPECT_NEAR(kept - buffers(), 3, 0.5) << "given back after five idle minutes";
    EXPECT_TRUE(presenter->ready.empty());
}

// Effects of different kinds, one after the other, compile each kind's shaders once: the drawables
// they hand on keep the programs of every effect drawn in them.
TEST_F(ControllerTest, EffectsStartedAgainCompileNoShaders) {
    pointerAt({100, 100});
    const auto noFreeze = settings({{kHighlightVignetteFreezeEffectKey, Value(false)}});
    const std::function<void()> starts[] = {
        [&] { controller().startVignetteWithCursorVisible(false, 40, noFreeze); },
        [&] { controller().startMagnifierWithCursorVisible(false, {}); },
    };
    auto showAndFade = [&](const std::function<void()>& start) {
        start();
        runFor(0.2);
        controller().stopCurrentFeature();
        runFor(0.7);
        ASSERT_FALSE(controller().hasStoppingControllers());
    };
    for (const auto& start : starts) showAndFade(start);
    const auto madeBefore = platform::gl::Context::made();
    const auto builtBefore = ProgramsBuilt();
    for (int round = 0; round < 5; ++round)
        for (const auto& start : starts) showAndFade(start);
    EXPECT_EQ(platform::gl::Context::made() - madeBefore, 0u);
    EXPECT_EQ(ProgramsBuilt() - builtBefore, 0u);
}

// Reports that a busy main loop held back: a hold still held when the loop comes back shows its effect
// until its release, and a press and release that both waited (taken in one pass, the teller looking
// at neither) are seen by the teller and shown on the screen as the press they were.
TEST_F(ControllerTest, PressesThatWaitedBehindABusyLoopShowAsPresses) {
    pointerAt({100, 100});
    const auto noFreeze =
        settings({{kHighlightVignetteFreezeEffectKey, Value(false)},
                  {kHighlightVignetteColorKey, Value(archivedColor(Color::rgba(0, 0, 0, 0.6)))}});
    std::vector<std::optional<Point>> seen;
    controller().setStopObserver([&seen] {
        seen.push_back(controller().vignetteController() ? std::optional(controller().highlightLocation())
                                                         : std::nullopt);
    });
    // The least opacity of the overlays and the frames each has presented.
    const auto shown = [] {
        double alpha = 1;
        std::uint64_t frames = std::numeric_limits<std::uint64_t>::max();
        for (auto* overlay : overlays()) {
            auto* view = dynamic_cast<PFFeatureViewGL*>(overlay->contentView().get());
            if (!view || !view->openGLContext()) return std::pair<double, std::uint64_t>{0, 0};
            alpha = std::min(alpha, view->presentedAlphaValue());
            frames = std::min(frames, view->openGLContext()->flushCount());
        }
        return overlays().size() == 2 ? std::pair{alpha, frames} : std::pair<double, std::uint64_t>{0, 0};
    };

    controller().startVignetteWithCursorVisible(false, 40, noFreeze);
    for (double held = 0; held < 3; held += 0.5) {
        runFor(0.5);
        SCOPED_TRACE(held);
        ASSERT_NE(controller().vignetteController(), nullptr) << "held until its release";
        EXPECT_NEAR(shown().first, 0.6, 0.01);
        EXPECT_GT(shown().second, 0u);
    }
    controller().stopCurrentFeature();
    runFor(0.7);
    ASSERT_TRUE(overlays().empty());

    seen.clear();
    const Point at = controller().highlightLocation();
    controller().startVignetteWithCursorVisible(false, 40, noFreeze);
    controller().stopCurrentFeature();
    EXPECT_EQ(seen, (std::vector<std::optional<Point>>{at, std::nullopt})) << "seen on the screen, then gone";
    runFor(0.02);
    EXPECT_GT(shown().first, 0.5) << "it fades from its full strength";
    EXPECT_GT(shown().second, 0u);
    runFor(0.7);
    EXPECT_TRUE(overlays().empty());
    controller().setStopObserver(nullptr);
}

// The program's end takes down whatever shows, held or frozen, and says so once.
TEST_F(ControllerTest, TakingTheEffectsDownAtTheEndRemovesThemAndTellsIt) {
    struct Case {
        const char* name;
        bool freeze;
    } cases[] = {{"magnifier held", false}, {"magnifier frozen", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int told = 0;
        controller().setStopObserver([&told] { ++told; });
        controller().startMagnifierWithCursorVisible(false, settings({{kHighlightMagnifierFreezeEffectKey, Value(true)}}));
        runFor(0.6);
        if (c.freeze) {
            controller().stopCurrentFeature();
            ASSERT_TRUE(controller().frozenFeature());
            told = 0;
        }
        controller().takeDownEffects();
        EXPECT_EQ(told, 1);
        EXPECT_EQ(controller().magnifierController(), nullptr);
        EXPECT_FALSE(controller().frozenFeature());
        EXPECT_TRUE(hotKeyCodes().empty());
        runFor(0.01);
        EXPECT_TRUE(overlays().empty());
        controller().setStopObserver(nullptr);
    }
}

TEST_F(ControllerTest, FreezeAnswersAndStates) {
    struct Case {
        const char* name;
        bool freezeOption;
        bool keep;
        bool answer;
        bool frozenAfter;
    };
    const Case cases[] = {
        {"keep, option on", true, true, true, false},
        {"keep, option off", false, true, false, false},
        {"release, option on", true, false, false, true},
        {"release, option off", false, false, false, false},
    };
    for (const auto& c : cases) {
        PFPresenterFeatureController::resetForTesting();
        controller().startCircleWithCursorVisible(false, settings({{kHighlightCircleFreezeEffectKey, Value(c.freezeOption)}}));
        EXPECT_EQ(controller().freezeHighlight(c.keep), c.answer) << c.name;
        EXPECT_EQ(controller().frozenFeature(), c.frozenAfter) << c.name;
        // A frozen effect answers NO to keeping: it is no longer held.
        if (c.frozenAfter) {
            EXPECT_FALSE(controller().freezeHighlight(true)) << c.name;
        }
        runFor(0.6);
    }
}

TEST_F(ControllerTest, StartingTheFrozenKindUnfreezesInPlaceAndAnotherKindClearsTheFrozenState) {
    pointerAt({60, 60});
    const auto ui = settings({{kHighlightVignetteFreezeEffectKey, Value(true)}});
    controller().startVignetteWithCursorVisible(false, 40, ui);
    controller().onRawX(10, 0);
    runFor(0.6);
    controller().stopCurrentFeature();
    ASSERT_TRUE(controller().frozenFeature());
    pointerAt({200, 100});
    controller().startVignetteWithCursorVisible(false, 40, ui);
    EXPECT_FALSE(controller().frozenFeature());
    EXPECT_TRUE(hotKeyCodes().empty());
    EXPECT_EQ(controller().highlightLocation(), (Point{70, 60})) << "it does not move to the mouse";

    controller().stopCurrentFeature();
    ASSERT_TRUE(controller().frozenFeature());
    controller().startMagnifierWithCursorVisible(false, ui);
    EXPECT_EQ(controller().vignetteController(), nullptr) << "interrupted at once";
    EXPECT_FALSE(controller().frozenFeature()) << "the new effect is held, so it moves and can freeze";
    EXPECT_TRUE(hotKeyCodes().empty());
    controller().onRawX(1, 0);
    EXPECT_EQ(controller().highlightLocation(), (Point{71, 60}));
}

TEST_F(ControllerTest, NoScreenOrNoAudienceScreenStartsNothing) {
    desktop::setScreens({});
    controller().startVignetteWithCursorVisible(false, 40, {});
    controller().startCircleWithCursorVisible(false, {});
    controller().startFocusScreen();
    controller().startNoHighlighting();
    EXPECT_EQ(controller().vignetteController(), nullptr);
    EXPECT_EQ(controller().laserController(), nullptr);
    EXPECT_EQ(controller().focusController(), nullptr);
    EXPECT_FALSE(controller().animationInProgress());
    EXPECT_TRUE(hotKeyCodes().empty());
    controller().stopCurrentFeature();
    EXPECT_FALSE(controller().animationInProgress());

    desktop::setScreens({{1, kFirst, kFirst, 1.0}, {2, kSecond, kSecond, 1.0}});
    presentation(true, 2);  // the audience screen was unplugged
    controller().startFocusScreen();
    EXPECT_FALSE(controller().isFocusScreenActive());
    EXPECT_EQ(controller().focusController(), nullptr);
    EXPECT_FALSE(controller().animationInProgress());
    EXPECT_TRUE(hotKeyCodes().empty());
    EXPECT_TRUE(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, 53));
}

TEST_F(ControllerTest, FocusScreenCoversTheAudienceScreenAndItsKeysAreReleasedAfterwards) {
    presentation(true, 1);
    controller().startFocusScreen();
    auto windows = overlays();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->frame(), kSecond) << "only the audience screen turns black";
    EXPECT_TRUE(controller().isFocusScreenActive());
    {
        // The menu on the presenter's screen, where the focus screen does not cover it, still acts on a click.
        platform::ui::Window menu({{40, 40}, 200, 100}, platform::ui::Window::kBorderlessStyle,
                                  platform::ui::Window::kBufferedBacking, false);
        auto row = std::make_shared<platform::ui::Button>(platform::Rect{{0, 0}, 200, 100});
        bool acted = false;
        row->setAction([&](platform::ui::Control&) { acted = true; });
        menu.setContentView(row);
        menu.orderFront();
        platform::ui::clickAt({140, 90});
        EXPECT_TRUE(acted) << "the click on the menu was taken";
        EXPECT_TRUE(controller().isFocusScreenActive());
    }
    EXPECT_TRUE(controller().animationInProgress());
    EXPECT_EQ(hotKeyCodes(), kFocusKeys);
    controller().registerHotKeysForHighlightUnfreeze();
    EXPECT_EQ(hotKeyCodes(), kFocusKeys) << "a registered set stays";
    ASSERT_NE(controller().focusController(), nullptr);
    const auto focusWindows = controller().focusController()->focusWindowControllers();
    ASSERT_EQ(focusWindows.size(), 1u);
    auto focus = focusWindows[0];
    runFor(0.5);
    EXPECT_FALSE(controller().animationInProgress());
    EXPECT_EQ(focus->focusView()->presentedAlphaValue(), 1.0);
    const auto fades = platform::ui::AnimationContext::history();
    ASSERT_FALSE(fades.empty());
    EXPECT_EQ(fades.back().duration, 0.5);
    EXPECT_EQ(fades.back().from, 0.0);
    EXPECT_EQ(fades.back().to, 1.0);
    focus->focusView()->display();
    const auto image = focus->focusView()->lastDrawing().rasterise(256, 144);
    EXPECT_EQ(image.pixel(10, 10), 0x000000FFu);
    EXPECT_EQ(image.pixel(255, 143), 0x000000FFu);

    // Arrows are no hot keys now; Escape takes the screen away and is not passed on.
    EXPECT_TRUE(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, 124));
    desktop::clearEventLog();
    EXPECT_FALSE(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, 53));
    EXPECT_TRUE(keyEvents().empty());
    EXPECT_FALSE(controller().focusController());
    EXPECT_TRUE(focus->isActive()) << "active until its fade-out has ended";
    runFor(0.5);
    EXPECT_FALSE(focus->isActive());
    EXPECT_TRUE(overlays().empty());
    // Through the device registry's hooks, as when the current device goes away.
    PFInstallDaemonHooks();
    controller().startFocusScreen();
    EXPECT_TRUE(PZDeviceUIHooks::isFocusScreenActive()());
    PZDeviceUIHooks::stopCurrentFeature()();
    EXPECT_FALSE(PZDeviceUIHooks::isFocusScreenActive()());
    runFor(0.5);
    PZDeviceUIHooks::reset();
    // Released: Return, Space and Escape reach the application again.
    for (std::uint16_t key : {36, 49, 53}) EXPECT_TRUE(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, key));
}

TEST_F(ControllerTest, FocusScreenOnEveryScreenEndsOnAClick) {
    controller().startFocusScreen();
    EXPECT_EQ(overlays().size(), 2u);
    runFor(0.5);
    EXPECT_FALSE(controller().animationInProgress());
    const auto click = desktop::createMouseEvent(desktop::SourceKind::HIDSystemState, desktop::EventType::LeftMouseDown,
                                                 {10, 10}, 0);
    EXPECT_TRUE(desktop::injectUserMouseEvent(click, false)) << "a click for another application goes on";
    EXPECT_FALSE(controller().isFocusScreenActive());
    runFor(0.5);
    EXPECT_TRUE(overlays().empty());
    controller().startFocusScreen();
    EXPECT_FALSE(desktop::injectUserMouseEvent(click, true)) << "a click in our own windows is used up";
    EXPECT_EQ(controller().focusController(), nullptr);
}

TEST_F(ControllerTest, DisplayChangeRemovesTheEffectAndADefaultsChangeBringsItBack) {
    pointerAt({100, 100});
    const auto ui = settings({{kHighlightMagnifierCursorKey, Value(true)}});
    controller().startMagnifierWithCursorVisible(false, ui);
    runFor(0.6);
    platform::ui::changeScreenConfiguration({{1, kFirst, kFirst, 1.0}});
    EXPECT_EQ(controller().magnifierController(), nullptr);
    EXPECT_EQ(controller().currentFeatureDuringScreenConfigurationChange(), PFFeatureKindMagnifier);
    runFor(0.01);
    EXPECT_TRUE(overlays().empty());

    pointerAt({30, 40});
    platform::NotificationCenter::defaultCenter().post(platform::UserDefaults::kDidChangeNotification);
    ASSERT_NE(controller().magnifierController(), nullptr);
    EXPECT_EQ(overlays().size(), 1u) << "one screen now";
    EXPECT_EQ(controller().highlightLocation(), (Point{30, 40})) << "started with the cursor: at the mouse";
    EXPECT_EQ(controller().currentFeatureDuringScreenConfigurationChange(), PFFeatureKindNone);

    // A release before the defaults change leaves nothing to bring back.
    platform::ui::changeScreenConfiguration({{1, kFirst, kFirst, 1.0}, {2, kSecond, kSecond, 1.0}});
    controller().stopCurrentFeature();
    platform::NotificationCenter::defaultCenter().post(platform::UserDefaults::kDidChangeNotification);
    EXPECT_EQ(controller().magnifierController(), nullptr);
}

TEST_F(ControllerTest, NoHighlightModeMovesTheCursorAndStopsAtTheEdge) {
    pointerAt({100, 100});
    controller().startNoHighlighting();
    ASSERT_NE(controller().noHighlightController(), nullptr);
    EXPECT_TRUE(overlays().empty()) << "nothing is drawn";
    controller().onRawX(50, 10);
    runFor(0.01);
    ASSERT_FALSE(desktop::pointerWarps().empty());
    EXPECT_EQ(desktop::pointerWarps().back(), (Point{150, 180 - 1 - 90}));
    controller().onRawX(-1000, 0);
    runFor(0.01);
    ASSERT_FALSE(desktop::pointerWarps().empty());
    EXPECT_EQ(desktop::pointerWarps().back(), (Point{0, 180 - 1 - 90}));
    controller().stopCurrentFeature();
    EXPECT_EQ(controller().noHighlightController(), nullptr);

    // The conversion uses the first screen's height.
    desktop::setScreens({{1, {{0, 0}, 1440, 900}, {{0, 0}, 1440, 900}, 1.0}});
    PFNoHighlightController cursor;
    cursor.setNewPosition({100, 0});
    runFor(0.01);
    ASSERT_FALSE(desktop::pointerWarps().empty());
    EXPECT_EQ(desktop::pointerWarps().back(), (Point{100, 899}));
}

TEST_F(ControllerTest, SizesAndCentreDot) {
    struct Case {
        const char* name;
        Value::Dictionary settings;
        bool cursor;
        double dot;
    };
    const Case cases[] = {
        {"cursor visible", {}, true, 0},
        {"setup key", {{kHighlightCircleSetupKey, Value(1)}}, false, 0},
        {"setup key 0", {{kHighlightCircleSetupKey, Value(0)}}, false, 2.0 * 180 / 100},
        {"default dot", {}, false, 2.0 * 180 / 100},
        {"dot 5", {{kHighlightCircleDotDiameterKey, Value(5.0)}}, false, 5.0 * 180 / 100},
    };
    for (const auto& c : cases) {
        PFPresenterFeatureController::resetForTesting();
        pointerAt({100, 100});
        controller().startCircleWithCursorVisible(c.cursor, c.settings);
        ASSERT_NE(controller().laserController(), nullptr);
        EXPECT_NEAR(controller().laserController()->dotDiameter(), c.dot, 1e-4) << c.name;
        EXPECT_NEAR(controller().laserController()->diameter(), 3.9, 1e-6) << c.name;
        controller().stopCurrentFeature();
        runFor(0.6);
    }
    EXPECT_EQ(controller().currentVignettePercentage(), 40);
    EXPECT_EQ(controller().currentMagnifierPercentage(), 40);
}

// Effect sizes come from the settings file: one past the slider's ends, or no number at all, is
// drawn at the nearer end (or the default), never handed on to the frame and texture sizes.
TEST_F(ControllerTest, OutsideEffectSizesAreBroughtIntoTheirRange) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Value stored;
        double vignette, magnifier, circle, dot;
    } cases[] = {
        {Value(50), 50, 50, 25, 25},
        {Value(1e300), 80, 80, 25, 25},
        {Value(inf), 80, 80, 25, 25},
        {Value(-inf), 10, 10, 1, 0},
        {Value(std::int64_t{1} << 62), 80, 80, 25, 25},
        {Value(nan), 40, 40, 3.9, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vignette);
        PFPresenterFeatureController::resetForTesting();
        pointerAt({100, 100});
        controller().startCircleWithCursorVisible(false, {{kHighlightVignetteDiameterKey, c.stored},
                                                          {kHighlightMagnifierDiameterKey, c.stored},
                                                          {kHighlightCircleDiameterKey, c.stored},
                                                          {kHighlightCircleDotDiameterKey, c.stored}});
        EXPECT_EQ(controller().currentVignettePercentage(), c.vignette);
        EXPECT_EQ(controller().currentMagnifierPercentage(), c.magnifier);
        ASSERT_NE(controller().laserController(), nullptr);
        EXPECT_NEAR(controller().laserController()->diameter(), c.circle, 1e-6);
        EXPECT_NEAR(controller().laserController()->dotDiameter(), c.dot * 180 / 100, 1e-4);
        controller().stopCurrentFeature();
        runFor(0.6);
    }
}

TEST_F(ControllerTest, StartPositionsAndRecentring) {
    presentation(true, 1);
    pointerAt({10, 10});
    const auto centring = settings({{kCursorCenteringKey, Value(true)}});
    controller().startVignetteWithCursorVisible(false, 40, centring);
    EXPECT_EQ(controller().highlightLocation(), (Point{448, 92})) << "centre of the audience screen";
    controller().onRawX(-20, 0);
    controller().stopCurrentFeature();
    // A later start without the cursor begins where the last one was left; with it, at the mouse.
    controller().startVignetteWithCursorVisible(false, 40, centring);
    EXPECT_EQ(controller().highlightLocation(), (Point{428, 92}));
    controller().stopCurrentFeature();
    controller().startVignetteWithCursorVisible(true, 40, centring);
    EXPECT_EQ(controller().highlightLocation(), (Point{10, 10}));
    controller().stopCurrentFeature();

    controller().recenterHighlight();
    desktop::clearEventLog();
    controller().startVignetteWithCursorVisible(true, 40, centring);
    EXPECT_EQ(controller().highlightLocation(), (Point{448, 92}));
    runFor(0.01);
    ASSERT_FALSE(desktop::pointerWarps().empty());
    EXPECT_EQ(desktop::pointerWarps().back(), (Point{448, 180 - 1 - 92})) << "the cursor goes there too";
    controller().stopCurrentFeature();

    presentation(false, -1);
    const Point before = controller().highlightLocation();
    controller().recenterHighlight();
    EXPECT_EQ(controller().highlightLocation(), before) << "outside presentation mode nothing happens";
}

// The first effect of a run, with cursor centering on in a show: at the centre of the audience
// screen (with the pointer taken there after a recentring), unless the presenter moved the pointer
// since the show started (its last recentring) or, without a recentring, since the program started:
// it then starts where the pointer is and the pointer stays.
TEST_F(ControllerTest, TheFirstEffectStartsAtAPointerThePresenterMoved) {
    struct Case {
        const char* name;
        bool recentred;
        std::optional<Point> movedTo;
        Point start;
        bool warped;
        bool movedBeforeRecentring = false;
    } cases[] = {
        {"pointer left where it was", true, std::nullopt, {448, 92}, true},
        {"pointer moved after the show started", true, Point{100, 50}, {100, 50}, false},
        {"pointer moved, then recentred", true, Point{100, 50}, {448, 92}, true, true},
        {"pointer left where it was at start-up", false, std::nullopt, {448, 92}, false},
        {"pointer moved since start-up", false, Point{100, 50}, {100, 50}, false},
    };
    const auto centring = settings({{kCursorCenteringKey, Value(true)}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PFPresenterFeatureController::resetForTesting();
        presentation(true, 1);
        pointerAt({10, 10});
        controller().setUiSettings(centring);
        if (c.movedTo && c.movedBeforeRecentring) pointerAt(*c.movedTo);
        if (c.recentred) controller().recenterHighlight();
        if (c.movedTo && !c.movedBeforeRecentring) pointerAt(*c.movedTo);
        const auto warpsBefore = desktop::pointerWarps().size();
        controller().startVignetteWithCursorVisible(false, 40, centring);
        EXPECT_EQ(controller().highlightLocation(), c.start);
        runFor(0.01);
        EXPECT_EQ(desktop::pointerWarps().size() > warpsBefore, c.warped);
        controller().stopCurrentFeature();
        runFor(0.6);
    }
}

// A real display with the pointer at `known` (screen points, the primary screen `height` high): its
// answers to the program's questions wait in `questions` for the test to give them.
struct AskedPointer {
    AskedPointer(Point at, double screenHeight) : known(at), height(screenHeight) {
        desktop::setRealPointer(
            desktop::RealPointer{nullptr,
                                 nullptr,
                                 [this] { return std::optional<Point>(display(known)); },
                                 [this](std::function<void(std::optional<Point>)> answer) {
                                     questions.push_back(std::move(answer));
                                 },
                                 {},
                                 {}});
    }
    ~AskedPointer() { desktop::setRealPointer(std::nullopt); }
    AskedPointer(const AskedPointer&) = delete;
    AskedPointer& operator=(const AskedPointer&) = delete;
    Point display(Point p) const { return {p.x, height - 1 - p.y}; }
    Point known;
    double height;
    std::vector<std::function<void(std::optional<Point>)>> questions;
};

// Another program may move the pointer without this one hearing of it: each start asks the display
// where the pointer is, and only that start's answer places its effect. An earlier effect's answer
// that comes late leaves a newer effect where it is.
TEST_F(ControllerTest, EachStartAsksWhereThePointerIsAndOnlyItsOwnAnswerMovesTheEffect) {
    AskedPointer pointer({100, 50}, kFirst.height);
    Point& known = pointer.known;
    auto& questions = pointer.questions;
    const auto display = [&](Point p) { return pointer.display(p); };
    controller().startVignetteWithCursorVisible(true, 40, {});
    ASSERT_EQ(questions.size(), 1u) << "the start asks where the pointer is";
    EXPECT_EQ(controller().highlightLocation(), known);
    controller().stopCurrentFeature();
    runFor(0.6);
    ASSERT_TRUE(overlays().empty());

    known = {200, 120};
    controller().startVignetteWithCursorVisible(true, 40, {});
    ASSERT_EQ(questions.size(), 2u) << "the next start asks again";
    EXPECT_EQ(controller().highlightLocation(), known);
    // The first start's answer comes only now, with the pointer elsewhere again.
    questions[0](display({30, 30}));
    EXPECT_EQ(controller().highlightLocation(), known) << "an earlier effect's answer moved the newer one";
    questions[1](display({60, 70}));
    EXPECT_EQ(controller().highlightLocation(), (Point{60, 70})) << "the start's own answer places it";
    controller().stopCurrentFeature();
    runFor(0.6);
}

// A look at a new effect (the program's story) tells its place only once its start no longer waits
// for the display's word on the pointer: the word of another program's warp moves the effect before
// its first picture; one that does not come waits no longer than the pictures do.
TEST_F(ControllerTest, AStartWaitsForThePointersAnswerAsItsFirstPictureDoes) {
    const Point known{100, 50}, warped{250, 150};
    AskedPointer pointer(known, kFirst.height);
    auto& questions = pointer.questions;
    const auto display = [&](Point p) { return pointer.display(p); };
    controller().startVignetteWithCursorVisible(true, 40, {});
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(controller().highlightLocation(), known);
    EXPECT_TRUE(controller().startAwaitsPointer()) << "the place before the answer would be told";
    questions[0](display(warped));
    EXPECT_FALSE(controller().startAwaitsPointer());
    EXPECT_EQ(controller().highlightLocation(), warped) << "the place told once the start has its answer";
    controller().stopCurrentFeature();
    runFor(0.6);

    controller().startVignetteWithCursorVisible(true, 40, {});
    ASSERT_EQ(questions.size(), 2u);
    runFor(0.2);
    EXPECT_TRUE(controller().startAwaitsPointer());
    runFor(0.06);
    EXPECT_FALSE(controller().startAwaitsPointer()) << "no answer: the wait ends with the pictures'";
    controller().stopCurrentFeature();
    runFor(0.6);

    // Off-screen nothing is asked, and nothing waits.
    desktop::setRealPointer(std::nullopt);
    controller().startVignetteWithCursorVisible(true, 40, {});
    EXPECT_FALSE(controller().startAwaitsPointer());
    controller().stopCurrentFeature();
    runFor(0.6);
}

TEST_F(ControllerTest, FeatureAndPrivateScreens) {
    struct Case {
        const char* name;
        bool presenting;
        std::int64_t audience;
        std::size_t screens;
        std::optional<std::uint32_t> feature;
        std::optional<std::uint32_t> privateScreen;
    };
    const Case cases[] = {
        {"not presenting", false, 1, 2, 1, std::nullopt},
        {"audience 1", true, 1, 2, 2, 1},
        {"audience 0 of two", true, 0, 2, 1, 2},
        {"audience 0 of one", true, 0, 1, 1, std::nullopt},
        {"no audience", true, -1, 2, 1, 1},
    };
    for (const auto& c : cases) {
        std::vector<desktop::Screen> list{{1, kFirst, kFirst, 1.0}, {2, kSecond, kSecond, 1.0}};
        list.resize(c.screens);
        desktop::setScreens(list);
        presentation(c.presenting, c.audience);
        auto feature = controller().featureScreen();
        auto priv = controller().privateScreen();
        EXPECT_EQ(feature ? std::optional(feature->displayId) : std::nullopt, c.feature) << c.name;
        EXPECT_EQ(priv ? std::optional(priv->displayId) : std::nullopt, c.privateScreen) << c.name;
    }
}

TEST_F(ControllerTest, OnboardingNeverFreezesAndBehaviourSetting) {
    desktop::setFrontmostApplication(onboardingBundleIdentifier);
    const auto ui = settings({{kHighlightVignetteFreezeEffectKey, Value(true)},
                              {kCursorHighlightBehaviourKey, Value(kCursorHighlightBehaviourCursorFirstValue)}});
    controller().startVignetteWithCursorVisible(false, 40, ui);
    EXPECT_EQ(controller().cursorBehaviour(), PFPresenterFeatureController::kCursorFirst);
    controller().stopCurrentFeature();
    EXPECT_FALSE(controller().frozenFeature());
    EXPECT_EQ(controller().vignetteController(), nullptr);
}

TEST_F(ControllerTest, RefusedHotKeyRegistrationIsLoggedAndTheFreezeGoesOn) {
    std::vector<std::string> errors;
    platform::setLogSink([&](platform::LogLevel level, std::string_view text) {
        if (level == platform::LogLevel::Error) errors.emplace_back(text);
    });
    desktop::setHotKeyRegistrationAvailable(false);
    controller().startVignetteWithCursorVisible(false, 40, settings({{kHighlightVignetteFreezeEffectKey, Value(true)}}));
    controller().stopCurrentFeature();
    platform::setLogSink(nullptr);
    EXPECT_TRUE(controller().frozenFeature());
    EXPECT_EQ(controller().hotKeyRefs().size(), 8u);
    EXPECT_EQ(errors.size(), 8u);
    // The next stop (a click or a presenter button through the bridge) still takes it down.
    controller().stopCurrentFeature();
    EXPECT_FALSE(controller().frozenFeature());
    EXPECT_TRUE(controller().hotKeyRefs().empty());
}

}  // namespace

// The first press after a remote arrives: the effects' drawables are made ahead on a thread from the
// remote's arrival (PFPrepareEffectDrawables, as the program calls it), and the pointer button is
// held `delay` ms later, on real time, off-screen on one 1920 x 1080 screen. A press at 0 ms meets the
// preparation; one 15 s later takes over what it made.
//
// Reported per delay:
//   first_frame_ms  from the press entering the main loop's queue to its effect's first frame
//   answer_max_ms   the main loop's longest answer to a question asked every 5 ms from the arrival to
//                   the first frame
//   contexts        GL drawables made (one effect's worth is one per screen)
//   peak_MB         peak resident memory
//   load            the machine's one-minute load average at the end
// VELMORA_BENCH_KNOWN_REMOTE=1 runs as the program does when it knows the remote from an earlier run:
// the preparation of the effects' drawables starts at start-up (PFPrepareEffectDrawables), and the
// remote arrives at once after it, as a remote held at the program's start does: a press at 0 ms
// meets the start-up's preparation still running.
// VELMORA_BENCH_LOAD=<n> adds n threads spinning on the processor beside the machine's own load.
// VELMORA_BENCH_HOLD_MS=<ms> holds the effect that long after the press, then releases it and lets it
// fade out, the questions asked all along:
//   hold_answer_max_ms  the main loop's longest answer from the arrival to the fade-out's end
// VELMORA_BENCH_DISPLAY=<display> shows the effect on that X server (an Xvfb of 1920x1080), as the
// program does, and measures what reaches the screen; there the press 15 s later is the process's
// second effect, as a later press is in the program (one effect, held 0.3 s, as soon as the
// preparation is over):
//   first_pixel_ms  from the press entering the main loop's queue to the first pixel the overlay
//                   changes on the server's screen (the root painted white; a pixel in the dark
//                   around the spot, asked of the server by a connection of its own every 0.5 ms)
// VELMORA_BENCH_EFFECT=magnifier presses for the magnifier instead of the highlight (its start takes a
// picture of the screen; on a server the lens enlarges the white root, so no pixel is looked at).
// One delay per process, e.g.
//   build/release/bench/bench_effect_first_press --benchmark_filter='FirstPress/0/'
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EffectBenchSupport.h"
#include "PFFeatureControllerGL.h"
#include "PFFeatureViewGL.h"
#include "PFPresenterFeatureController.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/PZAdditions.h"
#include "platform/core/RunLoop.h"
#include "platform/gl/GLContext.h"

namespace {

using FirstClock = std::chrono::steady_clock;
using platform::Value;

double firstMs(FirstClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void runFirstMain(FirstClock::duration span) {
    platform::RunLoop::main()->runFor(std::chrono::duration_cast<platform::Clock::duration>(span));
}

// Whether the magnifier is pressed for instead of the highlight.
bool pressesForTheLens() {
    const char* effect = std::getenv("VELMORA_BENCH_EFFECT");
    return effect && std::string(effect) == "magnifier";
}

// Whether every window of the running effect has presented a frame (main thread).
bool highlightShown() {
    auto& controller = PFPresenterFeatureController::instance();
    const PFFeatureControllerGL* running = pressesForTheLens()
                                               ? static_cast<const PFFeatureControllerGL*>(controller.magnifierController())
                                               : controller.vignetteController();
    if (!running || running->featureWindowControllers().empty()) return false;
    for (const auto& window : running->featureWindowControllers()) {
        const auto* context = window->featureView()->openGLContext();
        if (!context || context->flushCount() == 0) return false;
    }
    return true;
}

// A person looking at one pixel of the server's screen: a connection of its own, asking the server
// for the pixel until it changes from what it was when the look began.
class PixelProbe {
  public:
    PixelProbe(const char* display, int x, int y) : c_(xcb_connect(display, nullptr)), x_(x), y_(y) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        // White where no window is, so that the overlay's dark shows.
        const std::uint32_t white = 0xFFFFFF;
        xcb_change_window_attributes(c_, root_, XCB_CW_BACK_PIXEL, &white);
        xcb_clear_area(c_, 0, root_, 0, 0, 0, 0);
        before_ = pixel();
    }
    ~PixelProbe() {
        stop();
        xcb_disconnect(c_);
    }
    PixelProbe(const PixelProbe&) = delete;
    PixelProbe& operator=(const PixelProbe&) = delete;
    bool ready() const { return before_.has_value(); }
    void start() {
        looker_ = std::thread([this] {
            while (!stop_) {
                const auto p = pixel();
                if (p && p != before_) {
                    changed_ = FirstClock::now();
                    changedYet_ = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    void stop() {
        stop_ = true;
        if (looker_.joinable()) looker_.join();
    }
    bool changedYet() const { return changedYet_; }
    // When the pixel changed (after stop()).
    std::optional<FirstClock::time_point> changed() const { return changed_; }

  private:
    std::optional<std::uint32_t> pixel() {
        auto* reply = xcb_get_image_reply(c_,
                                          xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_,
                                                        std::int16_t(x_), std::int16_t(y_), 1, 1, ~0u),
                                          nullptr);
        std::optional<std::uint32_t> out;
        if (reply && xcb_get_image_data_length(reply) >= 4) {
            const std::uint8_t* d = xcb_get_image_data(reply);
            out = std::uint32_t(d[2]) << 16 | std::uint32_t(d[1]) << 8 | std::uint32_t(d[0]);
        }
        std::free(reply);
        return out;
    }
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    int x_, y_;
    std::optional<std::uint32_t> before_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> changedYet_{false};
    std::thread looker_;
    std::optional<FirstClock::time_point> changed_;
};

// The remote's arrival as the program takes it: the effects' drawables made ahead.
void remoteArrives() {
    PFPrepareEffectDrawables();
}

// The program's start with a remote known from an earlier run: the preparation starts, and nothing
// waits for it.
void startUp() {
    PFPrepareEffectDrawables();
}

void BM_FirstPress(benchmark::State& state) {
    bench::installEffectBundle();
    static const auto presenter = bench::showOnDisplay();
    const char* display = std::getenv("VELMORA_BENCH_DISPLAY");
    if (display && !presenter) {
        state.SkipWithError("no X server at VELMORA_BENCH_DISPLAY");
        return;
    }
    PFPresenterFeatureController::setPresentationState(
        {[] { return false; }, [] { return std::int64_t(-1); }});
    platform::desktop::warpPointer({960, 540});
    const auto delay = std::chrono::milliseconds(state.range(0));
    const Value::Dictionary settings{
        {kHighlightVignetteColorKey,
         Value(archivedColor(platform::Color::rgba(0.184313725, 0.192156863, 0.196078431, 0.6)))},
        {kHighlightVignetteFreezeEffectKey, Value(false)}};
    const int spinners = std::getenv("VELMORA_BENCH_LOAD") ? std::atoi(std::getenv("VELMORA_BENCH_LOAD")) : 0;
    const bool known = std::getenv("VELMORA_BENCH_KNOWN_REMOTE") != nullptr;
    const auto hold = std::chrono::milliseconds(
        std::getenv("VELMORA_BENCH_HOLD_MS") ? std::atoi(std::getenv("VELMORA_BENCH_HOLD_MS")) : 0);

    const bool lens = pressesForTheLens();
    for (auto _ : state) {
        auto& controller = PFPresenterFeatureController::instance();
        const auto press = [&] {
            if (lens)
                controller.startMagnifierWithCursorVisible(false, settings);
            else
                controller.startVignetteWithCursorVisible(false, 40, settings);
        };
        std::atomic<bool> running{true};
        std::vector<std::thread> load;
        for (int i = 0; i < spinners; ++i)
            load.emplace_back([&running] {
                volatile std::uint64_t n = 0;
                while (running.load(std::memory_order_relaxed)) n = n + 1;
            });
        std::mutex answersMutex;
        std::vector<double> answers;
        std::thread asker;

        // On a display a later press comes after an effect shown before it.
        if (presenter && delay >= std::chrono::seconds(1)) {
            if (known) startUp();
            remoteArrives();
            PFWaitForEffectDrawables();
            press();
            runFirstMain(std::chrono::milliseconds(300));
            controller.stopCurrentFeature();
            // Gone from the screen before the pixel is looked at.
            while (controller.hasStoppingControllers()) runFirstMain(std::chrono::milliseconds(10));
            presenter->sync();
            PFWaitForEffectDrawables();
        }
        // A pixel in the dark well away from the spot at the middle of the screen.
        std::optional<PixelProbe> probe;
        if (presenter && !lens) {
            probe.emplace(display, 100, 100);
            if (!probe->ready()) {
                state.SkipWithError("the server's screen cannot be read");
                return;
            }
            probe->start();
        }
        // Asked from the arrival on: the pixel probe's set-up (the root painted white) is no wait
        // of the main loop's.
        asker = std::thread([&] {
            while (running) {
                const auto asked = FirstClock::now();
                std::atomic<bool> answered{false};
                platform::RunLoop::main()->perform([&, asked] {
                    std::lock_guard lock(answersMutex);
                    answers.push_back(firstMs(FirstClock::now() - asked));
                    answered = true;
                });
                while (!answered && running) std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::optional<FirstClock::time_point> pressed;
        std::optional<FirstClock::time_point> shown;
        // Started before the program's start-up: a thread started on the main loop while the
        // preparation loads the renderer waits for the loader, a wait of the benchmark's own.
        FirstClock::time_point arrived;
        std::atomic<bool> hasArrived{false};
        std::thread remote([&] {
            while (!hasArrived.load(std::memory_order_acquire))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_until(arrived + delay);
            const auto posted = FirstClock::now();
            platform::RunLoop::main()->perform([&, posted] {
                pressed = posted;
                press();
            });
        });
        // A remote known from an earlier run: the program starts preparing at start-up, and the
        // remote arrives at once, while that preparation runs.
        if (known && !(presenter && delay >= std::chrono::seconds(1))) startUp();
        arrived = FirstClock::now();
        hasArrived.store(true, std::memory_order_release);
        remoteArrives();
        const auto guard = arrived + delay + std::chrono::seconds(60);
        while (!shown && FirstClock::now() < guard) {
            runFirstMain(std::chrono::milliseconds(1));
            if (pressed && highlightShown()) shown = FirstClock::now();
        }
        // On the server's screen: the main loop runs on (the overlay's fade is drawn from it) until
        // the pixel has changed.
        if (probe) {
            while (!probe->changedYet() && FirstClock::now() < guard)
                runFirstMain(std::chrono::milliseconds(1));
            probe->stop();
        }
        std::size_t answersToFirst = 0;
        {
            std::lock_guard lock(answersMutex);
            answersToFirst = answers.size();
        }
        if (hold.count() > 0 && pressed) {
            while (FirstClock::now() < *pressed + hold) runFirstMain(std::chrono::milliseconds(1));
            controller.stopCurrentFeature();
            const auto released = FirstClock::now();
            while (controller.hasStoppingControllers() &&
                   FirstClock::now() < released + std::chrono::seconds(60))
                runFirstMain(std::chrono::milliseconds(1));
        }
        running = false;
        remote.join();
        runFirstMain(std::chrono::milliseconds(20));
        asker.join();
        for (auto& t : load) t.join();

        std::ifstream loadavg("/proc/loadavg");
        double machineLoad = 0;
        loadavg >> machineLoad;
        state.counters["first_frame_ms"] = shown && pressed ? firstMs(*shown - *pressed) : -1;
        if (probe) {
            const auto changed = probe->changed();
            state.counters["first_pixel_ms"] = changed && pressed ? firstMs(*changed - *pressed) : -1;
        }
        {
            std::lock_guard lock(answersMutex);
            const auto toFirst = answers.begin() + std::ptrdiff_t(std::min(answersToFirst, answers.size()));
            state.counters["answer_max_ms"] =
                toFirst == answers.begin() ? 0 : *std::max_element(answers.begin(), toFirst);
            if (hold.count() > 0)
                state.counters["hold_answer_max_ms"] =
                    answers.empty() ? 0 : *std::max_element(answers.begin(), answers.end());
        }
        state.counters["contexts"] = double(platform::gl::Context::made());
        state.counters["peak_MB"] = bench::statusMB("VmHWM");
        state.counters["load"] = machineLoad;
        state.counters["spinners"] = spinners;
        state.counters["known"] = known ? 1 : 0;
        controller.stopCurrentFeature();
        runFirstMain(std::chrono::milliseconds(600));
        PFPresenterFeatureController::shutDown();
        PFFinishEffectWork();
        PFStopPreparingEffectDrawables();
    }
}

}  // namespace

BENCHMARK(BM_FirstPress)->Arg(0)->Arg(15000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

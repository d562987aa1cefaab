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
// the effects' programs are compiled in one-pixel contexts before the arrival (PFWarmEffectPrograms).
// VELMORA_BENCH_LOAD=<n> adds n threads spinning on the processor beside the machine's own load. One
// delay per process, each the process's first effect, e.g.
//   build/release/bench/bench_effect_first_press --benchmark_filter='FirstPress/0/'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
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

// Whether every window of the running highlight has presented a frame (main thread).
bool highlightShown() {
    const auto* running = PFPresenterFeatureController::instance().vignetteController();
    if (!running || running->featureWindowControllers().empty()) return false;
    for (const auto& window : running->featureWindowControllers()) {
        const auto* context = window->featureView()->openGLContext();
        if (!context || context->flushCount() == 0) return false;
    }
    return true;
}

void BM_FirstPress(benchmark::State& state) {
    bench::installEffectBundle();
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

    for (auto _ : state) {
        auto& controller = PFPresenterFeatureController::instance();
        // A remote known from an earlier run: the programs are compiled at start-up, long before it
        // arrives (waited for here, before the main loop's answers are timed).
        if (known) {
            PFWarmEffectPrograms();
            PFWaitForEffectDrawables();
        }
        std::atomic<bool> running{true};
        std::vector<std::thread> load;
        for (int i = 0; i < spinners; ++i)
            load.emplace_back([&running] {
                volatile std::uint64_t n = 0;
                while (running.load(std::memory_order_relaxed)) n = n + 1;
            });
        std::mutex answersMutex;
        std::vector<double> answers;
        std::thread asker([&] {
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

        const auto arrived = FirstClock::now();
        PFPrepareEffectDrawables();
        std::optional<FirstClock::time_point> pressed;
        std::optional<FirstClock::time_point> shown;
        std::thread remote([&] {
            std::this_thread::sleep_until(arrived + delay);
            const auto posted = FirstClock::now();
            platform::RunLoop::main()->perform([&, posted] {
                pressed = posted;
                controller.startVignetteWithCursorVisible(false, 40, settings);
            });
        });
        const auto guard = arrived + delay + std::chrono::seconds(60);
        while (!shown && FirstClock::now() < guard) {
            runFirstMain(std::chrono::milliseconds(1));
            if (pressed && highlightShown()) shown = FirstClock::now();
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
        {
            std::lock_guard lock(answersMutex);
            state.counters["answer_max_ms"] =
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
        PFStopPreparingEffectDrawables();
    }
}

}  // namespace

BENCHMARK(BM_FirstPress)->Arg(0)->Arg(15000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

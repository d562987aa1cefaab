// Presses of the pointer button faster than an effect fades, as a presenter tapping the button sees
// them: on one 1920 x 1080 screen, a thread plays the remote's presses on real time, each a hold of
// 100 ms (the highlight started, then released without freezing, so that it fades for 0.5 s), one
// every 1 s, 0.5 s, 0.3 s or 0.1 s; each press and release is queued on the main run loop as the
// remote's reports arrive there. Beside it a second thread asks the main loop for an answer every
// 5 ms, as the device's input does.
//
// Reported per spacing:
//   shown        presses whose effect presented a frame (of `presses`)
//   shown_p50_ms, shown_max_ms
//                from a press entering the main loop's queue to its effect's first frame
//   answer_p99_ms, answer_max_ms
//                from a question entering the main loop's queue to its answer, while the presses
//                go on: the main loop's longest silence
//   start_p50_ms, start_max_ms
//                the main loop's time in each press's start of the effect (windows, GL set-up)
//   contexts     GL drawables made over the storm (one effect's worth is one per screen)
//   peak_MB      peak resident memory over the storm
//   load         the machine's one-minute load average at the end
// VELMORA_BENCH_LOAD=<n> adds n threads spinning on the processor for the storm, beside the machine's
// own load. VELMORA_BENCH_DISPLAY=<display> shows the effects on that X server, as the program does
// (bench/effect_press_storm.sh starts one, and loads the machine). Run the Release build, one
// spacing per process for its own peak memory, e.g.
//   build/release/bench/bench_effect_press_storm --benchmark_filter='PressStorm/300'
#include <benchmark/benchmark.h>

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
#include "platform/ui/X11Presenter.h"

namespace {

using StormClock = std::chrono::steady_clock;
using platform::Value;

constexpr int kPresses = 30;
constexpr auto kHold = std::chrono::milliseconds(100);
constexpr auto kQuestionInterval = std::chrono::milliseconds(5);

double stormMs(StormClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

void runStormMain(StormClock::duration span) {
    platform::RunLoop::main()->runFor(std::chrono::duration_cast<platform::Clock::duration>(span));
}

void BM_PressStorm(benchmark::State& state) {
    bench::installEffectBundle();
    static const auto presenter = bench::showOnDisplay();
    if (std::getenv("VELMORA_BENCH_DISPLAY") && !presenter) {
        state.SkipWithError("no X server at VELMORA_BENCH_DISPLAY");
        return;
    }
    PFPresenterFeatureController::setPresentationState({[] { return false; }, [] { return std::int64_t(-1); }});
    platform::desktop::warpPointer({960, 540});
    // As the program does when the remote arrives, some time before its first press.
    PFPrepareEffectDrawables();
    PFWaitForEffectDrawables();
    const auto spacing = std::chrono::milliseconds(state.range(0));
    const Value::Dictionary settings{
        // The colour the remotes' default settings give the highlight.
        {kHighlightVignetteColorKey,
         Value(archivedColor(platform::Color::rgba(0.184313725, 0.192156863, 0.196078431, 0.6)))},
        {kHighlightVignetteFreezeEffectKey, Value(false)}};
    const int spinners = std::getenv("VELMORA_BENCH_LOAD") ? std::atoi(std::getenv("VELMORA_BENCH_LOAD")) : 0;

    for (auto _ : state) {
        auto& controller = PFPresenterFeatureController::instance();
        bench::resetPeakMemory();
        const auto contextsBefore = platform::gl::Context::made();
        std::vector<StormClock::time_point> pressed(kPresses);
        std::vector<std::optional<StormClock::time_point>> shown(kPresses);
        std::vector<double> startCosts;  // main thread only
        std::mutex answersMutex;
        std::vector<double> answers;
        std::atomic<bool> storming{true};
        std::vector<std::thread> load;
        for (int i = 0; i < spinners; ++i)
            load.emplace_back([&storming] {
                volatile std::uint64_t n = 0;
                while (storming.load(std::memory_order_relaxed)) n = n + 1;
            });

        const auto t0 = StormClock::now();
        std::thread remote([&] {
            for (int n = 0; n < kPresses; ++n) {
                std::this_thread::sleep_until(t0 + n * spacing);
                pressed[std::size_t(n)] = StormClock::now();
                platform::RunLoop::main()->perform([&, n] {
                    const auto began = StormClock::now();
                    controller.startVignetteWithCursorVisible(false, 40, settings);
                    startCosts.push_back(stormMs(StormClock::now() - began));
                    const auto* running = controller.vignetteController();
                    if (!running || running->featureWindowControllers().empty()) return;
                    auto* context = running->featureWindowControllers().front()->featureView()->openGLContext();
                    if (!context) return;
                    context->setFlushObserver([&shown, n] {
                        if (!shown[std::size_t(n)]) shown[std::size_t(n)] = StormClock::now();
                    });
                });
                std::this_thread::sleep_until(t0 + n * spacing + kHold);
                platform::RunLoop::main()->perform([&controller] { controller.stopCurrentFeature(); });
            }
        });
        std::thread asker([&] {
            while (storming) {
                const auto asked = StormClock::now();
                std::atomic<bool> answered{false};
                platform::RunLoop::main()->perform([&, asked] {
                    std::lock_guard lock(answersMutex);
                    answers.push_back(stormMs(StormClock::now() - asked));
                    answered = true;
                });
                while (!answered) std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::this_thread::sleep_for(kQuestionInterval);
            }
        });
        const auto end = t0 + kPresses * spacing + std::chrono::milliseconds(700);
        while (StormClock::now() < end) runStormMain(std::chrono::milliseconds(20));
        storming = false;
        remote.join();
        runStormMain(std::chrono::milliseconds(50));
        asker.join();
        for (auto& t : load) t.join();

        std::vector<double> delays;
        for (int n = 0; n < kPresses; ++n)
            if (shown[std::size_t(n)]) delays.push_back(stormMs(*shown[std::size_t(n)] - pressed[std::size_t(n)]));
        state.counters["presses"] = kPresses;
        state.counters["shown"] = double(delays.size());
        state.counters["shown_p50_ms"] = bench::percentile(delays, 0.5);
        state.counters["start_max_ms"] = startCosts.empty() ? 0 : *std::max_element(startCosts.begin(), startCosts.end());
        state.counters["start_p50_ms"] = bench::percentile(startCosts, 0.5);
        state.counters["shown_max_ms"] = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
        {
            std::lock_guard lock(answersMutex);
            state.counters["answer_p99_ms"] = bench::percentile(answers, 0.99);
            state.counters["answer_max_ms"] = answers.empty() ? 0 : *std::max_element(answers.begin(), answers.end());
        }
        state.counters["contexts"] = double(platform::gl::Context::made() - contextsBefore);
        state.counters["peak_MB"] = bench::statusMB("VmHWM");
        state.counters["load"] = loadAverage();
        state.counters["spinners"] = spinners;
        state.counters["x11"] = presenter ? 1 : 0;
        // The effects, and with them the observers that name this iteration's vectors, go first.
        PFPresenterFeatureController::shutDown();
        PFFinishEffectWork();
        runStormMain(std::chrono::milliseconds(600));
    }
}

}  // namespace

BENCHMARK(BM_PressStorm)->Arg(1000)->Arg(500)->Arg(300)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

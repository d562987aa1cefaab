// A pointer effect following the remote, as a presenter holding the pointer button sees it: the
// vignette, magnifier or laser is started through the effects controller on one 1920 x 1080 screen,
// faded in, and then a thread plays the remote's raw-motion reports every 8 ms for 5 s on real
// time, each queued on the main run loop as the remote's reports arrive there.
//
// Reported per effect:
//   fps          frames presented per second while the remote moved
//   delay_p50_ms, delay_p99_ms
//                for each presented frame, the time from the newest motion report it shows (the
//                report entering the main loop's queue) to the frame being presented
//   last_ms      the same for the last report of the motion
//   last_drawn   1 when the last presented frame shows the effect where the motion left it
//   cpu_cores    CPU time of the whole process (every thread) over the motion, per second of it
//   peak_MB      peak resident memory from just before the effect started to its end
//   rss_MB       resident memory once the effect has faded out again
//   start_ms     from the start of the effect to its first frame (windows, GL set-up, shaders)
// Run the Release build, one effect per process for its own peak memory, on chosen cores, e.g.
//   taskset -c 4-7 build/release/bench/bench_effect_motion --benchmark_filter=Vignette
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EffectBenchSupport.h"
#include "PFFeatureControllerGL.h"
#include "PFPresenterFeatureController.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/PZAdditions.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/DisplayCapture.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using platform::Value;

constexpr auto kReportInterval = std::chrono::milliseconds(8);
constexpr auto kMotion = std::chrono::seconds(5);
// Each report moves the effect two points right, so every report leaves it at its own place.
constexpr int kStepX = 2;

double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void runMain(SteadyClock::duration span) {
    platform::RunLoop::main()->runFor(std::chrono::duration_cast<platform::Clock::duration>(span));
}

// A still picture of the screen for the magnifier to enlarge.
void installScreenPicture() {
    platform::desktop::DisplayImage image;
    image.width = int(bench::kEffectWidth);
    image.height = int(bench::kEffectHeight);
    image.rgba.resize(std::size_t(image.width) * std::size_t(image.height) * 4);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = (i % 4 == 3) ? 0xFF : std::uint8_t(i * 7);
    platform::desktop::setDisplayImage(bench::kEffectDisplay, image);
}

enum class Effect { Vignette, Magnifier, Laser };

const PFFeatureControllerGL* runningEffect(Effect effect) {
    auto& controller = PFPresenterFeatureController::instance();
    switch (effect) {
        case Effect::Vignette: return controller.vignetteController();
        case Effect::Magnifier: return controller.magnifierController();
        case Effect::Laser: return controller.laserController();
    }
    return nullptr;
}

void followMotion(benchmark::State& state, Effect effect) {
    bench::installEffectBundle();
    installScreenPicture();
    PFPresenterFeatureController::setPresentationState({[] { return false; }, [] { return std::int64_t(-1); }});
    auto& controller = PFPresenterFeatureController::instance();
    const auto start = platform::Point{300, bench::kEffectHeight / 2};
    platform::desktop::warpPointer({start.x, bench::kEffectHeight - 1 - start.y});

    for (auto _ : state) {
        bench::resetPeakMemory();
        const Value::Dictionary settings{
            {kHighlightVignetteColorKey, Value(archivedColor(platform::Color::rgba(0, 0, 0, 0.6)))},
            {kHighlightMagnifierInnerColorKey, Value(archivedColor(platform::Color::rgba(1, 1, 0, 1)))},
            {kHighlightCircleInnerColorKey, Value(archivedColor(platform::Color::rgba(1, 0, 0, 1)))}};
        const auto started = SteadyClock::now();
        switch (effect) {
            case Effect::Vignette: controller.startVignetteWithCursorVisible(false, 40, settings); break;
            case Effect::Magnifier: controller.startMagnifierWithCursorVisible(false, settings); break;
            case Effect::Laser: controller.startCircleWithCursorVisible(false, settings); break;
        }
        const PFFeatureControllerGL* running = runningEffect(effect);
        if (!running || running->featureWindowControllers().empty()) {
            state.SkipWithError("the effect did not start");
            return;
        }
        const auto& view = running->featureWindowControllers().front()->featureView();
        auto* context = view->openGLContext();
        if (!context) {
            state.SkipWithError("no GL context");
            return;
        }
        std::optional<SteadyClock::time_point> firstFrame;
        context->setFlushObserver([&] {
            if (!firstFrame) firstFrame = SteadyClock::now();
        });
        runMain(std::chrono::milliseconds(600));  // the fade-in
        state.counters["start_ms"] = firstFrame ? ms(*firstFrame - started) : -1;

        // Report n leaves the effect at x = start.x + kStepX * (n + 1); each frame records the x it shows.
        const int reports = int(kMotion / kReportInterval);
        std::vector<SteadyClock::time_point> sent(static_cast<std::size_t>(reports));
        std::vector<std::pair<SteadyClock::time_point, double>> frames;
        frames.reserve(1024);
        context->setFlushObserver([&] { frames.emplace_back(SteadyClock::now(), view->featureCenter().x); });
        const double x0 = controller.highlightLocation().x;

        const double cpu0 = cpuSeconds();
        const auto t0 = SteadyClock::now();
        std::atomic<bool> sending{true};
        std::thread remote([&] {
            for (int n = 0; n < reports; ++n) {
                std::this_thread::sleep_until(t0 + n * kReportInterval);
                sent[std::size_t(n)] = SteadyClock::now();
                platform::RunLoop::main()->perform([&controller] { controller.onRawX(kStepX, 0); });
            }
            sending = false;
        });
        while (sending) runMain(std::chrono::milliseconds(20));
        remote.join();
        runMain(std::chrono::milliseconds(100));  // the last frame
        const auto t1 = SteadyClock::now();
        const double cpu = cpuSeconds() - cpu0;
        context->setFlushObserver(nullptr);

        std::vector<double> delays;
        for (const auto& [when, x] : frames) {
            const int n = int((x - x0) / kStepX + 0.5) - 1;
            if (n >= 0 && n < reports) delays.push_back(ms(when - sent[std::size_t(n)]));
        }
        const double finalX = controller.highlightLocation().x;
        const bool lastDrawn = !frames.empty() && frames.back().second == finalX;
        double lastDelay = 0;
        for (const auto& [when, x] : frames)
            if (x == finalX) {
                lastDelay = ms(when - sent.back());
                break;
            }
        const double motionSeconds = std::chrono::duration<double>(t1 - t0).count();
        state.counters["fps"] = double(frames.size()) / std::chrono::duration<double>(kMotion).count();
        state.counters["delay_p50_ms"] = bench::percentile(delays, 0.5);
        state.counters["delay_p99_ms"] = bench::percentile(delays, 0.99);
        state.counters["last_ms"] = lastDelay;
        state.counters["last_drawn"] = lastDrawn ? 1 : 0;
        state.counters["cpu_cores"] = cpu / motionSeconds;
        state.counters["peak_MB"] = bench::statusMB("VmHWM");

        controller.stopCurrentFeature();
        runMain(std::chrono::milliseconds(600));  // the fade-out
        state.counters["rss_MB"] = bench::statusMB("VmRSS");
    }
}

void BM_VignetteMotion(benchmark::State& state) { followMotion(state, Effect::Vignette); }
void BM_MagnifierMotion(benchmark::State& state) { followMotion(state, Effect::Magnifier); }
void BM_LaserMotion(benchmark::State& state) { followMotion(state, Effect::Laser); }

}  // namespace

BENCHMARK(BM_VignetteMotion)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagnifierMotion)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LaserMotion)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

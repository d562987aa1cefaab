// The memory an effect's drawables give back once no effect has used them for five minutes: the
// drawables are made ahead (as a remote's arrival makes them), a highlight is shown and faded out,
// and the main loop then runs five idle minutes on a virtual clock. Resident memory (from
// /proc/self/statm) is read after the effect and after the five minutes.
//
// Reported per screen size (one screen):
//   after_effect_MB  resident memory once the effect has faded out (its drawable kept for the next)
//   after_idle_MB    resident memory after five idle minutes
//   released_MB      the difference
//   drawable_MB      what one drawable's colour and depth buffers take (4 bytes a pixel each)
//   at_a_pixel       kept contexts whose drawable has shrunk to a pixel
// One size per process, so that each starts from an unused renderer, e.g.
//   build/release/bench/bench_effect_idle_release --benchmark_filter=/8192/
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "EffectBenchSupport.h"
#include "PFFeatureViewGL.h"
#include "PFPresenterFeatureController.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/PZAdditions.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/gl/GLContext.h"

namespace {

using platform::Value;

double residentMB() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void runIdleMain(std::chrono::duration<double> span) {
    platform::RunLoop::main()->runFor(std::chrono::duration_cast<platform::Clock::duration>(span));
}

void BM_IdleRelease(benchmark::State& state) {
    bench::installEffectBundle();
    const double width = double(state.range(0)), height = double(state.range(1));
    const platform::Rect frame{{0, 0}, width, height};
    platform::desktop::setScreens({{bench::kEffectDisplay, frame, frame, 1.0}});
    platform::desktop::warpPointer({width / 2, height / 2});
    PFPresenterFeatureController::setPresentationState(
        {[] { return false; }, [] { return std::int64_t(-1); }});
    const Value::Dictionary settings{
        {kHighlightVignetteColorKey,
         Value(archivedColor(platform::Color::rgba(0.184313725, 0.192156863, 0.196078431, 0.6)))},
        {kHighlightVignetteFreezeEffectKey, Value(false)}};

    for (auto _ : state) {
        platform::setClock(std::make_shared<platform::VirtualClock>());
        PFPrepareEffectDrawables();
        PFWaitForEffectDrawables();
        runIdleMain(std::chrono::milliseconds(100));
        auto& controller = PFPresenterFeatureController::instance();
        controller.startVignetteWithCursorVisible(false, 40, settings);
        runIdleMain(std::chrono::milliseconds(500));
        controller.stopCurrentFeature();
        runIdleMain(std::chrono::milliseconds(700));
        const double afterEffect = residentMB();
        runIdleMain(std::chrono::minutes(5) + std::chrono::seconds(1));
        const double afterIdle = residentMB();
        state.counters["after_effect_MB"] = afterEffect;
        state.counters["after_idle_MB"] = afterIdle;
        state.counters["released_MB"] = afterEffect - afterIdle;
        state.counters["drawable_MB"] = width * height * 8 / (1024.0 * 1024.0);
        state.counters["at_a_pixel"] = double(platform::gl::Context::keptAtAPixel());
        PFPresenterFeatureController::shutDown();
        PFFinishEffectWork();
        PFStopPreparingEffectDrawables();
        platform::gl::Context::discardKept();
        platform::setClock(nullptr);
    }
}

}  // namespace

BENCHMARK(BM_IdleRelease)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({8192, 8192})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();

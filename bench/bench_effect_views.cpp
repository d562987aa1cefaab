// Frames per second of each effect view drawing a full 1920 x 1080 screen off-screen with the
// software renderer: each frame moves the effect, renders it and finishes the frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "EffectBenchSupport.h"
#include "PFFeatureViewGL.h"
#include "platform/ui/Window.h"

namespace {

constexpr double kWidth = bench::kEffectWidth;
constexpr double kHeight = bench::kEffectHeight;

void installShaders() { bench::installEffectBundle(); }

std::vector<std::uint8_t> screenPicture() {
    std::vector<std::uint8_t> pixels(std::size_t(kWidth * kHeight * 4));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 7);
    return pixels;
}

void runFrames(benchmark::State& state, const std::shared_ptr<PFFeatureViewGL>& view, double diameter) {
    platform::ui::Window window({{0, 0}, kWidth, kHeight}, 0, 2, false);
    window.setContentView(view);
    view->setFeatureDiameter(diameter);
    view->setFeatureCenter({kWidth / 2, kHeight / 2});
    view->display();  // builds the GL state outside the measured frames
    double x = 0;
    for (auto _ : state) {
        x = x > kWidth ? 0 : x + 7;
        view->setFeatureCenter({x, kHeight / 2});
        view->display();
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (!view->openGLContext() || view->openGLContext()->flushCount() < std::uint64_t(state.iterations()))
        state.SkipWithError("frames were not presented");
}

void BM_VignetteView(benchmark::State& state) {
    installShaders();
    runFrames(state, std::make_shared<PFVignetteViewGL>(platform::Rect{}, platform::Color::rgba(0, 0, 0, 0.6)), 40);
}

void BM_MagnifierView(benchmark::State& state) {
    installShaders();
    auto view = std::make_shared<PFMagnifierViewGL>(platform::Rect{});
    view->setInnerColor(platform::Color::rgba(1, 1, 0, 1));
    view->setScreenCapture(screenPicture(), std::uint64_t(kWidth));
    runFrames(state, view, 40);
}

void BM_LaserView(benchmark::State& state) {
    installShaders();
    auto view = std::make_shared<PFLaserViewGL>(platform::Rect{});
    view->setLaserColor(platform::Color::rgba(1, 0, 0, 1));
    runFrames(state, view, 3.9);
}

}  // namespace

BENCHMARK(BM_VignetteView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagnifierView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LaserView)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

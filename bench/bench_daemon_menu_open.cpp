// From a click on the menu-bar icon to the menu window's first frame: the click's action opens the
// menu (page chosen, window placed and shown, click monitors installed) and the window's picture
// is composed off-screen, as a presenter shows it. The menu is closed again between samples
// (untimed). The median is the figure (the first, cold opening is reported beside it); the target is
// under 16 ms (one 60 Hz frame).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "BenchFolder.h"
#include "BenchTiming.h"
#include "UI/PZUserMenuWindowController.h"
#include "platform/ui/Window.h"

namespace {

void BM_StatusItemClickToFirstFrame(benchmark::State& state) {
    ::setenv("VELMORA_ROOT", bench::runSubfolder("root").c_str(), 1);
    std::vector<double> samples;
    {
        PZUserMenuWindowController menu;
        platform::ui::Image frame;
        for (auto _ : state) {
            const auto start = bench::Clock::now();
            menu.statusItem().button().performClick();
            menu.window().picture(frame);
            benchmark::DoNotOptimize(frame.rgba.data());
            samples.push_back(bench::us(bench::Clock::now() - start) / 1000.0);
            state.PauseTiming();
            if (!menu.menuShowing() || frame.width == 0) state.SkipWithError("the menu did not open");
            menu.closeWindows();
            state.ResumeTiming();
        }
    }
    state.counters["median_ms"] = bench::median(samples);
    // The very first opening, with nothing drawn or laid out yet.
    state.counters["first_ms"] = samples.empty() ? 0 : samples.front();
}
BENCHMARK(BM_StatusItemClickToFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();

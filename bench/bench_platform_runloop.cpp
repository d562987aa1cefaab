// The run loop's timers: one pass with many timers pending against one with few (a pass costs the
// log of their number), and every one of n timers fired in turn (n log n).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

namespace {

using namespace std::chrono_literals;

struct VirtualLoop {
    VirtualLoop() {
        platform::setClock(clock);
        loop->resetForTesting();
    }
    ~VirtualLoop() {
        loop->resetForTesting();
        platform::setClock(nullptr);
    }
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<platform::RunLoop> loop = platform::RunLoop::main();
};

// One pass that fires one due timer while range(0) others wait an hour.
void BM_RunLoopPass(benchmark::State& state) {
    VirtualLoop v;
    for (std::int64_t i = 0; i < state.range(0); ++i) v.loop->addTimer(1h + std::chrono::milliseconds(i), [] {});
    std::int64_t fired = 0;
    for (auto _ : state) {
        v.loop->addTimer(0ms, [&fired] { ++fired; });
        v.loop->runOnce();
    }
    if (fired != state.iterations()) state.SkipWithError("a due timer did not fire");
    state.counters["pending"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_RunLoopPass)->Arg(10)->Arg(6250)->Arg(25000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// range(0) timers one millisecond apart, all fired by running the loop on virtual time.
void BM_RunLoopFireAll(benchmark::State& state) {
    VirtualLoop v;
    std::int64_t fired = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < state.range(0); ++i)
            v.loop->addTimer(std::chrono::milliseconds(i + 1), [&fired] { ++fired; });
        v.loop->runFor(std::chrono::milliseconds(state.range(0) + 1));
    }
    if (fired != state.iterations() * state.range(0)) state.SkipWithError("not every timer fired");
    state.SetItemsProcessed(fired);
}
BENCHMARK(BM_RunLoopFireAll)->Arg(6250)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

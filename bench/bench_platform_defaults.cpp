// A large preferences domain (range(0) texts of 40 bytes): what one setting costs the main thread
// when a pass of the main loop ends (the save goes to the saver thread, which copies the domain
// without the object's lock), the mean and the worst pass, against a whole save made where it is
// asked for (what a pass's end cost the main thread when it wrote the file itself).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchFolder.h"
#include "platform/core/RunLoop.h"
#include "platform/core/UserDefaults.h"

namespace {

using platform::UserDefaults;
using platform::Value;

struct LargeDomain {
    explicit LargeDomain(std::int64_t texts) {
        ::setenv("VELMORA_ROOT", bench::runFolder().c_str(), 1);
        Value::Dictionary content;
        for (std::int64_t i = 0; i < texts; ++i)
            content.emplace("key" + std::to_string(i),
                            Value(std::string(40, static_cast<char>('a' + i % 26))));
        UserDefaults("com.velmora.bench").setObject("list", Value(std::move(content)));
        defaults = std::make_unique<UserDefaults>("com.velmora.bench");
        defaults->objectForKey("list");  // read before the timing starts
    }
    std::unique_ptr<UserDefaults> defaults;
};

void domainSizes(benchmark::internal::Benchmark* b) {
    b->Arg(25000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
}

// One setting written in a pass of the main loop, then read back: the main thread's share.
void BM_DefaultsSettingInAMainLoopPass(benchmark::State& state) {
    LargeDomain domain(state.range(0));
    auto loop = platform::RunLoop::main();
    std::int64_t n = 0;
    std::chrono::steady_clock::duration worst{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        loop->perform([&] { domain.defaults->setInteger("counter", ++n); });
        loop->runOnce();
        benchmark::DoNotOptimize(domain.defaults->integerForKey("counter"));
        worst = std::max(worst, std::chrono::steady_clock::now() - start);
    }
    UserDefaults::finishSaves();  // after the timed loop
    state.counters["texts"] = static_cast<double>(state.range(0));
    // The pass that waited longest in the run reported (the mean is the time per iteration).
    state.counters["worst_ms"] = std::chrono::duration<double, std::milli>(worst).count();
}
BENCHMARK(BM_DefaultsSettingInAMainLoopPass)->Apply(domainSizes);

// The same setting saved where it is written: serialising, writing and flushing the whole file.
void BM_DefaultsSettingSavedInPlace(benchmark::State& state) {
    LargeDomain domain(state.range(0));
    std::int64_t n = 0;
    for (auto _ : state) domain.defaults->setInteger("counter", ++n);
    state.counters["texts"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_DefaultsSettingSavedInPlace)->Apply(domainSizes);

}  // namespace

BENCHMARK_MAIN();

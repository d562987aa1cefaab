// A large preferences domain (range(0) texts of 40 bytes): what one setting costs the main thread
// when a pass of the main loop ends (the save goes to the saver thread, which copies the domain
// without the object's lock), the mean and the worst of 3,000 passes 0.3 ms apart, against a whole
// save made where it is asked for (what a pass's end cost the main thread when it wrote the file
// itself).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "BenchFolder.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/core/UserDefaults.h"

namespace {

using platform::UserDefaults;
using platform::Value;

// The texts in one dictionary under the key "list", or (flat) each under a key of its own.
struct LargeDomain {
    explicit LargeDomain(std::int64_t texts, bool flat = false) {
        ::setenv("VELMORA_ROOT", bench::runFolder().c_str(), 1);
        Value::Dictionary content;
        for (std::int64_t i = 0; i < texts; ++i)
            content.emplace("key" + std::to_string(i),
                            Value(std::string(40, static_cast<char>('a' + i % 26))));
        if (!flat) content = Value::Dictionary{{"list", Value(std::move(content))}};
        defaults = std::make_unique<UserDefaults>("com.velmora.bench");
        platform::makeDirectories(platform::hostPath("~/Library/Preferences"));
        platform::writePropertyList(defaults->filePath(), Value(std::move(content)),
                                    platform::PropertyListFormat::Binary);
        defaults->objectForKey("list");  // read before the timing starts
    }
    std::unique_ptr<UserDefaults> defaults;
};

void domainSizes(benchmark::internal::Benchmark* b) {
    b->Arg(25000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
}

// One setting written in a pass of the main loop, then read back: the main thread's share.
void BM_DefaultsSettingInAMainLoopPass(benchmark::State& state) {
    LargeDomain domain(state.range(0), state.range(1) != 0);
    auto loop = platform::RunLoop::main();
    std::int64_t n = 0;
    std::chrono::steady_clock::duration worst{};
    std::int64_t late = 0;
    for (auto _ : state) {
        // Passes 0.3 ms apart, as a program's main loop runs them, so that saves go on beside them.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        loop->perform([&] { domain.defaults->setInteger("counter", ++n); });
        loop->runOnce();
        benchmark::DoNotOptimize(domain.defaults->integerForKey("counter"));
        const auto took = std::chrono::steady_clock::now() - start;
        worst = std::max(worst, took);
        late += took > std::chrono::milliseconds(5);
    }
    UserDefaults::finishSaves();  // after the timed loop
    // The pass that waited longest in the run reported (the mean is the time per iteration).
    state.counters["worst_ms"] = std::chrono::duration<double, std::milli>(worst).count();
    // Passes over 5 ms: a loaded machine's scheduler stops a thread now and then, whatever it does
    // (the domain of 100 texts shows how often).
    state.counters["over_5ms"] = static_cast<double>(late);
}
BENCHMARK(BM_DefaultsSettingInAMainLoopPass)
    ->ArgsProduct({{100, 25000, 100000, 400000}, {0, 1}})
    ->ArgNames({"texts", "flat"})
    ->Iterations(3000)
    ->Unit(benchmark::kMillisecond);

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

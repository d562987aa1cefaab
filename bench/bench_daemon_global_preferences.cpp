// A global preferences domain of range(0) distinct texts of about 45 bytes (108,000: 7.5 MB), changed by
// another program before each read: what one read of the key-repeat setting costs the reading thread
// (the main loop at a key-down). `read` answers from what was last read and reads the domain again
// on a background thread (waited for outside the timing); `synchronized` parses it on the reading
// thread, as every read did before.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Actions/ZRPreferences.h"
#include "BenchFolder.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"

namespace {

using platform::UserDefaults;
using platform::Value;

void BM_GlobalDomainReadAfterAChange(benchmark::State& state) {
    ::setenv("VELMORA_ROOT", bench::runFolder().c_str(), 1);
    ZRPreferences::resetForTesting();
    Value::Dictionary content;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        content.emplace("key" + std::to_string(i), Value(std::to_string(i) + std::string(40, 'x')));
    UserDefaults other(UserDefaults::kGlobalDomain);  // as another program writes it
    platform::makeDirectories(platform::hostPath("~/Library/Preferences"));
    platform::writePropertyList(other.filePath(), Value(std::move(content)),
                                platform::PropertyListFormat::Binary);
    const bool synchronized = state.range(1) != 0;
    const auto read = [&] {
        return synchronized ? ZRPreferences::readSynchronized(ZRPreferences::kGlobalDomain, "KeyRepeat")
                            : ZRPreferences::read()(ZRPreferences::kGlobalDomain, "KeyRepeat");
    };
    read();  // the first read, before the timing
    state.counters["file MB"] = static_cast<double>(std::filesystem::file_size(other.filePath())) / 1e6;
    std::int64_t repeat = 1;
    for (auto _ : state) {
        state.PauseTiming();
        other.setInteger("KeyRepeat", ++repeat);
        ZRPreferences::finishRefreshes();
        state.ResumeTiming();
        benchmark::DoNotOptimize(read());
    }
    ZRPreferences::resetForTesting();  // after the refreshes under way
    state.SetLabel(synchronized ? "synchronized on the reading thread" : "read again in the background");
}
BENCHMARK(BM_GlobalDomainReadAfterAChange)
    ->ArgNames({"texts", "synchronized"})
    ->Args({108000, 0})
    ->Args({108000, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

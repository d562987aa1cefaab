// The JSON readers of outside input on many empty objects side by side, the shape whose cost once
// grew with its square: an agent line {"x":[{},...]}, a scenario {"timeline":[{},...]} and a
// portable "settings.json" {"junk":[{},...]}, each at 20,000, 80,000 and 320,000 objects. The files
// are written before the timing; the readers refuse at their bounds (the scenario past 10,000
// entries, the settings past 50,000 values), the agent line reads whole.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "BenchFolder.h"
#include "Mac/Daemon/Program/ScenarioParts.h"
#include "agent/Events.h"
#include "portable-installer/CommonSettings.h"

namespace {

std::string manyObjects(const char* member, std::size_t count) {
    std::string text = std::string("{\"") + member + "\":[";
    text.reserve(text.size() + 3 * count + 2);
    for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
    return text + "]}";
}

std::string fileOf(const char* name, const std::string& text) {
    const std::string path = bench::runFolder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
}

void BM_AgentLine(benchmark::State& state) {
    const std::string line = manyObjects("x", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(vaclient::parseJson(line));
}

void BM_Scenario(benchmark::State& state) {
    const std::string path = fileOf("scenario.json", manyObjects("timeline", static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        std::string error;
        if (scenario::readScenarioFile(path, error) || error.find("holds at most") == std::string::npos)
            std::abort();
    }
}

void BM_PortableSettings(benchmark::State& state) {
    const std::string path = fileOf("settings.json", manyObjects("junk", static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(CommonSettings::commonSettingsFromURL(path));
}

}  // namespace

BENCHMARK(BM_AgentLine)->Arg(20000)->Arg(80000)->Arg(320000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scenario)->Arg(20000)->Arg(80000)->Arg(320000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortableSettings)->Arg(20000)->Arg(80000)->Arg(320000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

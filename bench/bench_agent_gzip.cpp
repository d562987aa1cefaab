// The upload's gzip stream against the gzip tool at level 6, on the same 50 MB event file, in one
// run: throughput (bytes of the event file per second) and compressed size of each.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchFolder.h"
#include "agent/GzipStream.h"

namespace {

constexpr std::size_t kFileSize = 50u << 20;

// Event lines as the agent writes them: members in name order, ids, timestamps, varying names.
const std::string& eventFile() {
    static const std::string path = [] {
        std::string p = bench::runFolder() + "/vaevents.json";
        std::mt19937_64 rng(42);
        const char* names[] = {"next", "back", "pointer", "hold_next", "hold_back", "laser", "timer_start",
                               "battery", "connect", "disconnect", "settings", "vignette", "magnifier"};
        const char* cats[] = {"ui", "device", "presenter", "timer", "update"};
        auto hex = [&](int n) {
            std::string s;
            for (int i = 0; i < n; ++i) s += "0123456789abcdef"[rng() % 16];
            return s;
        };
        const std::string client = hex(8) + "-" + hex(4) + "-4" + hex(3) + "-8" + hex(3) + "-" + hex(12);
        std::string upload = hex(8) + "-" + hex(4) + "-4" + hex(3) + "-8" + hex(3) + "-" + hex(12);
        std::string out;
        out.reserve(kFileSize + 1024);
        long long usec = 0;
        while (out.size() < kFileSize) {
            usec += static_cast<long long>(rng() % 5000000);
            char ts[40];
            long long s = usec / 1000000;
            std::snprintf(ts, sizeof ts, "2026-12-%02lld %02lld:%02lld:%02lld.%06lld", 1 + (s / 86400) % 28,
                          (s / 3600) % 24, (s / 60) % 60, s % 60, usec % 1000000);
            out += R"({"app":"Velmora Presentation","build":"12","client":")" + client + R"(","evcat":")" +
                   cats[rng() % 5] + R"(","evdata":")" + std::to_string(rng() % 1000) + R"(","evdata2":")" +
                   std::to_string(rng() % 100) + R"(","evextra":"","evgroup":"","evname":")" + names[rng() % 13] +
                   R"(","evstatus":")" + (rng() % 2 ? "ok" : "") + R"(","extra":"null","major":"3","minor":"4",)" +
                   R"("timestamp":")" + ts + R"(","user":"Y6nw6nu5gFB5a2SehUgYRQAA","upload":")" + upload + "\"}\n";
            if (rng() % 5000 == 0) upload = hex(8) + "-" + hex(4) + "-4" + hex(3) + "-8" + hex(3) + "-" + hex(12);
        }
        out.resize(kFileSize);
        std::ofstream(p, std::ios::binary) << out;
        return p;
    }();
    return path;
}

void BM_UploadGzipStream(benchmark::State& state) {
    const std::string& path = eventFile();
    std::vector<char> buffer(65536);  // the size of the HTTP library's upload buffer
    std::size_t compressed = 0;
    for (auto _ : state) {
        vaclient::GzipStream stream(::open(path.c_str(), O_RDONLY));
        compressed = 0;
        for (;;) {
            std::size_t n = stream.read(buffer.data(), buffer.size());
            if (n == vaclient::GzipStream::kFailed) {
                state.SkipWithError("compression failed");
                return;
            }
            if (n == 0) break;
            compressed += n;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["compressed_bytes"] = static_cast<double>(compressed);
    state.counters["ratio_percent"] = 100.0 * static_cast<double>(compressed) / kFileSize;
}
BENCHMARK(BM_UploadGzipStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_GzipToolLevel6(benchmark::State& state) {
    const std::string& path = eventFile();
    const std::string out = path + ".gz";
    const std::string cmd = "gzip -6 -c '" + path + "' > '" + out + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("gzip failed");
            return;
        }
    }
    std::error_code ec;
    const auto compressed = std::filesystem::file_size(out, ec);
    std::filesystem::remove(out, ec);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["compressed_bytes"] = static_cast<double>(compressed);
    state.counters["ratio_percent"] = 100.0 * static_cast<double>(compressed) / kFileSize;
}
BENCHMARK(BM_GzipToolLevel6)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();

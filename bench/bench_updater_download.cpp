// The updater's download of one 200 MB package from a loopback server against the curl tool
// fetching the same file from the same server, in one run: bytes per second of each.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "Mac/VornMgrUpdater/Downloader.h"
#include "BenchFolder.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "platform/core/Process.h"
#include "support/LoopbackHttpServer.h"

namespace {

constexpr std::size_t kPackageSize = 200u << 20;

const std::string& packageFile() {
    static const std::string path = [] {
        std::string p = bench::runFolder() + "/package.zip";
        std::mt19937_64 rng(7);
        std::vector<std::uint64_t> block(1 << 17);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        for (std::size_t written = 0; written < kPackageSize; written += block.size() * 8) {
            for (auto& w : block) w = rng();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
        return p;
    }();
    return path;
}

LoopbackHttpServer& server() {
    static LoopbackHttpServer s;
    static const bool routed = [] {
        LoopbackHttpServer::Response r;
        r.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPackageSize) + "\r\n\r\n";
        r.bodyFile = packageFile();
        s.setRoutes({{"/velmora/pkg.zip", r}});
        demalu::Settings settings;
        settings.serverPort = s.port();
        settings.probeHost = "127.0.0.1";
        settings.probePort = s.port();
        demalu::setSettings(settings);
        return true;
    }();
    (void)routed;
    return s;
}

std::string target() { return bench::runFolder() + "/download.zip"; }

// Both sides start alike: no old file to truncate, no dirty pages of the last run being written.
void freshTarget(benchmark::State& state) {
    state.PauseTiming();
    std::filesystem::remove(target());
    ::sync();
    state.ResumeTiming();
}

void BM_UpdaterDownload(benchmark::State& state) {
    server();
    std::atomic<bool> abort{false};
    for (auto _ : state) {
        freshTarget(state);
        demalu::Downloader d("127.0.0.1", "velmora/pkg.zip", target(), abort);
        if (d.download() != demalu::kDownloadDone) state.SkipWithError("download failed");
    }
    if (std::filesystem::file_size(target()) != kPackageSize) state.SkipWithError("wrong size");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

void BM_CurlDownload(benchmark::State& state) {
    const std::string url = "http://127.0.0.1:" + std::to_string(server().port()) + "/velmora/pkg.zip";
    for (auto _ : state) {
        freshTarget(state);
        platform::Process curl("/usr/bin/curl", {"-s", "-o", target(), url});
        if (!curl.launch() || curl.waitUntilExit() != platform::ProcessTermination{}) state.SkipWithError("curl failed");
    }
    if (std::filesystem::file_size(target()) != kPackageSize) state.SkipWithError("wrong size");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageSize));
}

BENCHMARK(BM_UpdaterDownload)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_UpdaterDownload)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime()->Name("BM_UpdaterDownload/again");

}  // namespace

BENCHMARK_MAIN();

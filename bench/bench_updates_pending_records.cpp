// The application's passes over its pending-update records: restoring every interrupted or failed
// record ("UPDATE NOW") and moving every record to the skipped ones, at 1x, 4x and 16x records.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "BenchFolder.h"
#include "Updates/CSoftwareUpdaterMgr.h"
#include "Updates/PathUtils.h"

namespace {

using Velmora::VDeviceMgr::VUpdater::CSoftwareUpdaterMgr;

// The updates folder under the run's folder, holding a record file of `count` records of status 2.
std::string writeRecords(std::int64_t count) {
    static const bool rooted = [] { return ::setenv("VELMORA_ROOT", bench::runSubfolder("root").c_str(), 1) == 0; }();
    (void)rooted;
    const std::string folder = Velmora::VDeviceMgr::VUpdater::PathUtils::GetUpdatesFolder();
    (void)Velmora::VDeviceMgr::VUpdater::PathUtils::OpenUpdatesFolder(folder);  // made 0700 when missing
    std::ofstream out(folder + "/PendingUpdates.xml", std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<pending>\n";
    for (std::int64_t i = 0; i < count; ++i)
        out << "    <request name=\"package" << i << "\" version=\"1.61\" extension=\"dmg\" flavor=\"\" mp=\"\" "
            << "result=\"4\" rank=\"0\" status=\"2\" attempt=\"1\" path=\"/Updates\" force=\"0\" "
            << "packageIdentifier=\"\" />\n";
    out << "</pending>\n";
    return folder;
}

template <typename Pass>
void runPass(benchmark::State& state, Pass pass) {
    for (auto _ : state) {
        state.PauseTiming();
        writeRecords(state.range(0));
        auto mgr = std::make_unique<CSoftwareUpdaterMgr>("bench");
        mgr->pending().LoadRecords();  // the file is read before: only the pass is timed
        state.ResumeTiming();
        pass(*mgr);
        state.PauseTiming();
        mgr.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RestorePendingUpdates(benchmark::State& state) {
    runPass(state, [](CSoftwareUpdaterMgr& mgr) { mgr.RestorePendingUpdates(); });
}
BENCHMARK(BM_RestorePendingUpdates)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_SkipPendingPackages(benchmark::State& state) {
    runPass(state, [](CSoftwareUpdaterMgr& mgr) { benchmark::DoNotOptimize(mgr.SkipPendingPackages()); });
}
BENCHMARK(BM_SkipPendingPackages)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

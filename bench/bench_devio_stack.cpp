// Round trips and event delivery through the whole device-library stack (facade, manager, system
// HID bus, HID device reader thread, device object, features, run-loop queue, host main loop) with
// a zero-latency simulated remote, set against a bare two-thread request/reply on the same machine.
//
// Each latency benchmark takes its samples in pairs with a ping-pong round trip, both after the same
// pause (bench::PairedLatency), and reports both medians ("median_us", "bare_median_us") and their
// ratio ("x_bare"). Run the Release build:
//   build/release/bench/bench_devio_stack
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "CabledRemote.h"
#include "platform/core/RunLoop.h"

using namespace devio;
using bench::Clock;

namespace {

// The host side of one simulated remote on a cable, set up once for all stack benchmarks.
struct Stack : bench::CabledRemote, Subscriber<IDevice::Report> {
    std::atomic<unsigned long> notifications{0};

    ~Stack() override { unsubscribe_all(); }

    static Stack& get() {
        static Stack s;
        return s;
    }
    Stack() : CabledRemote(sim::RemoteKind::Corvex, 0xB0A1, "Corvex") { subscribe(device, Delivery::Queued); }
    void onReport(const std::vector<Byte>&, unsigned int, unsigned int, IDevice::ReportType type) override {
        if (type == IDevice::Notification) ++notifications;
    }
};

void BM_CommandRoundTrip(benchmark::State& state) {
    auto& s = Stack::get();
    const auto swid = static_cast<unsigned>(s.device->swid());
    // Root GetFeature of FeatureSet, never from the reply cache.
    const auto command = bytes({0x10, 0xFF, 0x00, swid, 0x00, 0x01, 0x00});
    std::vector<Byte> reply;
    bench::PairedLatency paired;
    for (auto _ : state) {
        paired.sample(state, [&] {
            const auto t0 = Clock::now();
            if (!s.device->sendSynchronousCommand(command, reply, Cached::No, {}))
                state.SkipWithError("command failed");
            return Clock::now() - t0;
        });
    }
    paired.report(state);
}

// One button notification from the remote to the host's handler on the main loop.
void BM_NotificationDelivery(benchmark::State& state) {
    auto& s = Stack::get();
    auto loop = platform::RunLoop::main();
    bench::PairedLatency paired;
    unsigned control = 0xD9;
    for (auto _ : state) {
        paired.sample(state, [&] {
            const auto before = s.notifications.load();
            const auto t0 = Clock::now();
            s.remote->notifyFeature(0x1B04, 0, bytes({0x00, control, 0, 0, 0, 0, 0, 0}));
            loop->runUntil([&] { return s.notifications.load() != before; }, std::chrono::seconds(5));
            return Clock::now() - t0;
        });
        control = control == 0xD9 ? 0 : 0xD9;
    }
    paired.report(state);
}

// Notifications raised as fast as the remote can send them, drained by the host's main loop.
void BM_EventThroughput(benchmark::State& state) {
    auto& s = Stack::get();
    auto loop = platform::RunLoop::main();
    const unsigned long batch = static_cast<unsigned long>(state.range(0));
    for (auto _ : state) {
        const auto target = s.notifications.load() + batch;
        const auto t0 = Clock::now();
        std::thread sender([&] {
            for (unsigned long i = 0; i < batch; ++i)
                s.remote->notifyFeature(0x1B04, 0, bytes({0x00, (i & 1) ? 0xD9u : 0u, 0, 0, 0, 0, 0, 0}));
        });
        loop->runUntil([&] { return s.notifications.load() >= target; }, std::chrono::seconds(60));
        sender.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations() * batch));
}

}  // namespace

BENCHMARK(BM_CommandRoundTrip)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_NotificationDelivery)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_EventThroughput)->UseManualTime()->Arg(20000)->Iterations(5);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Quiet teardown: release the device objects before the registry goes.
    devio::cdevio.shutdown();
    return 0;  // the exit handlers remove the run's folder
}

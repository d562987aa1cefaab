// The firmware transfer of a 64 KB image to a simulated remote's bootloader through the whole
// device-library stack (HID device, reader thread, command engine, run-loop queue, main loop), set
// against the bare device round trip (one command and its reply) measured in the same run. The
// transfer is one round trip per 16-byte block, asked for by the remote; every tenth block waits
// the 10 ms the transfer leaves the remote before it, which "per_block_us" takes out again.
// Run the Release build:
//   build/release/bench/bench_daemon_firmware_transfer
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "BenchTiming.h"
#include "CabledRemote.h"
#include "Devices/SecureDFUWrapper.h"
#include "Features/IFeature00c2DFUControl.h"
#include "platform/core/RunLoop.h"

using namespace devio;
using bench::Clock;

namespace {

constexpr std::size_t kImageBytes = 64 * 1024;

struct Stack : bench::CabledRemote {
    static Stack& get() {
        static Stack s;
        return s;
    }
    Stack() : CabledRemote(sim::RemoteKind::Lumenor, 0xB0A2, "Lumenor") {}
    // The remote restarted into its bootloader, its features read afresh.
    void intoBootloader() {
        if (remote->mode() != sim::PresenterRemote::Mode::Bootloader) {
            device->forget();
            if (auto control = device->feature<IFeature00c2DFUControl>()) control->startDFU(true, 0);
            const auto end = Clock::now() + std::chrono::seconds(5);
            while (remote->mode() != sim::PresenterRemote::Mode::Bootloader && Clock::now() < end)
                platform::RunLoop::main()->runFor(std::chrono::milliseconds(1));
        }
        device->forget();
        device->features();
    }
};

std::vector<std::uint8_t> image() {
    std::vector<std::uint8_t> bytes(kImageBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const std::size_t length = kImageBytes - 16;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    return bytes;
}

void BM_FirmwareTransfer64K(benchmark::State& state) {
    auto& s = Stack::get();
    const auto firmware = image();
    const std::size_t blocks = kImageBytes / 16 - 1;
    const std::size_t paced = (blocks + 9) / 10;
    std::vector<double> perBlock, roundTrips;
    for (auto _ : state) {
        s.intoBootloader();
        // The bare device round trip, in the bootloader the transfer talks to.
        const auto swid = static_cast<unsigned>(s.device->swid());
        const auto command = devio::bytes({0x10, 0xFF, 0x00, swid, 0x00, 0x01, 0x00});
        std::vector<Byte> reply;
        for (int i = 0; i < 200; ++i) {
            const auto t0 = Clock::now();
            s.device->sendSynchronousCommand(command, reply, Cached::No, {});
            roundTrips.push_back(bench::us(Clock::now() - t0));
        }
        std::atomic<int> end{0};
        auto transfer = std::make_shared<SecureDFUWrapper>();
        const auto t0 = Clock::now();
        transfer->StartDFU(s.device, firmware, [&](DFUStates st, std::uint64_t) {
            if (st != kDFUStateProgress) end = st;
        });
        while (!end) platform::RunLoop::main()->runOnce(std::chrono::milliseconds(20));
        const auto took = Clock::now() - t0;
        if (end != kDFUStateDone) state.SkipWithError("the transfer failed");
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        const double pauses = static_cast<double>(paced) * 10000.0;
        perBlock.push_back((bench::us(took) - pauses) / static_cast<double>(blocks));
        // The restart the transfer asked for has happened; the next round starts afresh.
        platform::RunLoop::main()->runFor(std::chrono::milliseconds(1600));
    }
    const double block = bench::median(perBlock), trip = bench::median(roundTrips);
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["per_block_us"] = block;
    state.counters["round_trip_us"] = trip;
    state.counters["blocks_per_s"] = 1e6 / block;
    state.counters["round_trips_per_s"] = 1e6 / trip;
    state.counters["x_round_trip"] = block / trip;
}

}  // namespace

BENCHMARK(BM_FirmwareTransfer64K)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    devio::cdevio.shutdown();
    return 0;  // the exit handlers remove the run's folder
}

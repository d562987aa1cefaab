// One "next" press of a Lumenor behind its receiver, from its input report entering the simulated
// HID device to the key-down in the desktop event log, through the whole application as the
// program runs it (device library, device object, key bridge, daemon notification, key posting),
// set against a bare two-thread request/reply measured in the same run.
//
// Reports "median_us" for each and, for the press, "x_bare" (its median over the ping-pong's).
// Run the Release build: build/release/bench/bench_daemon_press
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "Actions/ZRClickActions.h"
#include "Actions/ZRSystemActions.h"
#include "App/AZApplicationDelegate.h"
#include "App/AZDefaultApplicationServices.h"
#include "BenchTiming.h"
#include "CDevio.h"
#include "Devices/ZR1000FeatureImplementation.h"
#include "Devices/ZR1B04FeatureImplementation.h"
#include "Devices/ZR1B04_PresenterImplementation.h"
#include "Devices/ZRFeatureBridges.h"
#include "PFDaemonHooks.h"
#include "PFPresenterFeatureController.h"
#include "PZPresenterActions.h"
#include "Presentation/PFPresentationMonitor.h"
#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteProducts.h"
#include "simulator/Remotes.h"

namespace desktop = platform::desktop;
using bench::Clock;
using bench::median;
using bench::us;

namespace {

// Keeps the feature bridges' self-registering units in the link, as the program does (the action
// units are kept by their headers).
[[maybe_unused]] const std::type_info* const kLinkedBridges[] = {
    &typeid(ZR0003FeatureImplementation), &typeid(ZR1000FeatureImplementation),
    &typeid(ZR1B04FeatureImplementation), &typeid(ZR1B04_PresenterImplementation)};

constexpr unsigned kNext = 0xD9;
double g_bareMedianUs = 0;

void BM_BarePingPong(benchmark::State& state) { g_bareMedianUs = bench::barePingPong(state); }

// The application brought up as the program brings it up, with one Lumenor behind its receiver
// plugged in and connected (its "next" diverted to the host), on a slide show in front.
struct Application {
    std::unique_ptr<AZDefaultApplicationServices> services;
    std::unique_ptr<AZApplicationDelegate> delegate;
    std::shared_ptr<sim::PresenterRemote> remote;
    std::shared_ptr<sim::ReceiverModel> receiver;
    std::shared_ptr<sim::HidAttachment> attachment;
    bool ready = false;

    static Application& get() {
        static Application a;
        return a;
    }
    Application() {
        static std::string root = std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX";
        if (::mkdtemp(root.data())) ::setenv("VELMORA_ROOT", root.c_str(), 1);
        if (platform::Bundle::main().bundlePath().empty())
            if (auto bundle = platform::Bundle::locateApplication("Velmora Presentation"))
                platform::Bundle::setMain(bundle);
        AZApplicationDelegate::initialize();
        desktop::RunningApplication slides;
        slides.bundleIdentifier = "com.velmora.bench.slides";
        slides.localizedName = "Slides";
        desktop::Workspace::shared().launchApplication(slides);
        desktop::Workspace::shared().setFrontmostApplication(slides.bundleIdentifier);

        PFInstallDaemonHooks();
        PFPresenterFeatureController::instance();
        services = std::make_unique<AZDefaultApplicationServices>([] { PFPresentationMonitor::instance().startMonitoring(); });
        delegate = std::make_unique<AZApplicationDelegate>(
            *services, platform::DistributedNotificationCenter::defaultCenter(), std::vector<std::string>{"bench"});
        delegate->applicationDidFinishLaunching();

        remote = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
        receiver = std::make_shared<sim::ReceiverModel>(sim::products::kLumenorReceiverPid);
        remote->setBattery(85, 0, false);
        receiver->pair(remote, 0, true);
        sim::HidAttachment::Options o;
        o.productId = receiver->productId();
        o.product = "USB Receiver";
        o.transport = "USB";
        o.serialNumber = "RX-1";
        o.registryPath = "IOService:/XHC1@14/USB Receiver@14100001/IOUSBHostInterface@2/Rx";
        // The press's report enters the HID device on the pressing thread: the host side alone.
        o.spontaneousFromCaller = true;
        attachment = sim::HidAttachment::plug(receiver, o);
        ready = platform::RunLoop::main()->runUntil(
            [&] { return remote->keys().reporting(kNext).flags == 0x03; }, std::chrono::seconds(30));
        // Let the set-up's tail (battery reads, records) settle before measuring.
        platform::RunLoop::main()->runFor(std::chrono::seconds(1));
    }
    static bool logged(std::uint32_t type) {
        for (const auto& e : desktop::eventLog())
            if (e.family == desktop::LogFamily::KeyboardEvent && e.event.type == type) return true;
        return false;
    }
};

void BM_NextPressToKeyDown(benchmark::State& state) {
    auto& app = Application::get();
    if (!app.ready) {
        state.SkipWithError("the remote did not connect");
        return;
    }
    auto loop = platform::RunLoop::main();
    std::vector<double> samples;
    for (auto _ : state) {
        desktop::clearEventLog();
        const auto t0 = platform::clock().now();
        app.remote->press(kNext);
        if (!loop->runUntil([] { return Application::logged(desktop::EventType::KeyDown); }, std::chrono::seconds(5))) {
            state.SkipWithError("no key down");
            break;
        }
        Clock::duration t{};
        for (const auto& e : desktop::eventLog())
            if (e.family == desktop::LogFamily::KeyboardEvent && e.event.type == desktop::EventType::KeyDown) {
                t = e.time - t0;
                break;
            }
        samples.push_back(us(t));
        state.SetIterationTime(std::chrono::duration<double>(t).count());
        // Outside the measurement: the release and the key-up that follows the key-down.
        state.PauseTiming();
        app.remote->release(kNext);
        loop->runUntil([] { return Application::logged(desktop::EventType::KeyUp); }, std::chrono::seconds(5));
        loop->runFor(std::chrono::milliseconds(2));
        state.ResumeTiming();
    }
    const double m = median(samples);
    state.counters["median_us"] = m;
    if (g_bareMedianUs > 0) state.counters["x_bare"] = m / g_bareMedianUs;
}

}  // namespace

BENCHMARK(BM_BarePingPong)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_NextPressToKeyDown)->UseManualTime()->Iterations(500);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Shut down in order (devices, then the library) so the exit handlers find nothing left.
    auto& app = Application::get();
    app.services->shutdownDevices();
    devio::cdevio.shutdown();
    std::_Exit(0);
}

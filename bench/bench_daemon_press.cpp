// One "next" press of a Lumenor behind its receiver, from its input report entering the simulated
// HID device to the key-down in the desktop event log, through the whole application as the
// program runs it (device library, device object, key bridge, daemon notification, key posting),
// set against a bare two-thread request/reply.
//
// The press crosses threads twice: the pressing thread hands the report to the HID device's reader
// thread (a run-loop source signal), and the reader thread, after the device library has taken it
// through the receiver, its paired device and the special-keys feature, queues the feature's event
// for the main run loop (a block performed there). Here the pressing thread is the main thread, so
// the press holds one round trip between two threads, as one ping-pong does, and both hand-offs
// are condition-variable wake-ups like the ping-pong's. Each iteration takes one ping-pong round
// trip and then one press, after the same pause (bench::PairedLatency), so machine load and idle
// threads weigh on both alike. The clock
// starts where the report enters the HID device, after the simulated remote and receiver built it.
// The press posts the daemon's device notification on the session bus before its key, as the
// program does; on a private bus of the benchmark's own, which nothing else hears.
//
// Reports "median_us" (the press), "bare_median_us" (the ping-pong) and "x_bare" (their ratio).
// Run the Release build: build/release/bench/bench_daemon_press
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <unistd.h>

#include "Actions/ZRClickActions.h"
#include "Analytics/PZAnalytics.h"
#include "Analytics/PZAnalyticsController.h"
#include "Actions/ZRSystemActions.h"
#include "App/AZApplicationDelegate.h"
#include "App/AZDefaultApplicationServices.h"
#include "BenchTiming.h"
#include "CDevio.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/ZR1000FeatureImplementation.h"
#include "Devices/ZR1B04FeatureImplementation.h"
#include "Devices/ZR1B04_PresenterImplementation.h"
#include "Devices/ZRFeatureBridges.h"
#include "PFDaemonHooks.h"
#include "PFPresenterFeatureController.h"
#include "PZPresenterActions.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Presentation/PFPresentationMonitor.h"
#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteProducts.h"
#include "simulator/Remotes.h"
#include "support/DeviceLockSets.h"
#include "support/PrivateSessionBus.h"

namespace desktop = platform::desktop;
using bench::Clock;

namespace {

// Keeps the feature bridges' self-registering units in the link, as the program does (the action
// units are kept by their headers).
[[maybe_unused]] const std::type_info* const kLinkedBridges[] = {
    &typeid(ZR0003FeatureImplementation), &typeid(ZR1000FeatureImplementation),
    &typeid(ZR1B04FeatureImplementation), &typeid(ZR1B04_PresenterImplementation)};

constexpr unsigned kNext = 0xD9;

// When the last report the remote sent on its own entered the HID device (0: none since reset).
std::atomic<Clock::rep> g_reportIn{0};

// The application brought up as the program brings it up, with one Lumenor behind its receiver
// plugged in and connected (its "next" diverted to the host), on a slide show in front.
struct Application {
    std::string root;  // the folder the system's paths map under, removed at the end
    std::optional<PrivateSessionBus> bus;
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
        root = std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX";
        if (::mkdtemp(root.data()))
            ::setenv("VELMORA_ROOT", root.c_str(), 1);
        else
            root.clear();
        bus.emplace();
        if (platform::Bundle::main().bundlePath().empty())
            if (auto bundle = platform::Bundle::locateApplication("Velmora Presentation"))
                platform::Bundle::setMain(bundle);
        AZApplicationDelegate::initialize();
        // VELMORA_BENCH_CONSENT=1: usage analytics allowed, the agent beside this program's folder
        // started, and a presentation under way, so each press is also counted for analytics.
        const bool consent = std::getenv("VELMORA_BENCH_CONSENT") != nullptr;
        if (consent) {
            char exe[4096];
            const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
            std::string folder = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
            folder = folder.substr(0, folder.rfind('/'));
            PZAnalytics::setAgentPathForTesting(folder + "/../vaclient");
        }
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
        if (consent) {
            // Given after the first run's set-up, as the settings window's switch gives it.
            PZAnalyticsController::sharedAnalytics().onUserOptedIn(true);
            PZAnalyticsController::sharedAnalytics().onAppStarted();
        }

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
        o.route = [](const sim::Frame&, sim::HidAttachment::Origin origin) {
            if (origin == sim::HidAttachment::Origin::Spontaneous) {
                Clock::rep none = 0;
                g_reportIn.compare_exchange_strong(none, platform::clock().now().time_since_epoch().count());
            }
            return false;  // on to the HID device as an input report
        };
        attachment = sim::HidAttachment::plug(receiver, o);
        ready = platform::RunLoop::main()->runUntil(
            [&] { return remote->keys().reporting(kNext).flags == 0x03; }, std::chrono::seconds(30));
        if (consent) platform::NotificationCenter::defaultCenter().post(kPresentationModeStartedNotification);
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
    bench::PairedLatency paired;
    for (auto _ : state) {
        const char* failure = nullptr;
        paired.sample(state, [&] {
            desktop::clearEventLog();
            g_reportIn = 0;
            app.remote->press(kNext);
            const Clock::time_point t0{Clock::duration(g_reportIn.load())};
            if (t0 == Clock::time_point{}) {
                failure = "the press sent no report";
                return Clock::duration{};
            }
            if (!loop->runUntil([] { return Application::logged(desktop::EventType::KeyDown); },
                                std::chrono::seconds(5))) {
                failure = "no key down";
                return Clock::duration{};
            }
            for (const auto& e : desktop::eventLog())
                if (e.family == desktop::LogFamily::KeyboardEvent && e.event.type == desktop::EventType::KeyDown)
                    return e.time - t0;
            return Clock::duration{};
        });
        if (failure) {
            state.SkipWithError(failure);
            break;
        }
        // Outside the measurement: the release and the key-up that follows the key-down.
        app.remote->release(kNext);
        loop->runUntil([] { return Application::logged(desktop::EventType::KeyUp); }, std::chrono::seconds(5));
    }
    paired.report(state);
}

}  // namespace

BENCHMARK(BM_NextPressToKeyDown)->UseManualTime()->Iterations(500);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Shut down in order (devices, then the library) so the exit handlers find nothing left.
    auto& app = Application::get();
    app.services->shutdownDevices();
    devio::cdevio.shutdown();
    platform::setLogLevel(platform::LogLevel::Error);  // the centre hears its bus go
    app.bus.reset();                                    // and the daemon ends with it
    std::error_code ignored;
    if (!app.root.empty()) {
        removeRecordedDeviceLockSets(app.root);
        std::filesystem::remove_all(app.root, ignored);
    }
    std::_Exit(0);
}

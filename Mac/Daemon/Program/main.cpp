// The main application: brings the device layer up on the desktop, runs until terminated and shuts
// down in order (devices, then the device library).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Actions/ZRClickActions.h"
#include "Actions/ZRGestureSync2.h"
#include "Actions/ZRSystemActions.h"
#include "App/AZApplicationDelegate.h"
#include "App/AZDefaultApplicationServices.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "Devices/ZR1B04EffectsHooks.h"
#include "PFDaemonHooks.h"
#include "PFFeatureViewGL.h"
#include "PFPresenterFeatureController.h"
#include "PZPresenterActions.h"
#include "Presentation/PFPresentationMonitor.h"
#include "Program/LinkedBridges.h"
#include "Program/Scenario.h"
#include "UI/PZTimerWindowController.h"
#include "platform/core/Application.h"
#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/TerminationSignals.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/VirtualTime.h"
#include "platform/gl/GLLibrary.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ui/X11Presenter.h"

namespace {

void reportUncaughtException() {
    if (auto error = std::current_exception()) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmora-presentation: uncaught exception: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "velmora-presentation: uncaught exception\n");
        }
    }
    std::abort();
}

// Starts the scenario's hardware once the application is up, so the device layer sees it arrive.
class ProgramDelegate : public platform::ApplicationDelegate {
  public:
    ProgramDelegate(AZApplicationDelegate& app, Scenario* scenario) : app_(app), scenario_(scenario) {}
    void applicationDidFinishLaunching() override {
        app_.applicationDidFinishLaunching();
        tellLeftToRunningCopy();
        if (scenario_ && !app_.quitRequested()) scenario_->start();
    }
    TerminateReply applicationShouldTerminate() override { return app_.applicationShouldTerminate(); }
    void applicationWillTerminate() override {
        // The reason comes before the shut-down's lines: the quit may end the program within the launch.
        tellLeftToRunningCopy();
        // Before the devices go: the record reads what the remotes received.
        if (scenario_) scenario_->end(toldLeftToRunningCopy_);
        app_.applicationWillTerminate();
        if (scenario_) std::printf("Shut down: devices, then the device library\n");
    }
    bool applicationShouldHandleReopen(bool visible) override { return app_.applicationShouldHandleReopen(visible); }

  private:
    void tellLeftToRunningCopy() {
        if (!scenario_ || !app_.leftToRunningCopy() || std::exchange(toldLeftToRunningCopy_, true)) return;
        if (app_.runningCopyAsked())
            std::printf(
                "Another copy of the program runs on this root: it was asked to reopen, and this one "
                "ends without the scenario\n");
        else
            std::printf(
                "Another copy of the program runs on this root, out of reach of this session bus: it could "
                "not be asked to reopen, and this one ends without the scenario\n");
        std::fflush(stdout);
    }
    AZApplicationDelegate& app_;
    Scenario* scenario_;
    bool toldLeftToRunningCopy_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // The effects' renderer takes its thread count from the environment when it loads, later and on
    // another thread: the environment is written here, before any thread runs (a write while another
    // thread reads it is not safe).
    platform::gl::Library::chooseRendererThreads();
    // SIGTERM, Ctrl-C and a closed terminal end the program in order from here on (see
    // TerminationSignals.h). A story whose reader went away (`| head`) only fails its writes: the
    // program still ends in order.
    platform::routeTerminationSignals();
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(reportUncaughtException);
    if (platform::Bundle::main().bundlePath().empty())
        if (auto bundle = platform::Bundle::locateApplication("Velmora Presentation")) platform::Bundle::setMain(bundle);
    // A run on virtual time (tests): the scenario's waits and the device layer's timers pass at once
    // whenever the main loop is idle, so a scenario of seconds ends in a fraction of one. Not for a
    // scenario with an update server: the real updater tool works on real time, and virtual time
    // would run the application's time-outs and the scenario's end past it.
    const char* scenarioPath = std::getenv("VELMORA_SCENARIO");
    if (const char* virtualTime = std::getenv("VELMORA_VIRTUAL_TIME"); virtualTime && *virtualTime) {
        if (scenarioPath && *scenarioPath && Scenario::servesUpdates(scenarioPath)) {
            platform::log(platform::LogLevel::Info, "the scenario serves updates to the updater tool: real time");
        } else {
            platform::setClock(std::make_shared<platform::VirtualClock>());
            platform::setMainLoopAdvancesVirtualTimeWhenIdle(std::chrono::milliseconds(10));
        }
    }
    // The settings that the start-up writes before the main loop runs go to disk in one write.
    std::optional<platform::UserDefaults::WriteBatch> startupWrites(std::in_place);
    AZApplicationDelegate::initialize();

    std::unique_ptr<Scenario> scenario;
    if (const char* path = std::getenv("VELMORA_SCENARIO"); path && *path) {
        std::string error;
        scenario = Scenario::load(path, error);
        if (!scenario) {
            std::fprintf(stderr, "velmora-presentation: %s\n", error.c_str());
            return 2;
        }
    }

    // Reading the list keeps the bridges' units in the program; a bridge it names that did not
    // register is a build fault worth a line.
    for (const auto& bridge : kLinkedBridges)
        if (!ZRFeatureImplementationFactory::sharedInstance().classForFeature(bridge.featureId))
            platform::logf(platform::LogLevel::Error, "feature bridge %s (0x%04X) is not registered",
                           bridge.type->name(), static_cast<unsigned>(bridge.featureId));
    // Windows go on the X server when DISPLAY names one that answers; off-screen otherwise.
    platform::ui::startPresenterFromEnvironment();
    PFInstallDaemonHooks();
    // The first effect's drawables are made on a thread when the first presenter remote arrives; with
    // such a remote known from before, from now on.
    ZR1B04EffectsHooks::prepareEffects() = PFPrepareEffectDrawables;
    ZR1B04EffectsHooks::warmEffects() = PFPrepareEffectDrawables;
    ZR1B04EffectsHooks::warmEffectsForKnownRemotes();
    PFPresenterFeatureController::instance();
    AZDefaultApplicationServices services([] { PFPresentationMonitor::instance().startMonitoring(); });
    AZApplicationDelegate delegate(services, platform::DistributedNotificationCenter::defaultCenter(),
                                   std::vector<std::string>(argv, argv + argc));
    auto& app = platform::Application::shared();
    ProgramDelegate program(delegate, scenario.get());
    app.setDelegate(&program);
    startupWrites.reset();
    // A swipe-navigation preference an earlier run left changed is put back now, not only when the
    // first scroll gesture of this run is made; on the guard's thread, as all its reads and writes.
    ZRGestureSync2::instance().post([](ZRGestureSync2& guard) { guard.restoreEarlierRun(); });
    app.run();
    app.setDelegate(nullptr);
    // The swipe-navigation preference is put back before the exit handlers end what it is written
    // with; a scroll gesture ended from here on puts it back at once.
    ZRGestureSync2::instance().endPosting();
    PFStopPreparingEffectDrawables();
    // A slide key posted down in the main loop's last 20 ms still goes up.
    PZReleaseSlideKey();
    // The effects' windows and the presentation monitor's application contexts belong to the desktop
    // and the workspace, which the exit handlers may end first: both go now, while those are there.
    PFPresenterFeatureController::shutDown();
    PZTimerWindowController::shutDown();
    PFPresentationMonitor::shutDown();
    // A frame still being drawn off the main loop is done before the exit handlers end what it uses.
    PFFinishEffectWork();
    // A fade still running (an effect shown or ending when the program was told to quit) keeps its
    // window controller, window and GL view in a main-loop timer: they go now, while the window
    // registry and the GL library are there, and not when the exit handlers end the main loop.
    platform::RunLoop::main()->discardPending();
    // The X connection and its reader thread end here, not in the exit handlers after the main loop.
    platform::ui::setPresenter(nullptr);
    // Everything was shut down in order above (device objects, then the library), so the exit
    // handlers find nothing of the device layer left to tear down.
    return 0;
}

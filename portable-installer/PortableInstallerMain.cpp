// VornPresentation Lite Installer: puts the portable edition and the presenter's settings on a USB
// drive. "--export" carries the presenter's settings, "--update" replaces a running portable copy.
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "installer/ProgramShell.h"
#include "installer/TestClicks.h"
#include "platform/core/Application.h"
#include "platform/core/Bundle.h"
#include "platform/core/Log.h"
#include "platform/core/SystemInfo.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/X11Presenter.h"
#include "platform/volumes/Volumes.h"
#include "portable-installer/InstallingPageController.h"
#include "portable-installer/PortableWindow.h"

namespace {

#ifdef VELMORA_TEST_SWITCHES
// Whole-program tests plug drives in through the simulated disk service (VELMORA_SIMULATED_DRIVES:
// "name:kind:folder[:bytes]" separated by ";"). Test builds only: a release lists the real drives.
void plugSimulatedDrives() {
    const char* text = std::getenv("VELMORA_SIMULATED_DRIVES");
    if (!text) return;
    namespace volumes = platform::volumes;
    volumes::simulated::enable();
    std::stringstream all(text);
    std::string one;
    int n = 0;
    while (std::getline(all, one, ';')) {
        std::vector<std::string> parts;
        std::stringstream fields(one);
        for (std::string f; std::getline(fields, f, ':');) parts.push_back(f);
        if (parts.size() < 3) continue;
        volumes::DiskDescription d{"/simulated/usb" + std::to_string(++n), parts[0], parts[1], parts[2], "USB", true};
        if (parts.size() > 3) volumes::simulated::setCapacity(parts[2], std::atoll(parts[3].c_str()));
        volumes::simulated::arrive(d);
    }
}

// Whole-program tests hold the copy to the drive after its first entry (VELMORA_HOLD_COPY set): the
// log tells so, and the copy goes on only once it is asked to stop. Test builds only.
void holdTheCopyWhenAsked() {
    const char* hold = std::getenv("VELMORA_HOLD_COPY");
    if (!hold || !*hold) return;
    struct Hold {
        std::mutex mutex;
        std::condition_variable released;
        bool held = false, stopped = false;
    };
    static Hold state;
    CopyBundle::setEntryHookForTesting([](const std::string& copied) {
        std::unique_lock lock(state.mutex);
        if (state.held) return;
        state.held = true;
        platform::logf(platform::LogLevel::Info, "the copy to the drive is held after %s", copied.c_str());
        state.released.wait(lock, [] { return state.stopped; });
    });
    CopyBundle::setStopHookForTesting([] {
        std::lock_guard lock(state.mutex);
        state.stopped = true;
        state.released.notify_all();
    });
}
#else
void plugSimulatedDrives() {}
void holdTheCopyWhenAsked() {}
#endif

class PortableAppDelegate : public platform::ApplicationDelegate {
  public:
    explicit PortableAppDelegate(PortableWindowController& controller) : controller_(controller) {}
    void applicationDidFinishLaunching() override { controller_.showWindow(); }
    // Asked to end (a termination signal or a quit), the run leaves nothing in the temporary folder.
    void applicationWillTerminate() override { controller_.abandonRun(); }

  private:
    PortableWindowController& controller_;
};

}  // namespace

int main(int argc, char** argv) {
    startInstallerProgram("VornPresentation Lite Installer");
    plugSimulatedDrives();
    holdTheCopyWhenAsked();
    ParametersContainer::instance().startWith(std::vector<std::string>(argv + 1, argv + argc), platform::localeIdentifier());
    platform::ui::startPresenterFromEnvironment();

    PortableWindowController::Environment environment;
    environment.serverHost = "http://" + demalu::settings().serverHost;
    if (auto v = platform::operatingSystemVersion())
        environment.systemVersion =
            std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
    environment.publicKeyPath = platform::Bundle::main().pathForResource("Velmora Updater Public Key", "pem");
    std::error_code noTemporary;
    environment.temporaryFolder = std::filesystem::temp_directory_path(noTemporary).string();
    if (environment.temporaryFolder.empty()) environment.temporaryFolder = "/tmp";
    InstallingPageController::removeLeftoverWorkFolders(environment.temporaryFolder);
    platform::UserDefaults presenter("com.velmora.presenter");
    environment.presenterSettings = &presenter;
    environment.terminate = [] { platform::Application::shared().terminate(); };
    PortableWindowController controller(environment);
    PortableAppDelegate delegate(controller);
    runInstallerProgram(delegate, testClicks());
    return 0;
}

#include "installer/ProgramShell.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "installer/ScriptedClicks.h"
#include "platform/core/Application.h"
#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/core/VirtualTime.h"
#include "platform/ui/Presenter.h"

void startInstallerProgram(const std::string& applicationName) {
    // A termination signal (SIGTERM, or Ctrl-C) ends the program in order, through its delegate, instead
    // of cutting it off in the middle of a copy; one that comes before its window shows is kept.
    platform::Application::routeTerminationSignal();
    if (platform::Bundle::main().bundlePath().empty())
        if (auto bundle = platform::Bundle::locateApplication(applicationName)) platform::Bundle::setMain(bundle);
    if (const char* virtualTime = std::getenv("VELMORA_VIRTUAL_TIME"); virtualTime && *virtualTime) {
        platform::setClock(std::make_shared<platform::VirtualClock>());
        platform::setMainLoopAdvancesVirtualTimeWhenIdle(std::chrono::milliseconds(10));
    }
}

void runInstallerProgram(platform::ApplicationDelegate& delegate, std::vector<std::string> clicks) {
    auto& app = platform::Application::shared();
    app.setDelegate(&delegate);
    startScriptedClicks(std::move(clicks));
    app.run();
    app.setDelegate(nullptr);
    platform::RunLoop::main()->discardPending();
    platform::ui::setPresenter(nullptr);
}

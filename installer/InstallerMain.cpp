// VornPresentation Installer: checks the system and the installed version, then runs the main
// installer with administrator rights and tells the outcome.
#include <cstdlib>

#include "installer/InstallerApplicationDelegate.h"
#include "installer/InstallerRefusalWindow.h"
#include "installer/ScriptedClicks.h"
#include "platform/core/Application.h"
#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/RaisedRights.h"
#include "platform/core/RunLoop.h"
#include "platform/core/VirtualTime.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/X11Presenter.h"

int main() {
    if (platform::Bundle::main().bundlePath().empty())
        if (auto bundle = platform::Bundle::locateApplication("VornPresentation Installer"))
            platform::Bundle::setMain(bundle);
    // A run on virtual time (tests): waits pass at once whenever the main loop is idle.
    if (const char* virtualTime = std::getenv("VELMORA_VIRTUAL_TIME"); virtualTime && *virtualTime) {
        platform::setClock(std::make_shared<platform::VirtualClock>());
        platform::setMainLoopAdvancesVirtualTimeWhenIdle(std::chrono::milliseconds(10));
    }
    // Whole-program tests stand for a user who dismisses the administrator prompt.
    if (const char* refuse = std::getenv("VELMORA_REFUSE_RAISED_RIGHTS"); refuse && *refuse)
        platform::RaisedRights::setSharedForTesting(
            std::make_shared<platform::RecordingRaisedRights>(platform::RecordingRaisedRights::Answer::Refuse));
    // Arguments (the updater passes "--update" and its manifest's) are not read.
    platform::clock().sleepFor(std::chrono::seconds(1));
    platform::ui::startPresenterFromEnvironment();
    InstallerApplicationDelegate delegate(std::make_shared<InstallerRefusalWindow>());
    auto& app = platform::Application::shared();
    app.setDelegate(&delegate);
    startScriptedClicks(scriptedClicksFromEnvironment());
    app.run();
    app.setDelegate(nullptr);
    platform::RunLoop::main()->discardPending();
    platform::ui::setPresenter(nullptr);
    return 0;
}

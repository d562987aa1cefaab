// VornPresentation Installer: checks the system and the installed version, then runs the main
// installer with administrator rights and tells the outcome.
#include <cstdlib>

#include "installer/InstallerApplicationDelegate.h"
#include "installer/InstallerRefusalWindow.h"
#include "installer/ProgramShell.h"
#include "installer/TestClicks.h"
#include "platform/core/Clock.h"
#include "platform/core/RaisedRights.h"
#include "platform/ui/X11Presenter.h"

int main() {
    startInstallerProgram("VornPresentation Installer");
#ifdef VELMORA_TEST_SWITCHES
    // Whole-program tests stand for a user who dismisses the administrator prompt (test builds only).
    if (const char* refuse = std::getenv("VELMORA_REFUSE_RAISED_RIGHTS"); refuse && *refuse)
        platform::RaisedRights::setSharedForTesting(
            std::make_shared<platform::RecordingRaisedRights>(platform::RecordingRaisedRights::Answer::Refuse));
#endif
    // Arguments (the updater passes "--update" and its manifest's) are not read.
    platform::clock().sleepFor(std::chrono::seconds(1));
    platform::ui::startPresenterFromEnvironment();
    InstallerApplicationDelegate delegate(std::make_shared<InstallerRefusalWindow>());
    runInstallerProgram(delegate, testClicks());
    return 0;
}

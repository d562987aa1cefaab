// VornPresentation Main Installer: started by the launcher with raised rights and two arguments,
// the locale identifier and the user name.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "installer/VLWindowController.h"
#include "installer/ProgramShell.h"
#include "installer/TestClicks.h"
#include "platform/core/Application.h"
#include "platform/core/Bundle.h"
#include "platform/core/RaisedRights.h"
#include "platform/core/Log.h"
#include "platform/core/SystemInfo.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/X11Presenter.h"

namespace {

// The installer's own texts follow the language of the given locale ("ja_JP" → "ja",
// "zh-Hant_TW" → "zh-Hant"). It is kept in memory: run as root, the installer stores nothing in a
// preferences folder of the user's.
void useLanguageOf(const std::string& identifier) {
    const std::string id = identifier.substr(0, identifier.find_first_of("_.@"));
    if (id.empty() || id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") != std::string::npos) {
        platform::logf(platform::LogLevel::Warning,
                       "### Installer could not create locale for identifier: %s. Will proceed with English language.",
                       identifier.c_str());
        return;
    }
    platform::Bundle::setPreferredLanguage(id);
}

}  // namespace

int main(int argc, char** argv) {
    startInstallerProgram("VornPresentation Main Installer");
    platform::UserDefaults::setStandardDomain("com.velmora.presenter.maininstaller");
    // Without its arguments (started by hand) the installer installs for the user running it.
    const std::string locale = argc > 1 ? argv[1] : "en";
    // Whom to install for is the caller's identity; a name that is not the caller's, unknown or not
    // one plain file name ends the run before anything is touched.
    const VLInstallingUser user = VLInstallingUserFor(argc > 2 ? std::optional<std::string>(argv[2]) : std::nullopt,
                                                      ::getuid(), std::getenv("PKEXEC_UID"));
    if (!user.account) {
        platform::logf(platform::LogLevel::Error, "Installer refuses to run: %s", user.refusal.c_str());
        std::fprintf(stderr, "VornPresentation Main Installer: %s; nothing was installed.\n", user.refusal.c_str());
        return kVLInstallFailedStatus;
    }
    useLanguageOf(locale);
#ifdef VELMORA_TEST_SWITCHES
    // Whole-program tests stand for a user who stops the children that act for it (test builds only).
    if (const char* stop = std::getenv("VELMORA_USER_CHILDREN_STOP"); stop && *stop)
        platform::raised::setUserChildrenStopForTesting(true);
#endif
    const bool onX = platform::ui::startPresenterFromEnvironment() == "x11";
    AppDelegate delegate(locale, user.account->name);
    delegate.setDesktopEntries(onX);
    runInstallerProgram(delegate, testClicks());
    const int status = delegate.winCtlr() ? delegate.winCtlr()->exitStatus() : 0;
    // Ended at once while the copy was being abandoned: the worker is not waited for.
    if (delegate.winCtlr() && delegate.winCtlr()->copyRunning()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

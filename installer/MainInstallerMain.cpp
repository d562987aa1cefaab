// VornPresentation Main Installer: started by the launcher with raised rights and two arguments,
// the locale identifier and the user name.
#include <cstdlib>
#include <string>

#include "installer/VLWindowController.h"
#include "installer/ProgramShell.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/SystemInfo.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/X11Presenter.h"

namespace {

// The installer's own texts follow the language of the given locale ("ja_JP" → "ja",
// "zh-Hant_TW" → "zh-Hant").
void useLanguageOf(const std::string& identifier) {
    const std::string id = identifier.substr(0, identifier.find_first_of("_.@"));
    if (id.empty() || id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") != std::string::npos) {
        platform::logf(platform::LogLevel::Warning,
                       "### Installer could not create locale for identifier: %s. Will proceed with English language.",
                       identifier.c_str());
        return;
    }
    platform::UserDefaults::standard().setObject("AppleLanguages", platform::Value(platform::Value::Array{platform::Value(id)}));
}

}  // namespace

int main(int argc, char** argv) {
    startInstallerProgram("VornPresentation Main Installer");
    platform::UserDefaults::setStandardDomain("com.velmora.presenter.maininstaller");
    // Without its arguments (started by hand) the installer installs for the user running it.
    const std::string locale = argc > 1 ? argv[1] : "en";
    const std::string user = argc > 2 ? argv[2] : platform::userName();
    useLanguageOf(locale);
    const bool onX = platform::ui::startPresenterFromEnvironment() == "x11";
    AppDelegate delegate(locale, user);
    delegate.setDesktopEntries(onX);
    runInstallerProgram(delegate);
    return delegate.winCtlr() ? delegate.winCtlr()->exitStatus() : 0;
}

// The main application's command line and the installer volume it may eject.
#include <gtest/gtest.h>

#include "App/AZLaunchArguments.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Workspace.h"

using Args = std::vector<std::string>;
using Paths = std::vector<std::string>;

TEST(LaunchArguments, EachArgumentSetsTheStartFlags) {
    struct Case {
        const char* name;
        Args argv;
        bool startAtLogin;
        bool plain, show, after, quit;
        std::optional<bool> dontShow;
        Paths volumes;
    } cases[] = {
        {"plain start", {"app"}, true, true, true, false, false, {}, {}},
        {"argument 0 is never examined", {"--launchd"}, false, true, true, false, false, {}, {}},
        {"launch agent", {"app", "--launchd"}, true, false, false, false, false, {}, {}},
        {"launch agent with start at log-in off quits", {"app", "--launchd"}, false, false, false, false, true, {}, {}},
        {"installer after a first installation",
         {"app", "--installation", "/Volumes/VornPresentation Installer", "--optIn", "YES", "--dontShowMW", "YES"},
         true, false, false, true, false, true, {"/Volumes/VornPresentation Installer"}},
        {"installation with start at log-in off quits", {"app", "--installation"}, false, false, false, true, true, {}, {}},
        {"a word other than YES stores NO", {"app", "--installation", "/V", "--dontShowMW", "no"}, true, false, false,
         true, false, false, {"/V"}},
        {"dontShowMW without installation is skipped", {"app", "--dontShowMW", "YES"}, true, true, true, false, false,
         {}, {}},
        {"dontShowMW at the end stores nothing", {"app", "--installation", "/V", "--dontShowMW"}, true, false, false,
         true, false, {}, {"/V"}},
        {"update after installation clears it", {"app", "--installation", "/V", "--update", "/W"}, true, false, true,
         false, false, {}, {"/V", "/W"}},
        {"dontShowMW after update is skipped", {"app", "--update", "/W", "--dontShowMW", "YES"}, true, false, true,
         false, false, {}, {"/W"}},
        {"arguments are case-sensitive", {"app", "--LAUNCHD"}, false, true, true, false, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = AZLaunchArguments::parse(c.argv, c.startAtLogin);
        EXPECT_EQ(a.plainStart, c.plain);
        EXPECT_EQ(a.showPresenterWindow, c.show);
        EXPECT_EQ(a.afterInstallation, c.after);
        EXPECT_EQ(a.quit, c.quit);
        EXPECT_EQ(a.dontShowMojaveWarning, c.dontShow);
        EXPECT_EQ(a.volumePaths, c.volumes);
    }
}

// Only the installer's volume itself, or a path inside it, is ejected, whatever the path's spelling.
TEST(LaunchArguments, OnlyTheInstallerVolumeIsEjected) {
    struct Case {
        const char* path;
        const char* ejected;  // null: nothing
    } cases[] = {
        {"/Volumes/VornPresentation Installer", "/Volumes/VornPresentation Installer"},
        {"/Volumes/VornPresentation Installer/", "/Volumes/VornPresentation Installer"},
        {"/Volumes/vornpresentation installer/Installer.app", "/Volumes/vornpresentation installer"},
        {"/Volumes/VornPresentation Installer 1", "/Volumes/VornPresentation Installer 1"},
        {"/Volumes/./VornPresentation Installer", "/Volumes/VornPresentation Installer"},
        {"/Volumes/VornPresentation Installer/../Other", nullptr},
        {"/Volumes/VornPresentation InstallerX", nullptr},
        {"/Volumes/VornPresentation Installer 1a", nullptr},
        {"/Volumes/VornPresentation", nullptr},
        {"/Volumes", nullptr},
        {"/Users/Shared/VornPresentation Installer", nullptr},
        {"Volumes/VornPresentation Installer", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        platform::desktop::Workspace::shared().resetForTesting();
        AZUnmountVolume(c.path);
        EXPECT_EQ(platform::desktop::Workspace::shared().ejectedPaths(), c.ejected ? Paths{c.ejected} : Paths{});
    }
    platform::desktop::Workspace::shared().resetForTesting();
}

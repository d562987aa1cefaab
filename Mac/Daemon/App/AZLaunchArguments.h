#pragma once

#include <optional>
#include <string>
#include <vector>

// What the main application's command line asks of start-up: how it was started, what to show,
// and the installer volume to eject. Arguments are compared exactly from the second on; unknown
// ones are skipped one at a time.
struct AZLaunchArguments {
    bool plainStart = true;
    bool showPresenterWindow = true;
    bool afterInstallation = false;
    // "--launchd" or "--installation" while starting at log-in is off.
    bool quit = false;
    // Given with "--dontShowMW" while after installation is set.
    std::optional<bool> dontShowMojaveWarning;
    // Installer volume paths given with "--installation" or "--update", in order.
    std::vector<std::string> volumePaths;

    static AZLaunchArguments parse(const std::vector<std::string>& argv, bool startAtLogin);
};

// The installer's disk image volume the path names, normalised, when it is that volume or a path
// inside it ("/Volumes/VornPresentation Installer", also with a blank and a number after the name,
// in any letter case); nothing for any other path.
std::optional<std::string> AZInstallerVolumeForPath(const std::string& path);
// Ejects the installer volume the path names; any other path ejects nothing.
void AZUnmountVolume(const std::string& path);

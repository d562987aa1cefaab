#include "App/AZLaunchArguments.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/desktop/Workspace.h"

namespace {

constexpr const char* kVolumesFolder = "/Volumes";
constexpr const char* kInstallerVolumeName = "VornPresentation Installer";

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The installer's volume name, or the name the system gives a second volume of it ("... 1").
bool isInstallerVolumeName(const std::string& name) {
    const std::string base = kInstallerVolumeName;
    if (name.size() < base.size() || !equalsIgnoringCase(name.substr(0, base.size()), base)) return false;
    const std::string rest = name.substr(base.size());
    if (rest.empty()) return true;
    return rest.size() >= 2 && rest[0] == ' ' &&
           std::all_of(rest.begin() + 1, rest.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

AZLaunchArguments AZLaunchArguments::parse(const std::vector<std::string>& argv, bool startAtLogin) {
    AZLaunchArguments a;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        const bool hasValue = i + 1 < argv.size();
        if (arg == "--launchd") {
            if (!startAtLogin) a.quit = true;
            a.plainStart = a.showPresenterWindow = false;
        } else if (arg == "--installation") {
            if (hasValue) a.volumePaths.push_back(argv[++i]);
            if (!startAtLogin) a.quit = true;
            a.afterInstallation = true;
            a.plainStart = a.showPresenterWindow = false;
        } else if (arg == "--update") {
            if (hasValue) a.volumePaths.push_back(argv[++i]);
            a.showPresenterWindow = true;
            a.plainStart = a.afterInstallation = false;
        } else if (arg == "--dontShowMW" && a.afterInstallation && hasValue) {
            a.dontShowMojaveWarning = argv[++i] == "YES";
        }
    }
    return a;
}

std::optional<std::string> AZInstallerVolumeForPath(const std::string& path) {
    const std::filesystem::path p(path);
    if (!p.is_absolute()) return std::nullopt;
    // Resolve "." and ".." first, so a path cannot climb out of the volume and still match.
    const std::filesystem::path normal = p.lexically_normal();
    auto it = normal.begin();
    if (it == normal.end() || *it != "/") return std::nullopt;
    if (++it == normal.end() || *it != std::filesystem::path(kVolumesFolder).filename()) return std::nullopt;
    if (++it == normal.end() || !isInstallerVolumeName(it->string())) return std::nullopt;
    return (std::filesystem::path(kVolumesFolder) / *it).string();
}

void AZUnmountVolume(const std::string& path) {
    if (auto volume = AZInstallerVolumeForPath(path))
        platform::desktop::Workspace::shared().unmountAndEjectDeviceAtPath(*volume);
}

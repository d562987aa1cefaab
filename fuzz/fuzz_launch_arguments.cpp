// The main application's command line (the input split at zero bytes) and the installer volumes it
// names: whatever the arguments, every volume taken is the installer's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "App/AZLaunchArguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::string> argv{"velmora-presentation"};
    argv.emplace_back();
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            argv.emplace_back();
        else
            argv.back() += static_cast<char>(data[i]);
    }
    const AZLaunchArguments parsed = AZLaunchArguments::parse(argv, (data[0] & 1) != 0);
    for (const auto& path : parsed.volumePaths) {
        if (const auto volume = AZInstallerVolumeForPath(path)) {
            // A volume is a normalised installer volume, and names itself.
            if (AZInstallerVolumeForPath(*volume) != volume) std::abort();
        }
    }
    for (const auto& a : argv) AZInstallerVolumeForPath(a);
    return 0;
}

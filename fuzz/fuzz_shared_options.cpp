// The installer's shared options file ("/Users/Shared/.vornshrd/com.velmora.presenter.plist", writable
// by every user of the machine) as the application imports it at start-up, on the first run and later.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzRoot.h"
#include "App/AZSharedOptions.h"
#include "Settings/ZRSettingsManager.h"
#include "platform/core/Paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    useFuzzRoot("options");
    ZRSettingsManager::setBundleVersionForTesting("1");
    std::filesystem::create_directories(std::filesystem::path(platform::hostPath(kAZSharedOptionsPath)).parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::ofstream(platform::hostPath(kAZSharedOptionsPath), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    AZImportSharedOptions((data[0] & 1) != 0);
    AZIsFirstRun();
    return 0;
}

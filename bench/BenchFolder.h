#pragma once
// The one folder a benchmark program's run writes into: made fresh under the temporary folder at
// first use, and removed with everything in it (and the device lock sets recorded on it) when the
// program ends, so runs neither share files nor leave them behind.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/DeviceLockSets.h"

namespace bench {

inline const std::string& runFolder() {
    struct Folder {
        std::string path;
        Folder() {
            std::error_code ec;
            auto parent = std::filesystem::temp_directory_path(ec);
            if (ec) parent = "/tmp";
            path = (parent / "velmora-bench-XXXXXX").string();
            if (!::mkdtemp(path.data())) std::abort();
        }
        ~Folder() {
            std::error_code ec;
            // The device lock sets that the run's programs made on a root here (the folder or one of
            // its subfolders) go with it.
            removeRecordedDeviceLockSets(path);
            for (const auto& entry : std::filesystem::directory_iterator(path, ec))
                if (entry.is_directory(ec) && !entry.is_symlink(ec))
                    removeRecordedDeviceLockSets(entry.path());
            std::filesystem::remove_all(path, ec);
        }
    };
    static Folder folder;
    return folder.path;
}

// A new folder of that name in the run's folder.
inline std::string runSubfolder(const std::string& name) {
    const std::string path = runFolder() + "/" + name;
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace bench

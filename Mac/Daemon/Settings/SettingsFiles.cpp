#include "Settings/SettingsFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/core/FileUtil.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"

SettingsFile loadSettingsFile(const std::string& hostFile) {
    SettingsFile file;
    std::vector<std::uint8_t> bytes;
    if (!platform::readFile(hostFile, bytes)) {
        // Anything there that is not a readable file (a pipe, a device, one far too large) is kept
        // aside like a damaged one, rather than replaced by the next write.
        file.unreadable = errno != ENOENT;
        file.why = std::strerror(errno);
        return file;
    }
    file.dictionary = platform::parsePropertyListDictionary(bytes, file.why);
    file.unreadable = !file.dictionary;
    return file;
}

bool storeSettingsFile(const platform::Value::Dictionary& settings, const std::string& hostFile) {
    const auto folder = std::filesystem::path(hostFile).parent_path();
    if (!folder.empty() && !platform::makeDirectories(folder.string())) return false;
    return platform::writePropertyList(hostFile, platform::Value(settings),
                                       platform::PropertyListFormat::Binary);
}


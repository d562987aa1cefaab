#include "Settings/SettingsFiles.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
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

std::optional<platform::Value::Dictionary> loadSettingsFileKeepingDamaged(const std::string& hostFile,
                                                                          const char* what) {
    SettingsFile file = loadSettingsFile(hostFile);
    if (file.unreadable) {
        const std::string aside = platform::keepFileAside(hostFile, ".unreadable");
        platform::logf(platform::LogLevel::Error, "%s: %s cannot be read (%s); kept as %s", what,
                       hostFile.c_str(), file.why.c_str(),
                       aside.empty() ? "(could not be moved)" : aside.c_str());
    }
    return std::move(file.dictionary);
}

bool storeSettingsFile(const platform::Value::Dictionary& settings, const std::string& hostFile) {
    const auto folder = std::filesystem::path(hostFile).parent_path();
    if (!folder.empty() && !platform::makeDirectories(folder.string())) return false;
    return platform::writePropertyList(hostFile, platform::Value(settings),
                                       platform::PropertyListFormat::Binary);
}

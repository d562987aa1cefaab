#include "Settings/SettingsFiles.h"

#include <cerrno>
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
        return file;
    }
    auto value = platform::parsePropertyList(bytes);
    if (value && value->isDictionary())
        file.dictionary = value->dictionary();
    else
        file.unreadable = true;
    return file;
}

bool storeSettingsFile(const platform::Value::Dictionary& settings, const std::string& hostFile) {
    const auto folder = std::filesystem::path(hostFile).parent_path();
    if (!folder.empty() && !platform::makeDirectories(folder.string())) return false;
    return platform::writePropertyList(hostFile, platform::Value(settings),
                                       platform::PropertyListFormat::Binary);
}

// gcc 12 at -O2/-O3 takes the name's concatenation for a copy of more than half the address space
// (false overflow and overlap reports inside the standard library).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string keepFileAside(const std::string& hostFile) {
    std::error_code ec;
    for (int n = 1; n < 100; ++n) {
        std::string aside = hostFile + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
        if (std::filesystem::exists(aside, ec)) continue;
        std::filesystem::rename(hostFile, aside, ec);
        return ec ? std::string() : aside;
    }
    return {};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

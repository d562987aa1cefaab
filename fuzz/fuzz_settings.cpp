// Settings as they are read from disk (the daemon's settings files, the user-defaults dictionaries
// and their templates) and what the merge and difference code makes of them. The input is two
// property lists split at the first 0xFF 0x00 pair: the stored settings and the defaults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzRoot.h"
#include "Settings/SettingsFiles.h"
#include "Settings/ZRSettingsManager.h"
#include "Utils/Merge.h"
#include "Utils/PZAdditions.h"
#include "Utils/QorAdditions.h"
#include "platform/core/FileUtil.h"
#include "platform/core/PropertyList.h"

using platform::Value;

namespace {

Value::Dictionary parsed(const std::vector<std::uint8_t>& bytes) {
    auto v = platform::parsePropertyList(bytes);
    return v && v->isDictionary() ? v->dictionary() : Value::Dictionary{};
}

void touchValues(const Value::Dictionary& d) {
    for (const auto& [key, value] : d) {
        if (value.isData()) unarchivedColor(value.data());
        if (value.isString()) dataWithHexadecimal(value.string());
        boolForKey(d, key);
        integerForKey(d, key);
        colorForKey(d, key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string root = [] {
        std::string folder = useFuzzRoot("settings");
        ZRSettingsManager::setBundleVersionForTesting("1");
        return folder;
    }();

    std::vector<std::uint8_t> first(data, data + size);
    std::vector<std::uint8_t> second;
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0x00) {
            first.assign(data, data + i);
            second.assign(data + i + 2, data + size);
            break;
        }
    }
    const Value::Dictionary stored = parsed(first);
    const Value::Dictionary defaults = parsed(second);

    Value::Dictionary merged = mergeMutableCopyWithDictionary(stored, defaults);
    differenceWithDictionaryVerbose(merged, stored);
    differenceWithDictionary(stored, defaults);
    dictionaryWithValuesFromDictionary(defaults, stored);
    description(Value(merged));
    touchValues(stored);
    toJSON(stored);

    // The global settings file exactly as the store reads it from disk.
    const std::string file = ZRSettingsManager::_build_full_file_path(kDaemonGlobalSettingsKey);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    platform::writeFileAtomically(file, first);
    ZRSettingsManager::resetForTesting();
    ZRSettingsManager::instance().AccessGlobalSetting();
    ZRSettingsManager::instance().UpdateGlobalSetting(defaults);
    std::filesystem::remove(file + ".unreadable");
    return 0;
}

#include "Settings/ZRDeviceInfoManager.h"

#include <cstddef>
#include <memory>
#include <string>

#include "Settings/SettingsFiles.h"
#include "Utils/ResettableSingleton.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"

ZRDeviceInfoManager& ZRDeviceInfoManager::instance() {
    return ResettableSingleton<ZRDeviceInfoManager>::instance(
        [] { return std::unique_ptr<ZRDeviceInfoManager>(new ZRDeviceInfoManager()); });
}

void ZRDeviceInfoManager::resetForTesting() {
    ResettableSingleton<ZRDeviceInfoManager>::reset();
}

std::string ZRDeviceInfoManager::filePath() {
    return platform::homeDirectory() + "/Library/Preferences/com.velmora.presentation.devinfo.plist";
}

std::string ZRDeviceInfoManager::canonicalKey(const std::string& key) {
    if (key.rfind(kSerialNumberKeyPrefix, 0) != 0) return key;
    std::string out = key;
    for (auto it = out.begin() + static_cast<std::ptrdiff_t>(std::char_traits<char>::length(kSerialNumberKeyPrefix));
         it != out.end(); ++it)
        if (*it >= 'A' && *it <= 'Z') *it = static_cast<char>(*it - 'A' + 'a');
    return out;
}

ZRDeviceInfoManager::ZRDeviceInfoManager() {
    auto dictionary = loadSettingsFileKeepingDamaged(filePath(), "device info");
    if (!dictionary) return;
    // A key already in its canonical spelling wins over the other spellings of its path; among
    // those, the first in the file's order.
    for (auto& [key, value] : *dictionary) {
        std::string canonical = canonicalKey(key);
        if (canonical == key)
            info_.insert_or_assign(std::move(canonical), std::move(value));
        else
            info_.try_emplace(std::move(canonical), std::move(value));
    }
}

std::vector<std::string> ZRDeviceInfoManager::getAllKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> keys;
    for (const auto& [key, value] : info_) keys.push_back(key);
    return keys;
}

std::optional<platform::Value> ZRDeviceInfoManager::getValueByKeyFromDeviceInfo(
    const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = info_.find(canonicalKey(key));
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

bool ZRDeviceInfoManager::setValueByKeyFromDeviceInfo(const std::string& key, const platform::Value& value) {
    std::lock_guard lock(mutex_);
    if (key.empty()) return false;
    if (value.isNull()) {
        if (!info_.erase(canonicalKey(key))) return false;
    } else {
        info_[canonicalKey(key)] = value;
    }
    return store();
}

bool ZRDeviceInfoManager::removeKeysFromDeviceInfo(const std::vector<std::string>& keys) {
    std::lock_guard lock(mutex_);
    bool removed = false;
    for (const auto& key : keys) removed = info_.erase(canonicalKey(key)) > 0 || removed;
    return removed && store();
}

std::size_t ZRDeviceInfoManager::fileWrites() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

bool ZRDeviceInfoManager::store() {
    ++writes_;
    return storeSettingsFile(info_, filePath());
}

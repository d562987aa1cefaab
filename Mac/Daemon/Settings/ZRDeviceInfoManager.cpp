#include "Settings/ZRDeviceInfoManager.h"

#include <memory>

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

ZRDeviceInfoManager::ZRDeviceInfoManager() {
    if (auto dictionary = loadSettingsFileKeepingDamaged(filePath(), "device info"))
        info_ = std::move(*dictionary);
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
    auto it = info_.find(key);
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

bool ZRDeviceInfoManager::setValueByKeyFromDeviceInfo(const std::string& key, const platform::Value& value) {
    std::lock_guard lock(mutex_);
    if (key.empty()) return false;
    if (value.isNull()) {
        if (!info_.erase(key)) return false;
    } else {
        info_[key] = value;
    }
    return storeSettingsFile(info_, filePath());
}

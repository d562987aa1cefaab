#include "Settings/ZRSettingsManager.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "Settings/SettingsFiles.h"
#include "Utils/Merge.h"
#include "Utils/ResettableSingleton.h"
#include "Utils/SystemVersionUtil.h"
#include "platform/core/Bundle.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"

using platform::Value;
using Dictionary = ZRSettingsManager::Dictionary;

namespace {

constexpr const char* kLegacyMissionControlKey = "privateMissionCtrlAndAppExpose";
constexpr const char* kLegacyLaunchpadKey = "privateLaunchpadAndShowDesktop";

std::optional<std::string>& versionOverride() {
    static std::optional<std::string> v;
    return v;
}

std::string preferencesFile(const std::string& name) {
    return platform::homeDirectory() + "/Library/Preferences/" + name;
}

}  // namespace

ZRSettingsManager& ZRSettingsManager::instance() {
    return ResettableSingleton<ZRSettingsManager>::instance(
        [] { return std::unique_ptr<ZRSettingsManager>(new ZRSettingsManager()); });
}

void ZRSettingsManager::resetForTesting() {
    ResettableSingleton<ZRSettingsManager>::reset();
}

std::string ZRSettingsManager::bundleVersion() {
    if (versionOverride()) return *versionOverride();
    return platform::Bundle::main().version();
}

void ZRSettingsManager::setBundleVersionForTesting(std::optional<std::string> version) {
    versionOverride() = std::move(version);
}

std::string ZRSettingsManager::pidText(std::uint32_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, pid < 0x10000 ? "%04x" : "%08x", pid);
    return text;
}

std::string ZRSettingsManager::_build_full_file_path(std::uint32_t pid) {
    return preferencesFile("com.velmora.lumenor.setting." + pidText(pid) + ".plist");
}

std::string ZRSettingsManager::_build_full_file_path_default_settings(std::uint32_t pid) {
    return preferencesFile("com.velmora.lumenor.setting.default." + pidText(pid) + ".plist");
}

Dictionary ZRSettingsManager::defaultGlobalSettings() {
    return {
        {kDaemonGlobalKeyTouchpadOneFingerDrag, false},
        {kDaemonGlobalKeyTouchpadOneFingerDragLock, false},
        {kDaemonGlobalKeyTouchpadScrolling, true},
        {kDaemonGlobalKeyTouchpadScrollingInertia, true},
        {kDaemonGlobalKeyMouseScrolling, true},
        {kDaemonGlobalKeyMouseScrollingInertia, true},
        {kDaemonGlobalKeyTouchpadDoubleClickSpeed, 80},
        {kDaemonGlobalKeyMouseDoubleClickSpeed, 80},
        {kDaemonGlobalKeyLowBatteryOsd, true},
        {kDaemonGlobalKeyLaunchDictation, true},
        {kDaemonGlobalKeyAutomaticCheckUpdates, true},
        {kDaemonGlobalKeySettingOSVersion, SystemVersionUtil::getOSVersionStringLEGACY()},
    };
}

std::optional<Dictionary> ZRSettingsManager::LoadPesistentDictionary(const std::string& path) {
    return loadSettingsFile(path).dictionary;
}

bool ZRSettingsManager::StorePesistentDictionary(const Dictionary* settings, const std::string& path) {
    if (!settings || path.empty()) return false;
    return storeSettingsFile(*settings, path);
}

bool ZRSettingsManager::UpdatePesistentDictionary(const std::string& path, const std::string& key,
                                                  const Value* value) {
    if (path.empty() || key.empty()) return false;
    auto settings = LoadPesistentDictionary(path);
    if (!settings) return false;
    if (value && !value->isNull())
        (*settings)[key] = *value;
    else
        settings->erase(key);
    return StorePesistentDictionary(&*settings, path);
}

std::optional<Dictionary> ZRSettingsManager::DictionaryByDeepCopying(const Dictionary& settings) {
    return mutableDeepCopy(settings);
}

void ZRSettingsManager::migrate_apple_settings_by_pid(std::uint32_t, Dictionary&) {}

bool ZRSettingsManager::isDeviceSupported(std::uint32_t) const {
    // The device factory makes a presenter device object for every product id.
    return true;
}

bool ZRSettingsManager::needsSettingsMerge(const Dictionary& settings, std::string& outBundleVersion) const {
    outBundleVersion = bundleVersion();
    auto it = settings.find(kDaemonKeySettingsMergedVersion);
    return it == settings.end() || !it->second.isString() || it->second.string() != outBundleVersion;
}

Dictionary* ZRSettingsManager::roDictionaryLocked(std::uint32_t pid) {
    const std::string key = pidText(pid);
    auto it = cache_.find(key);
    if (it != cache_.end()) return &it->second;
    const std::string path = _build_full_file_path(pid);
    // Kept aside before the defaults replace it, so what it held can still be recovered.
    auto dictionary = loadSettingsFileKeepingDamaged(path, "daemon settings");
    if (!dictionary) return nullptr;
    return &(cache_[key] = std::move(*dictionary));
}

Dictionary& ZRSettingsManager::createDefaultGlobalSettingsLocked() {
    Dictionary& settings = cache_[pidText(kDaemonGlobalSettingsKey)] = defaultGlobalSettings();
    if (!StorePesistentDictionary(&settings, _build_full_file_path(kDaemonGlobalSettingsKey)))
        platform::log(platform::LogLevel::Error,
                      "daemon settings: the global settings file could not be written");
    return settings;
}

Dictionary& ZRSettingsManager::createDefaultSettingsByPidLocked(std::uint32_t pid) {
    // The presenter device class offers no per-product defaults: a product starts empty.
    Dictionary settings;
    migrate_apple_settings_by_pid(pid, settings);
    settings[kDaemonKeySettingsMergedVersion] = bundleVersion();
    Dictionary& cached = cache_[pidText(pid)] = std::move(settings);
    if (!StorePesistentDictionary(&cached, _build_full_file_path(pid)))
        platform::logf(platform::LogLevel::Error,
                       "daemon settings: the file of product %s could not be written", pidText(pid).c_str());
    return cached;
}

Dictionary& ZRSettingsManager::globalLocked() {
    if (Dictionary* d = roDictionaryLocked(kDaemonGlobalSettingsKey)) return *d;
    return createDefaultGlobalSettingsLocked();
}

Dictionary ZRSettingsManager::AccessGlobalSetting() {
    std::lock_guard lock(mutex_);
    Dictionary* cachedOrNull = roDictionaryLocked(kDaemonGlobalSettingsKey);
    if (!cachedOrNull) return createDefaultGlobalSettingsLocked();
    Dictionary& cached = *cachedOrNull;
    Dictionary copy = cached;
    std::string version;
    bool mergeDue = needsSettingsMerge(copy, version);
    if (copy.erase(kLegacyMissionControlKey)) mergeDue = true;
    copy.erase(kLegacyLaunchpadKey);
    if (mergeDue) {
        copy[kDaemonKeySettingsMergedVersion] = version;
        mergeWithDictionary(copy, defaultGlobalSettings());
        // The cache follows the file it was merged into, so a later update does not write the
        // unmerged settings back over it.
        cached = copy;
        if (!StorePesistentDictionary(&copy, _build_full_file_path(kDaemonGlobalSettingsKey)))
            platform::log(platform::LogLevel::Error,
                          "daemon settings: the merged global settings could not be written");
    }
    return copy;
}

bool ZRSettingsManager::UpdateGlobalSetting(const Dictionary& settings, bool force) {
    std::lock_guard lock(mutex_);
    Dictionary& global = globalLocked();
    bool matched = false;
    for (const auto& [key, value] : settings) {
        if (force || global.count(key)) {
            global[key] = value;
            matched = true;
        }
    }
    if (!matched && !force) return false;
    return StorePesistentDictionary(&global, _build_full_file_path(kDaemonGlobalSettingsKey));
}

bool ZRSettingsManager::UpdateGlobalSetting(const std::string& key, const Value& value) {
    std::lock_guard lock(mutex_);
    if (key.empty() || value.isNull()) return false;
    Dictionary& global = globalLocked();
    if (!global.count(key)) return false;
    global[key] = value;
    return StorePesistentDictionary(&global, _build_full_file_path(kDaemonGlobalSettingsKey));
}

bool ZRSettingsManager::UpdateSettingByDevicePid(std::uint32_t pid, const std::string& key,
                                                 const Value& value, bool forceAdd) {
    std::lock_guard lock(mutex_);
    if (!isDeviceSupported(pid) || key.empty() || value.isNull()) return false;
    Dictionary* cached = roDictionaryLocked(pid);
    Dictionary& settings = cached && !cached->empty() ? *cached : createDefaultSettingsByPidLocked(pid);
    if (!settings.count(key) && !forceAdd) return false;
    settings[key] = value;
    return StorePesistentDictionary(&settings, _build_full_file_path(pid));
}

bool ZRSettingsManager::UpdateSettingByDevicePid(std::uint32_t pid, const Dictionary& preferences) {
    std::lock_guard lock(mutex_);
    if (!isDeviceSupported(pid)) return false;
    Dictionary* cached = roDictionaryLocked(pid);
    Dictionary& settings = cached ? *cached : createDefaultSettingsByPidLocked(pid);
    if (preferences.empty()) return false;
    for (const auto& [key, value] : preferences) settings[key] = value;
    return StorePesistentDictionary(&settings, _build_full_file_path(pid));
}

void ZRSettingsManager::ResetDefaultPersistentSettings() {
    std::lock_guard lock(mutex_);
    // The supported-product list is empty in this application: only the global settings reset.
    const Dictionary empty;
    for (std::uint32_t pid : {kDaemonGlobalSettingsKey}) {
        std::error_code ec;
        const std::string defaults = _build_full_file_path_default_settings(pid);
        if (std::filesystem::exists(defaults, ec)) StorePesistentDictionary(&empty, defaults);
        cache_.erase(pidText(pid));
        const std::string path = _build_full_file_path(pid);
        if (std::filesystem::exists(path, ec)) StorePesistentDictionary(&empty, path);
    }
}

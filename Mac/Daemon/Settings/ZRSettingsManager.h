#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Value.h"

inline constexpr std::uint32_t kDaemonGlobalSettingsKey = 0xFFFF;

inline constexpr const char* kDaemonGlobalKeyTouchpadOneFingerDrag = "touchpadOneFingerDrag";
inline constexpr const char* kDaemonGlobalKeyTouchpadOneFingerDragLock = "touchpadOneFingerDragLock";
inline constexpr const char* kDaemonGlobalKeyTouchpadScrolling = "touchpadScrolling";
inline constexpr const char* kDaemonGlobalKeyTouchpadScrollingInertia = "touchpadScrollingInertia";
inline constexpr const char* kDaemonGlobalKeyMouseScrolling = "mouseScrolling";
inline constexpr const char* kDaemonGlobalKeyMouseScrollingInertia = "mouseScrollingInertia";
inline constexpr const char* kDaemonGlobalKeyTouchpadDoubleClickSpeed = "touchpadDoubleClickSpeed";
inline constexpr const char* kDaemonGlobalKeyMouseDoubleClickSpeed = "mouseDoubleClickSpeed";
inline constexpr const char* kDaemonGlobalKeyLowBatteryOsd = "lowBatteryOsd";
inline constexpr const char* kDaemonGlobalKeyLaunchDictation = "launchDictation";
inline constexpr const char* kDaemonGlobalKeyAutomaticCheckUpdates = "automaticCheckUpdates";
inline constexpr const char* kDaemonGlobalKeySettingOSVersion = "settingsOSVersion";
inline constexpr const char* kDaemonKeySettingsMergedVersion = "settingsMergedVersion";
inline constexpr const char* kDaemonKeyScrollDirectionNatural = "scrollDirectionNatural";

// The daemon's own settings files: one binary property list per product id and a global one
// (product id 0xFFFF), in "~/Library/Preferences". The global settings take in new defaults when
// the application's bundle version changes. Every operation holds the store's recursive lock.
class ZRSettingsManager {
  public:
    using Dictionary = platform::Value::Dictionary;

    static ZRSettingsManager& instance();

    // A copy of the current global settings (created from the defaults when there are none); the
    // store's own dictionary never leaves it.
    Dictionary AccessGlobalSetting();
    bool UpdateGlobalSetting(const Dictionary& settings) { return UpdateGlobalSetting(settings, false); }
    // Without force only keys the global settings already hold are taken; false when none matched.
    // True when the global file was written.
    bool UpdateGlobalSetting(const Dictionary& settings, bool force);
    bool UpdateGlobalSetting(const std::string& key, const platform::Value& value);

    bool UpdateSettingByDevicePid(std::uint32_t pid, const std::string& key, const platform::Value& value) {
        return UpdateSettingByDevicePid(pid, key, value, false);
    }
    bool UpdateSettingByDevicePid(std::uint32_t pid, const std::string& key, const platform::Value& value,
                                  bool forceAdd);
    bool UpdateSettingByDevicePid(std::uint32_t pid, const Dictionary& preferences);

    void ResetDefaultPersistentSettings();
    bool isDeviceSupported(std::uint32_t pid) const;
    // True when the dictionary's merged version is missing or not the bundle version, which is always
    // handed out.
    bool needsSettingsMerge(const Dictionary& settings, std::string& outBundleVersion) const;

    // File helpers. A missing file and one that is not a property-list dictionary read as nothing.
    static std::optional<Dictionary> LoadPesistentDictionary(const std::string& path);
    // False when there is nothing to write or the file could not be written (binary, atomically).
    static bool StorePesistentDictionary(const Dictionary* settings, const std::string& path);
    // Sets the key (removes it without a value); false when the file can't be loaded or written.
    static bool UpdatePesistentDictionary(const std::string& path, const std::string& key,
                                          const platform::Value* value);
    static std::optional<Dictionary> DictionaryByDeepCopying(const Dictionary& settings);
    // "<home>/Library/Preferences/com.velmora.lumenor.setting[.default].<pid>.plist"; the pid as
    // "%04x" below 0x10000, else "%08x".
    static std::string _build_full_file_path(std::uint32_t pid);
    static std::string _build_full_file_path_default_settings(std::uint32_t pid);
    static std::string pidText(std::uint32_t pid);
    // The device class may adjust a product's fresh defaults; the presenter class keeps them.
    static void migrate_apple_settings_by_pid(std::uint32_t pid, Dictionary& current);
    static Dictionary defaultGlobalSettings();

    // The application's bundle version ("CFBundleVersion") the merge compares with.
    static std::string bundleVersion();
    static void setBundleVersionForTesting(std::optional<std::string> version);
    // A fresh store for the next instance() (tests change the root between cases).
    static void resetForTesting();

  private:
    ZRSettingsManager() = default;
    Dictionary* roDictionaryLocked(std::uint32_t pid);
    Dictionary& createDefaultGlobalSettingsLocked();
    Dictionary& createDefaultSettingsByPidLocked(std::uint32_t pid);
    Dictionary& globalLocked();

    mutable std::recursive_mutex mutex_;
    std::map<std::string, Dictionary> cache_;
};

#include "Settings/PZSettingsKeysAndConstants.h"

#include "Settings/PZSettings.h"
#include "Utils/SHResourcesManager.h"
#include "platform/core/Bundle.h"
#include "platform/core/Log.h"
#include "platform/core/SystemInfo.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Desktop.h"

using platform::Value;
using Dictionary = Value::Dictionary;

namespace {

constexpr std::uint64_t kCustomTimerIndex = 3;

Dictionary templateDictionary(const char* name) {
    auto plist = SHResourcesManager::instance().propertyListForResource(name);
    return plist && plist->isDictionary() ? plist->dictionary() : Dictionary{};
}

// Entry 3 of the timer array (the custom timer), or null when the template lacks it.
Dictionary* customTimerEntry(Dictionary& userSettings) {
    auto it = userSettings.find(kTimerValuesArrayKey);
    if (it == userSettings.end() || !it->second.isArray() || it->second.array().size() <= kCustomTimerIndex ||
        !it->second.array()[kCustomTimerIndex].isDictionary())
        return nullptr;
    return &it->second.mutableArray()[kCustomTimerIndex].mutableDictionary();
}

void migrateLegacyTimerValue(Dictionary& userSettings, const Value& value) {
    static const std::pair<const char*, std::int64_t> kIndexes[] = {{kTimerValue15, 0},
                                                                    {kTimerValue30, 1},
                                                                    {kTimerValue60, 2},
                                                                    {kTimerValueCustom, 3},
                                                                    {kTimerValueClock, TimerIndexClock}};
    if (!value.isString()) return;
    if (value.string() == kTimerValueNone) {
        userSettings[kTimerEnabledKey] = false;
        return;
    }
    for (const auto& [text, index] : kIndexes) {
        if (value.string() == text) {
            userSettings[kTimerIndexKey] = static_cast<long long>(index);
            userSettings[kTimerEnabledKey] = true;
            return;
        }
    }
}

void migrateLegacyCustomValue(Dictionary& userSettings, const Value& value) {
    const auto minutes = static_cast<std::uint64_t>(value.integerValue());
    Dictionary* custom = customTimerEntry(userSettings);
    if (!custom) {
        platform::log(platform::LogLevel::Error,
                      "settings: the user-settings template has no custom timer entry");
    } else {
        (*custom)[kTimerRemainingTimeKey] = static_cast<long long>(minutes);
        if (minutes >= 6) {
            auto alerts = custom->find(kTimerAlertsKey);
            if (alerts != custom->end() && alerts->second.isArray() && !alerts->second.array().empty() &&
                alerts->second.array()[0].isDictionary()) {
                auto& first = alerts->second.mutableArray()[0].mutableDictionary();
                first[kTimerAlertMinutesKey] = 5;
                first[kTimerAlertEnabledKey] = true;
            } else {
                platform::log(platform::LogLevel::Error,
                              "settings: the custom timer of the template has no alert");
            }
        }
    }
    userSettings[kTimerEnabledKey] = true;
}

}  // namespace

Dictionary PZSettingsKeysAndConstants::registeredDefaults() {
    return {{kSoftwareAutoUpdateKey, true},  {kStartCorvalleOnStartupKey, true},
            {kAllowDataCollectionKey, true}, {kSilentRunningKey, false},
            {firstTimeRunKey, true},         {kNewFeatureAvaliable, true}};
}

void PZSettingsKeysAndConstants::privateInitialize() {
    platform::UserDefaults::standard().registerDefaults(registeredDefaults());
}

bool PZSettingsKeysAndConstants::detectLegacyLayout() {
    auto& defaults = platform::UserDefaults::standard();
    if (defaults.hasStoredValue(marvessaKey)) return false;
    for (const char* key : kLegacyPerDeviceKeys)
        if (defaults.hasStoredValue(key)) return true;
    return defaults.hasStoredValue(kTimerValueKey) || defaults.hasStoredValue(kTimerCustomValueKey);
}

void PZSettingsKeysAndConstants::updateSettings() {
    PZSettings& store = PZSettings::sharedInstance();
    if (!store.legacyLayoutFound()) return;

    // 1. Per-device keys into the first model's dictionary.
    Dictionary perModel = templateDictionary(marvessaKey);
    bool moved = false;
    for (const char* key : kLegacyPerDeviceKeys) {
        Value value = store.objectForKey(key);
        if (value.isNull()) continue;
        perModel[key] = value;
        store.removeObjectForKey(key);
        moved = true;
    }
    if (moved) store.adoptSettings(marvessaKey, perModel);

    // 2. The legacy timer choice into the user settings.
    Dictionary userSettings = templateDictionary(userSettingsPrefKey);
    const Value timerValue = store.objectForKey(kTimerValueKey);
    const Value customValue = store.objectForKey(kTimerCustomValueKey);
    if (timerValue.isNull())
        userSettings[kTimerEnabledKey] = false;
    else
        migrateLegacyTimerValue(userSettings, timerValue);
    if (!customValue.isNull()) migrateLegacyCustomValue(userSettings, customValue);
    for (const auto& [key, value] :
         {std::pair{kTimerValueKey, timerValue}, std::pair{kTimerCustomValueKey, customValue}}) {
        if (value.isNull()) continue;
        userSettings[key] = value;
        store.removeObjectForKey(key);
    }
    store.adoptSettings(userSettingsPrefKey, userSettings);

    // 3. Version and clean-up.
    store.setObject(Value(platform::Bundle::main().version()), kSettingsVersionKey);
    for (const char* key : kObsoleteTopLevelKeys) store.removeObjectForKey(key);
    store.legacyLayoutMigrated();
}

std::string PZSettingsKeysAndConstants::newUuidString() {
    return platform::randomUUIDString();
}

Dictionary PZSettingsKeysAndConstants::createDefaultSettings() {
    Dictionary settings{{kSoftwareAutoUpdateKey, true},  {kStartCorvalleOnStartupKey, true},
                        {kAllowDataCollectionKey, true}, {kSilentRunningKey, false},
                        {firstTimeRunKey, true},         {kDontShowMojaveWarning, false}};
    Dictionary userSettings = templateDictionary(userSettingsPrefKey);
    userSettings[kTimerEnabledKey] = false;
    settings[userSettingsPrefKey] = userSettings;
    return settings;
}

double PZITimerDurationFromValue(const std::string& value) {
    if (value == kTimerValueNone) return 0;
    if (value == kTimerValueClock) return -1;
    // The 15-minute timer has a length like its siblings.
    if (value == kTimerValue15) return 900;
    if (value == kTimerValue30) return 1800;
    if (value == kTimerValue60) return 3600;
    if (value == kTimerValueCustom) return -2;
    return -3;
}

std::string holdActionForStoredValue(const platform::Value& stored) {
    if (stored.isString())
        for (const char* action : {kHoldActionNoAction, kHoldActionPresentation, kHoldActionFast, kHoldActionBlank,
                                   kHoldActionScroll, kHoldActionPan, kHoldActionVolumeControl,
                                   kHoldActionCustomKeystroke})
            if (stored.string() == action) return action;
    return kHoldActionNoAction;
}

bool isOnboardingRunning() {
    return platform::desktop::frontmostApplicationBundleIdentifier() == onboardingBundleIdentifier;
}

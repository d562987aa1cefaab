#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "PresenterProducts.h"
#include "platform/core/Value.h"

// The settings vocabulary: every key, value and notification name of the settings model, as stored.

inline constexpr const char* kSoftwareAutoUpdateKey = "kSoftwareAutoUpdateKey";
inline constexpr const char* kStartCorvalleOnStartupKey = "kStartCorvalleOnStartupKey";
inline constexpr const char* kAllowDataCollectionKey = "kAllowDataCollectionKey";
inline constexpr const char* kSilentRunningKey = "kSilentRunningKey";
inline constexpr const char* kNewFeatureAvaliable = "kNewFeatureAvaliable";
inline constexpr const char* kDontShowMojaveWarning = "kDontShowMojaveWarning";
inline constexpr const char* kHighlightVignetteOnKey = "kHighlightVignetteOnKey";
inline constexpr const char* kHighlightMagnifierOnKey = "kHighlightMagnifierOnKey";
inline constexpr const char* kHighlightCircleOnKey = "kHighlightCircleOnKey";
inline constexpr const char* kHighlightVignetteCursorKey = "kHighlightVignetteCursorKey";
inline constexpr const char* kHighlightMagnifierCursorKey = "kHighlightMagnifierCursorKey";
inline constexpr const char* kHighlightCircleCursorKey = "kHighlightCircleCursorKey";
inline constexpr const char* kHighlightVignetteDiameterKey = "kHighlightVignetteDiameterKey";
inline constexpr const char* kHighlightMagnifierDiameterKey = "kHighlightMagnifierDiameterKey";
inline constexpr const char* kHighlightCircleDiameterKey = "kHighlightCircleDiameterKey";
inline constexpr const char* kHighlightCircleDotDiameterKey = "kHighlightCircleDotDiameterKey";
inline constexpr const char* kHighlightCircleSetupKey = "kHighlightCircleSetupKey";
inline constexpr const char* kHoldNextActionKey = "kHoldNextActionKey";
inline constexpr const char* kHoldBackActionKey = "kHoldBackActionKey";
inline constexpr const char* kCursorSpeedKey = "kCursorSpeedKey";
inline constexpr const char* kCursorCenteringKey = "kCursorCenteringKey";
inline constexpr const char* kVibrationIntensityKey = "kVibrationIntensityKey";
inline constexpr const char* kVibrationDurationKey = "kVibrationDurationKey";
inline constexpr const char* kTimeManagementKey = "kTimeManagementKey";
inline constexpr const char* kBatteryAlertKey = "kBatteryAlertKey";
inline constexpr const char* kHighlightVignetteOrderKey = "kHighlightVignetteOrderKey";
inline constexpr const char* kHighlightMagnifierOrderKey = "kHighlightMagnifierOrderKey";
inline constexpr const char* kHighlightCircleOrderKey = "kHighlightCircleOrderKey";
inline constexpr const char* kHighlightVignetteColorKey = "kHighlightVignetteColorKey";
inline constexpr const char* kHighlightVignetteColorIndexKey = "kHighlightVignetteColorIndexKey";
inline constexpr const char* kHighlightMagnifierInnerColorKey = "kHighlightMagnifierInnerColorKey";
inline constexpr const char* kHighlightMagnifierInnerColorIndexKey = "kHighlightMagnifierInnerColorIndexKey";
inline constexpr const char* kHighlightCircleInnerColorKey = "kHighlightCircleInnerColorKey";
inline constexpr const char* kHighlightCircleInnerColorIndexKey = "kHighlightCircleInnerColorIndexKey";
inline constexpr const char* kHighlightVignetteFreezeEffectKey = "kHighlightVignetteFreezeEffectKey";
inline constexpr const char* kHighlightMagnifierFreezeEffectKey = "kHighlightMagnifierFreezeEffectKey";
inline constexpr const char* kHighlightCircleFreezeEffectKey = "kHighlightCircleFreezeEffectKey";
inline constexpr const char* kHoldNextKeystrokeKey = "kHoldNextKeystrokeKey";
inline constexpr const char* kHoldNextKeystrokeModifiersKey = "kHoldNextKeystrokeModifiersKey";
inline constexpr const char* kHoldBackKeystrokeKey = "kHoldBackKeystrokeKey";
inline constexpr const char* kHoldBackKeystrokeModifiersKey = "kHoldBackKeystrokeModifiersKey";
inline constexpr const char* kTimerEnabledKey = "kTimerEnabledKey";
inline constexpr const char* kTimerIndexKey = "kTimerIndexKey";
inline constexpr const char* kTimerValuesArrayKey = "kTimerValuesArrayKey";
inline constexpr const char* kClockAlertsKey = "kClockAlertsKey";
inline constexpr const char* kTimerRemainingTimeKey = "kTimerRemainingTimeKey";
inline constexpr const char* kTimerAlertsKey = "kTimerAlertsKey";
inline constexpr const char* kTimerIsEditableKey = "kTimerIsEditableKey";
inline constexpr const char* kTimerAlertEnabledKey = "kTimerAlertEnabledKey";
inline constexpr const char* kTimerAlertMinutesKey = "kTimerAlertMinutesKey";
inline constexpr const char* kClockAlertTimeKey = "kClockAlertTimeKey";
inline constexpr const char* kClockAlertEnabledKey = "kClockAlertEnabledKey";
inline constexpr const char* kTimerValueKey = "kTimerValueKey";
inline constexpr const char* kTimerCustomValueKey = "kTimerCustomValueKey";
inline constexpr const char* kHoldActionNoAction = "kHoldActionNoAction";
inline constexpr const char* kHoldActionPresentation = "kHoldActionPresentation";
inline constexpr const char* kHoldActionFast = "kHoldActionFast";
inline constexpr const char* kHoldActionBlank = "kHoldActionBlank";
inline constexpr const char* kHoldActionScroll = "kHoldActionScroll";
inline constexpr const char* kHoldActionPan = "kHoldActionPan";
inline constexpr const char* kHoldActionVolumeControl = "kHoldActionVolumeControl";
inline constexpr const char* kHoldActionCustomKeystroke = "kHoldActionCustomKeystroke";
inline constexpr const char* kCurrentHighlightVignetteValue = "kCurrentHighlightVignetteValue";
inline constexpr const char* kCurrentHighlightMagnifierValue = "kCurrentHighlightMagnifierValue";
inline constexpr const char* kCurrentHighlightCircleValue = "kCurrentHighlightCircleValue";
inline constexpr const char* kCurrentHighlightNoneValue = "kCurrentHighlightNoneValue";
inline constexpr const char* kTimerValueNone = "kTimerValueNone";
inline constexpr const char* kTimerValue15 = "kTimerValue15";
inline constexpr const char* kTimerValue30 = "kTimerValue30";
inline constexpr const char* kTimerValue60 = "kTimerValue60";
inline constexpr const char* kTimerValueCustom = "kTimerValueCustom";
inline constexpr const char* kTimerValueClock = "kTimerValueClock";
inline constexpr const char* kCloseMainMenuKey = "kCloseMainMenuKey";
inline constexpr const char* kHighlightTemporarySelection = "kHighlightTemporarySelection";
inline constexpr const char* kOnBoardingClosedKey = "kOnBoardingClosedKey";
inline constexpr const char* kTimerEventKey = "kTimerEventKey";
inline constexpr const char* kTimerEventValueKey = "kTimerEventValueKey";
inline constexpr const char* kPrevTimerChangedValueKey = "kPrevTimerChangedValueKey";
inline constexpr const char* kPrevTimerChangedCustomTimeKey = "kPrevTimerChangedCustomTimeKey";
inline constexpr const char* kNewTimerChangedValueKey = "kNewTimerChangedValueKey";
inline constexpr const char* kNewTimerChangedCustomTimeKey = "kNewTimerChangedCustomTimeKey";
inline constexpr const char* kPresentationDuration = "kPresentationDuration";
inline constexpr const char* kConnectionFailedKey = "kConnectionFailedKey";
inline constexpr const char* kdeviceArrivedConnectivityTypeKey = "kdeviceArrivedConnectivityTypeKey";
inline constexpr const char* kdeviceArrivedBatteryStatusKey = "kdeviceArrivedBatteryStatusKey";
inline constexpr const char* kdeviceArrivedPairingTypeKey = "kdeviceArrivedPairingTypeKey";
inline constexpr const char* kdeviceArrivedProductIDKey = "kdeviceArrivedProductIDKey";

inline constexpr const char* firstTimeRunKey = "firstTimeRun";
inline constexpr const char* kSettingsVersionKey = "SettingsVersion";
inline constexpr const char* kUIDKey = "UIDKey";
inline constexpr const char* kDaemonGlobalKeyFirstRunRequestSent = "firstRunRequestSent";
inline constexpr const char* kDaemonGlobalKeyFirstRunRequestSentVersion = "firstRunRequestSentVersion";
inline constexpr const char* marvessaKey = "4c2e1";
inline constexpr const char* quillonKey = "4c2e3";
inline constexpr const char* userSettingsPrefKey = "User Settings";
inline constexpr const char* kCursorHighlightBehaviourKey = "CursorHighlightBehaviour";
inline constexpr const char* kCursorHighlightBehaviourCursorFirstValue = "CursorFirst";
inline constexpr const char* kCursorHighlightBehaviourHighlightFirstValue = "HighlightFirst";
inline constexpr const char* onboardingBundleIdentifier = "com.velmora.Onboarding";
// True when the onboarding application is in front.
bool isOnboardingRunning();
inline constexpr const char* kPresentationSW = "kPresentationSWKey";
inline constexpr const char* kCursorMotionDuration = "kCursorMotionDurationKey";
inline constexpr const char* kHighlightDuration = "kHighlightDurationKey";
inline constexpr const char* kHoldNextActionCount = "kHoldNextActionCountKey";
inline constexpr const char* kHoldBackActionCount = "kHoldBackActionCountKey";
inline constexpr const char* kScreenCount = "kScreenCountKey";
inline constexpr const char* kMagnificationAlgorithmKey = "MagnificationAlgorithm";
inline constexpr const char* kMagnificationAlgorithmFastValue = "Fast";
inline constexpr const char* kMagnificationAlgorithmHQValue = "HQ";
inline constexpr const char* kMagnificationAlgorithmAutoValue = "Auto";

// Effect sizes in percent of the screen: the vignette's and the magnifier's diameter, the circle's
// diameter (default, medium and filled) and its inner dot. A stored size outside its range is brought
// to the nearer end before it is drawn.
inline constexpr std::int64_t LumenorMinimum = 10;
inline constexpr std::int64_t LumenorDefault = 40;
inline constexpr std::int64_t LumenorMaximum = 80;
inline constexpr std::int64_t MagnifierMinimum = 10;
inline constexpr std::int64_t MagnifierDefault = 40;
inline constexpr std::int64_t MagnifierMaximum = 80;
inline constexpr std::int64_t CircleMinimum = 1;
inline constexpr std::int64_t CircleMaximum = 25;
inline constexpr std::int64_t CircleDefault = 10;
inline constexpr std::int64_t CircleMedium = 10;
inline constexpr std::int64_t CircleFilled = 4;
inline constexpr std::int64_t CircleInnerSize = 2;

// What the remote takes of the settings the device object sends it: the cursor speed times 256 as one
// 16-bit value, the vibration's intensity as one byte and its length in milliseconds as a signed
// 16-bit value. A stored number past these ends is sent as the nearer one.
inline constexpr std::int64_t kCursorSpeedMaximum = 0xFFFF / 256;
inline constexpr std::int64_t kVibrationIntensityMaximum = 0xFF;
inline constexpr std::int64_t kVibrationDurationMaximum = 0x7FFF;

// The clock's timer index (`kTimerIndexKey`).
inline constexpr std::int64_t TimerIndexClock = 100;

// Model ids of the two remotes; their per-model dictionaries are stored under the id as "%x".
inline constexpr std::uint64_t kLumenorModelId = devio::presenter::kLumenorModelId;
inline constexpr std::uint64_t kCorvexModelId = devio::presenter::kCorvexModelId;

// The 32 per-model keys the older layout kept at the top level.
inline constexpr std::array<const char*, 32> kLegacyPerDeviceKeys = {
    kHighlightVignetteOnKey,
    kHighlightMagnifierOnKey,
    kHighlightCircleOnKey,
    kHighlightVignetteCursorKey,
    kHighlightMagnifierCursorKey,
    kHighlightCircleCursorKey,
    kHighlightVignetteDiameterKey,
    kHighlightMagnifierDiameterKey,
    kHighlightCircleDiameterKey,
    kHighlightCircleDotDiameterKey,
    kHighlightCircleSetupKey,
    kHoldNextActionKey,
    kHoldBackActionKey,
    kCursorSpeedKey,
    kCursorCenteringKey,
    kVibrationIntensityKey,
    kVibrationDurationKey,
    kTimeManagementKey,
    kBatteryAlertKey,
    kHighlightVignetteOrderKey,
    kHighlightMagnifierOrderKey,
    kHighlightCircleOrderKey,
    kHighlightVignetteColorKey,
    kHighlightVignetteColorIndexKey,
    kHighlightMagnifierInnerColorKey,
    kHighlightMagnifierInnerColorIndexKey,
    kHighlightCircleInnerColorKey,
    kHighlightCircleInnerColorIndexKey,
    kHoldNextKeystrokeKey,
    kHoldNextKeystrokeModifiersKey,
    kHoldBackKeystrokeKey,
    kHoldBackKeystrokeModifiersKey,
};

// The 35 per-model keys the settings store observes and writes back, in its observation order: the
// legacy keys with the three freeze-effect keys (which the older layout lacks) before the keystroke
// keys, from kHoldNextKeystrokeKey on. A key added since goes after them, the size grown with it.
inline constexpr std::array<const char*, 35> kObservedPerModelKeys = [] {
    std::array<const char*, 35> keys{};
    std::size_t n = 0;
    for (const char* key : kLegacyPerDeviceKeys) {
        if (std::string_view(key) == kHoldNextKeystrokeKey)
            for (const char* freeze : {kHighlightVignetteFreezeEffectKey, kHighlightMagnifierFreezeEffectKey,
                                       kHighlightCircleFreezeEffectKey})
                keys[n++] = freeze;
        keys[n++] = key;
    }
    // Reached only when the size and the keys put in differ: the build stops here.
    if (n != keys.size()) throw "kObservedPerModelKeys: its size is not the number of its keys";
    return keys;
}();

// Top-level keys of the older layout that nothing reads any more.
inline constexpr std::array<const char*, 3> kObsoleteTopLevelKeys = {
    "kCurrentHighlightWriteOnlyKey", "kdeviceArrivedBatteryLevelKey", "kbatteryAlertChargeLevelKey"};

// Registered defaults, the legacy migration, installation UUIDs and factory settings. Main thread.
class PZSettingsKeysAndConstants {
  public:
    static platform::Value::Dictionary registeredDefaults();
    // Whether the user defaults still hold the older layout: no stored "4c2e1" dictionary and at
    // least one legacy per-device or timer key at the top level. Asked before the settings store
    // first copies the templates in, since after that the older layout can no longer be told apart.
    static bool detectLegacyLayout();
    // Moves the older layout's settings into their places (when the store found the older layout).
    static void updateSettings();
    static std::string newUuidString();
    static platform::Value::Dictionary createDefaultSettings();

  private:
    // Only the application delegate's class initialisation registers the defaults, before any
    // setting is read (AZApplicationDelegate::initialize).
    friend class AZApplicationDelegate;
    // Registers the six application defaults (answered for absent keys, never stored).
    static void privateInitialize();
};

// The hold action in force for a stored hold value: the value when it is one of the hold-action
// texts, "kHoldActionNoAction" when nothing or anything else is stored. The presenter-key bridge
// and the menu both read stored hold actions through this.
std::string holdActionForStoredValue(const platform::Value& stored);

// Seconds of a legacy timer value; -1 the clock, -2 the custom timer, -3 an unknown text.
double PZITimerDurationFromValue(const std::string& value);

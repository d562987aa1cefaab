#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Settings/PZSettingsKeysAndConstants.h"

TEST(SettingsVocabulary, StoredTextsThatDifferFromTheirNames) {
    struct Case {
        const char* constant;
        const char* text;
    } cases[] = {
        {firstTimeRunKey, "firstTimeRun"},
        {kSettingsVersionKey, "SettingsVersion"},
        {kUIDKey, "UIDKey"},
        {kDaemonGlobalKeyFirstRunRequestSent, "firstRunRequestSent"},
        {kDaemonGlobalKeyFirstRunRequestSentVersion, "firstRunRequestSentVersion"},
        {marvessaKey, "4c2e1"},
        {quillonKey, "4c2e3"},
        {userSettingsPrefKey, "User Settings"},
        {kCursorHighlightBehaviourKey, "CursorHighlightBehaviour"},
        {kCursorHighlightBehaviourCursorFirstValue, "CursorFirst"},
        {kCursorHighlightBehaviourHighlightFirstValue, "HighlightFirst"},
        {onboardingBundleIdentifier, "com.velmora.Onboarding"},
        {kPresentationSW, "kPresentationSWKey"},
        {kMagnificationAlgorithmKey, "MagnificationAlgorithm"},
        {kMagnificationAlgorithmHQValue, "HQ"},
    };
    for (auto& c : cases) EXPECT_STREQ(c.constant, c.text);
    EXPECT_STREQ(kNewFeatureAvaliable, "kNewFeatureAvaliable");
    EXPECT_STREQ(kStartCorvalleOnStartupKey, "kStartCorvalleOnStartupKey");
}

TEST(SettingsVocabulary, MigratedAndObservedKeyLists) {
    std::set<std::string> migrated(kLegacyPerDeviceKeys.begin(), kLegacyPerDeviceKeys.end());
    std::set<std::string> observed(kObservedPerModelKeys.begin(), kObservedPerModelKeys.end());
    EXPECT_EQ(migrated.size(), 32u);
    EXPECT_EQ(observed.size(), 35u);
    for (const char* freeze : {kHighlightVignetteFreezeEffectKey, kHighlightMagnifierFreezeEffectKey,
                               kHighlightCircleFreezeEffectKey}) {
        EXPECT_FALSE(migrated.count(freeze));
        EXPECT_TRUE(observed.count(freeze));
    }
    EXPECT_FALSE(observed.count(kCursorHighlightBehaviourKey));
    EXPECT_STREQ(kObservedPerModelKeys[27], kHighlightCircleInnerColorIndexKey);
    EXPECT_STREQ(kObservedPerModelKeys[28], kHighlightVignetteFreezeEffectKey);
    EXPECT_STREQ(kObservedPerModelKeys[31], kHoldNextKeystrokeKey);
    EXPECT_STREQ(kObservedPerModelKeys[34], kHoldBackKeystrokeModifiersKey);
}

#include "Utils/PZAdditions.h"
#include "platform/core/PropertyList.h"
#include "support/BuildPaths.h"

namespace {

platform::Value::Dictionary checkedTemplate(const std::string& name) {
    auto v = platform::readPropertyList(build_paths::sourceDir() + "/resources/" + name + ".plist");
    EXPECT_TRUE(v && v->isDictionary()) << name;
    return v && v->isDictionary() ? v->dictionary() : platform::Value::Dictionary{};
}

}  // namespace

TEST(SettingsTemplates, PerModelTemplatesHoldEveryKeyWithItsKind) {
    using platform::Value;
    for (const char* name : {marvessaKey, quillonKey}) {
        auto t = checkedTemplate(name);
        EXPECT_EQ(t.size(), 36u) << name;
        for (const char* key : kObservedPerModelKeys) EXPECT_TRUE(t.count(key)) << name << " " << key;
        for (const char* key :
             {kHighlightVignetteColorKey, kHighlightMagnifierInnerColorKey, kHighlightCircleInnerColorKey})
            EXPECT_TRUE(colorForKey(t, key)) << name << " " << key;
        for (const char* key : {kHoldNextActionKey, kHoldBackActionKey, kCursorHighlightBehaviourKey})
            EXPECT_TRUE(t.at(key).isString()) << key;
        for (const char* key : {kHoldNextKeystrokeModifiersKey, kHoldBackKeystrokeModifiersKey})
            EXPECT_TRUE(t.at(key).isArray()) << key;
        for (const char* key : {kHighlightVignetteOnKey, kCursorCenteringKey, kBatteryAlertKey,
                                kTimeManagementKey, kHighlightCircleFreezeEffectKey})
            EXPECT_TRUE(t.at(key).isBool()) << key;
        EXPECT_TRUE(t.at(kHighlightCircleDiameterKey).isReal());
        EXPECT_TRUE(t.at(kHighlightVignetteDiameterKey).isInteger());
    }
}

TEST(SettingsTemplates, UserSettingsShape) {
    auto t = checkedTemplate(userSettingsPrefKey);
    EXPECT_TRUE(t.at(kTimerEnabledKey).isBool());
    EXPECT_TRUE(t.at(kTimerIndexKey).isInteger());
    const auto& timers = t.at(kTimerValuesArrayKey).array();
    ASSERT_EQ(timers.size(), 4u);
    for (size_t i = 0; i < timers.size(); ++i) {
        const auto& entry = timers[i].dictionary();
        EXPECT_TRUE(entry.at(kTimerRemainingTimeKey).isInteger());
        EXPECT_EQ(entry.at(kTimerIsEditableKey), platform::Value(i == 3));
        ASSERT_FALSE(entry.at(kTimerAlertsKey).array().empty());
        for (const auto& alert : entry.at(kTimerAlertsKey).array()) {
            EXPECT_TRUE(alert.dictionary().at(kTimerAlertEnabledKey).isBool());
            EXPECT_TRUE(alert.dictionary().at(kTimerAlertMinutesKey).isInteger());
        }
    }
    for (const auto& alert : t.at(kClockAlertsKey).array()) {
        EXPECT_TRUE(alert.dictionary().at(kClockAlertTimeKey).isInteger());
        EXPECT_TRUE(alert.dictionary().at(kClockAlertEnabledKey).isBool());
    }
}

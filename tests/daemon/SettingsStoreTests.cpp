#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "Analytics/PZAnalyticsController.h"
#include "App/AZApplicationDelegate.h"
#include "ApplicationBundleSupport.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/Merge.h"
#include "platform/core/Bundle.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/UserDefaults.h"
#include "support/BuildPaths.h"
#include "support/TempRoot.h"

using platform::UserDefaults;
using platform::Value;
using Dict = Value::Dictionary;

namespace {

class SettingsAnalytics : public PZAnalyticsController {
  public:
    void reportEventForKey(const std::string& keyPath, const Value& newValue, const Dict&) override {
        events.push_back("event " + keyPath + "=" + std::to_string(newValue.integerValue()));
    }
    void reportTimerAtIndex(std::uint64_t i) override { events.push_back("timer " + std::to_string(i)); }
    void reportTimerAlertAtTimerIndex(std::uint64_t i, std::uint64_t j) override {
        events.push_back("alert " + std::to_string(i) + "," + std::to_string(j));
    }
    void reportClockAlertAtIndex(std::uint64_t i) override { events.push_back("clock " + std::to_string(i)); }
    std::vector<std::string> events;
};

Dict templateFile(const std::string& name) {
    auto v = platform::readPropertyList(build_paths::sourceDir() + "/resources/" + name + ".plist");
    return v && v->isDictionary() ? v->dictionary() : Dict{};
}

// A clean preferences domain and an installed application bundle carrying the three templates.
class SettingsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        installApplicationBundle();
        PZAnalyticsController::setSharedInstanceForTesting(&analytics);
    }
    void TearDown() override {
        PZAnalyticsController::setSharedInstanceForTesting(nullptr);
        removeApplicationBundle();
    }
    // A new process: the store and the defaults are read again from disk.
    static void restart() {
        PZSettings::resetForTesting();
        UserDefaults::resetStandardForTesting();
    }
    static Dict stored(const std::string& key) {
        return UserDefaults::standard().dictionaryForKey(key).value_or(Dict{});
    }

    TempRoot root;
    SettingsAnalytics analytics;
};

}  // namespace

TEST_F(SettingsStoreTest, FirstUseCopiesTheThreeTemplates) {
    auto& store = PZSettings::sharedInstance();
    for (const char* key : {marvessaKey, quillonKey, userSettingsPrefKey}) {
        EXPECT_EQ(Value(stored(key)), Value(templateFile(key))) << key;
        EXPECT_TRUE(UserDefaults::standard().hasStoredValue(key)) << key;
    }
    EXPECT_EQ(Value(store.lumenorSettings()->dictionary()), Value(templateFile(marvessaKey)));
    EXPECT_EQ(Value(store.userSettings()->dictionary()), Value(templateFile(userSettingsPrefKey)));
    EXPECT_EQ(store.lumenorPrefKey(), "4c2e1");
    EXPECT_EQ(store.corvexPrefKey(), "4c2e3");
    EXPECT_EQ(store.settingsForModel(0x4C2E1), store.lumenorSettings());
    for (std::uint64_t other : {0ull, 0x4C2E2ull, 0xFFFFull})
        EXPECT_EQ(store.settingsForModel(other), nullptr);
    EXPECT_EQ(PZSettings::settingsKeyPaths().size(), 35u);
}

TEST_F(SettingsStoreTest, PerModelEditIsWrittenAtOnceAndSurvivesARestart) {
    auto corvex = PZSettings::sharedInstance().settingsForModel(0x4C2E3);
    corvex->setObject(kHighlightMagnifierOnKey, false);
    corvex->setObject(kCursorSpeedKey, 9);
    EXPECT_EQ(stored(quillonKey).at(kHighlightMagnifierOnKey), Value(false));
    EXPECT_EQ(stored(marvessaKey), templateFile(marvessaKey));

    restart();
    auto reloaded = PZSettings::sharedInstance().settingsForModel(0x4C2E3);
    EXPECT_EQ(reloaded->objectForKey(kHighlightMagnifierOnKey), Value(false));
    EXPECT_EQ(reloaded->objectForKey(kCursorSpeedKey), Value(9));
}

TEST_F(SettingsStoreTest, UnobservedKeyTravelsWithTheNextObservedChange) {
    auto lumenor = PZSettings::sharedInstance().lumenorSettings();
    lumenor->setObject(kCursorHighlightBehaviourKey, "HighlightFirst");
    EXPECT_EQ(stored(marvessaKey).at(kCursorHighlightBehaviourKey), Value("CursorFirst"));
    lumenor->setObject(kBatteryAlertKey, false);
    EXPECT_EQ(stored(marvessaKey).at(kCursorHighlightBehaviourKey), Value("HighlightFirst"));
}

TEST_F(SettingsStoreTest, LateLoadedDictionaryIsWrittenBackToo) {
    auto& store = PZSettings::sharedInstance();
    store.setLumenorSettings(nullptr);
    auto late = store.settingsForModel(0x4C2E1);
    ASSERT_TRUE(late);
    late->setObject(kVibrationIntensityKey, 99);
    EXPECT_EQ(stored(marvessaKey).at(kVibrationIntensityKey), Value(99));
}

TEST_F(SettingsStoreTest, TimerSelectionIsWrittenAndReportedOnce) {
    auto user = PZSettings::sharedInstance().userSettings();
    user->setObject(kTimerIndexKey, 100);
    EXPECT_EQ(stored(userSettingsPrefKey).at(kTimerIndexKey), Value(100));
    EXPECT_EQ(analytics.events, std::vector<std::string>{"event kTimerIndexKey=100"});
}

TEST_F(SettingsStoreTest, AMissingOrUnreadableTimerIndexIsTheClock) {
    auto& store = PZSettings::sharedInstance();
    auto user = store.userSettings();
    EXPECT_EQ(store.timerIndex(), 0) << "the template's choice";
    user->setObject(kTimerIndexKey, 2);
    EXPECT_EQ(store.timerIndex(), 2);
    user->removeObject(kTimerIndexKey);
    EXPECT_EQ(store.timerIndex(), TimerIndexClock);
    user->setObject(kTimerIndexKey, Value("15"));
    EXPECT_EQ(store.timerIndex(), TimerIndexClock);
}

TEST_F(SettingsStoreTest, TimerAlertAndClockSetters) {
    auto& store = PZSettings::sharedInstance();
    const Dict before = stored(userSettingsPrefKey);
    EXPECT_TRUE(store.setTimerAlertAtTimerIndex(3, 0, kTimerAlertMinutesKey, Value(10)));
    Dict after = stored(userSettingsPrefKey);
    EXPECT_EQ(store.getTimerAlertAtTimerIndex(3, 0, kTimerAlertMinutesKey), Value(10));
    auto& entry = after[kTimerValuesArrayKey].mutableArray()[3].mutableDictionary();
    entry[kTimerAlertsKey].mutableArray()[0].mutableDictionary()[kTimerAlertMinutesKey] =
        before.at(kTimerValuesArrayKey)
            .array()[3]
            .dictionary()
            .at(kTimerAlertsKey)
            .array()[0]
            .dictionary()
            .at(kTimerAlertMinutesKey);
    EXPECT_EQ(Value(after), Value(before)) << "only that alert changed";

    EXPECT_TRUE(store.setTimerAtIndex(3, kTimerRemainingTimeKey, Value(45)));
    EXPECT_EQ(store.getTimerAtIndex(3, kTimerRemainingTimeKey), Value(45));
    EXPECT_TRUE(store.setClockAlertAtIndex(1, kClockAlertEnabledKey, Value(true)));
    EXPECT_EQ(store.getClockAlertAtIndex(1, kClockAlertEnabledKey), Value(true));
    EXPECT_EQ(
        stored(userSettingsPrefKey).at(kClockAlertsKey).array()[1].dictionary().at(kClockAlertEnabledKey),
        Value(true));
    EXPECT_EQ(analytics.events, (std::vector<std::string>{"alert 3,0", "timer 3", "clock 1"}));
}

TEST_F(SettingsStoreTest, IndexesOutsideTheTemplateChangeNothing) {
    auto& store = PZSettings::sharedInstance();
    const Dict before = stored(userSettingsPrefKey);
    platform::setLogSink([](platform::LogLevel, std::string_view) {});
    EXPECT_FALSE(store.setTimerAtIndex(4, kTimerRemainingTimeKey, Value(1)));
    EXPECT_FALSE(store.setTimerAlertAtTimerIndex(0, 99, kTimerAlertMinutesKey, Value(1)));
    EXPECT_FALSE(store.setClockAlertAtIndex(~0ull, kClockAlertEnabledKey, Value(true)));
    platform::setLogSink({});
    EXPECT_TRUE(store.getTimerAtIndex(17, kTimerRemainingTimeKey).isNull());
    EXPECT_TRUE(store.getTimerAlertAtTimerIndex(3, 5, kTimerAlertMinutesKey).isNull());
    EXPECT_EQ(Value(stored(userSettingsPrefKey)), Value(before));
    EXPECT_TRUE(analytics.events.empty());
}

TEST_F(SettingsStoreTest, TopLevelKeysAndRegisteredDefaults) {
    AZApplicationDelegate::initialize();
    auto& store = PZSettings::sharedInstance();
    for (const char* key : {kSoftwareAutoUpdateKey, kStartCorvalleOnStartupKey, kAllowDataCollectionKey,
                            firstTimeRunKey, kNewFeatureAvaliable}) {
        EXPECT_TRUE(store.boolForKey(key)) << key;
        EXPECT_FALSE(UserDefaults::standard().hasStoredValue(key)) << key;
    }
    EXPECT_FALSE(store.boolForKey(kSilentRunningKey));
    EXPECT_FALSE(UserDefaults::standard().hasStoredValue(kSilentRunningKey));

    store.setObject(Value("YES"), "text");
    EXPECT_FALSE(store.boolForKey("text"));
    EXPECT_EQ(store.integerForKey("absent"), 0);
    EXPECT_EQ(store.dictionaryForKey("text"), std::nullopt);
    store.setBool(true, kSilentRunningKey);
    EXPECT_TRUE(store.boolForKey(kSilentRunningKey));
    store.setObject(Value(7), kUIDKey);
    EXPECT_EQ(store.integerForKey(kUIDKey), 7);
    store.removeObjectForKey(kUIDKey);
    EXPECT_TRUE(store.objectForKey(kUIDKey).isNull());
}

// A number or a switch stored as another kind (a text, a dictionary) reads as its default, not as
// "off", and each such key is told: at the top level the registered default, in a settings
// dictionary the bundled template's value. Numbers and switches of the right kind stay as stored.
// The top-level switches of another kind are ones whose default is "on": read as stored, they would
// be "off".
TEST_F(SettingsStoreTest, ANumberOrSwitchStoredAsAnotherKindReadsAsItsDefault) {
    struct Case {
        const char* dictionary;  // nullptr: a top-level key
        const char* key;
        Value stored;
        Value expected;
        bool told;
    } cases[] = {
        {nullptr, kSoftwareAutoUpdateKey, Value("NO"), Value(true), true},
        {nullptr, kStartCorvalleOnStartupKey, Value(Dict{{"on", true}}), Value(true), true},
        {nullptr, kAllowDataCollectionKey, Value(false), Value(false), false},
        {marvessaKey, "kCursorSpeedKey", Value("fast"), Value(5), true},
        {marvessaKey, "kHighlightCircleCursorKey", Value(Dict{{"on", true}}), Value(false), true},
        {marvessaKey, "kBatteryAlertKey", Value(3), Value(3), false},
        {userSettingsPrefKey, "kTimerIndexKey", Value("3"), Value(0), true},
        {userSettingsPrefKey, "kTimerEnabledKey", Value("YES"), Value(false), true},
    };
    AZApplicationDelegate::initialize();
    for (const auto& c : cases) {
        if (!c.dictionary) {
            UserDefaults::standard().setObject(c.key, c.stored);
            continue;
        }
        Dict settings = stored(c.dictionary).empty() ? templateFile(c.dictionary) : stored(c.dictionary);
        settings[c.key] = c.stored;
        UserDefaults::standard().setObject(c.dictionary, Value(settings));
    }
    restart();
    AZApplicationDelegate::initialize();
    std::vector<std::string> lines;
    platform::setLogSink([&](platform::LogLevel, std::string_view line) { lines.emplace_back(line); });
    auto& store = PZSettings::sharedInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        if (!c.dictionary) {
            EXPECT_EQ(store.boolForKey(c.key), c.expected.boolValue());
        } else {
            auto live =
                std::string(c.dictionary) == marvessaKey ? store.lumenorSettings() : store.userSettings();
            ASSERT_TRUE(live);
            EXPECT_EQ(live->objectForKey(c.key), c.expected);
        }
    }
    for (const auto& c : cases) {
        const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(std::string("\"") + c.key + "\" is not a number or a switch") != std::string::npos;
        });
        EXPECT_EQ(said, c.told ? 1 : 0) << c.key;
    }
    platform::setLogSink(nullptr);
}

// The same inside the stored timer lists: a length, an alert or a clock time of another kind reads as
// the template's value at that place (the custom timer does not start at "overtime 0:00"), told once
// per key however many entries hold it. A list of plain values keeps its items.
TEST_F(SettingsStoreTest, ANumberOrSwitchInsideTheTimerListsStoredAsAnotherKindReadsAsItsDefault) {
    const Dict tmpl = templateFile(userSettingsPrefKey);
    const auto entry = [&](const Dict& d, std::size_t i) {
        return d.at(kTimerValuesArrayKey).array()[i].dictionary();
    };
    const auto alert = [&](const Dict& d, std::size_t i, std::size_t j) {
        return entry(d, i).at(kTimerAlertsKey).array()[j].dictionary();
    };
    const auto clock = [&](const Dict& d, std::size_t i) {
        return d.at(kClockAlertsKey).array()[i].dictionary();
    };
    Value user(tmpl);
    auto& timers = user.mutableDictionary()[kTimerValuesArrayKey].mutableArray();
    timers[3].mutableDictionary()[kTimerRemainingTimeKey] = Value("45");
    timers[0].mutableDictionary()[kTimerRemainingTimeKey] = Value(Dict{});
    timers[2].mutableDictionary()[kTimerIsEditableKey] = Value("YES");
    timers[1]
        .mutableDictionary()[kTimerAlertsKey]
        .mutableArray()[0]
        .mutableDictionary()[kTimerAlertMinutesKey] = Value(Value::Array{Value(5)});
    timers[3]
        .mutableDictionary()[kTimerAlertsKey]
        .mutableArray()[0]
        .mutableDictionary()[kTimerAlertMinutesKey] = Value(7);
    auto& clocks = user.mutableDictionary()[kClockAlertsKey].mutableArray();
    clocks[2].mutableDictionary()[kClockAlertTimeKey] = Value("17:00");
    clocks[0].mutableDictionary()[kClockAlertEnabledKey] = Value("on");
    // A list of plain values: its items are choices, not places with a default.
    user.mutableDictionary()["plainList"] = Value(Value::Array{Value("a"), Value(2)});
    UserDefaults::standard().setObject(userSettingsPrefKey, user);
    restart();
    std::vector<std::string> lines;
    platform::setLogSink([&](platform::LogLevel, std::string_view line) { lines.emplace_back(line); });
    auto& store = PZSettings::sharedInstance();
    platform::setLogSink(nullptr);

    EXPECT_EQ(store.getTimerAtIndex(3, kTimerRemainingTimeKey), entry(tmpl, 3).at(kTimerRemainingTimeKey));
    EXPECT_EQ(store.getTimerAtIndex(0, kTimerRemainingTimeKey), entry(tmpl, 0).at(kTimerRemainingTimeKey));
    EXPECT_EQ(store.getTimerAtIndex(2, kTimerIsEditableKey), entry(tmpl, 2).at(kTimerIsEditableKey));
    EXPECT_EQ(store.getTimerAlertAtTimerIndex(1, 0, kTimerAlertMinutesKey),
              alert(tmpl, 1, 0).at(kTimerAlertMinutesKey));
    EXPECT_EQ(store.getTimerAlertAtTimerIndex(3, 0, kTimerAlertMinutesKey), Value(7));
    EXPECT_EQ(store.getClockAlertAtIndex(2, kClockAlertTimeKey), clock(tmpl, 2).at(kClockAlertTimeKey));
    EXPECT_EQ(store.getClockAlertAtIndex(0, kClockAlertEnabledKey), clock(tmpl, 0).at(kClockAlertEnabledKey));
    EXPECT_EQ(store.userSettings()->objectForKey("plainList"), (Value(Value::Array{Value("a"), Value(2)})));

    struct Told {
        const char* place;
        std::size_t lines;
    } told[] = {
        {"\"kTimerValuesArrayKey\" \"kTimerRemainingTimeKey\"", 1},
        {"\"kTimerValuesArrayKey\" \"kTimerIsEditableKey\"", 1},
        {"\"kTimerValuesArrayKey\" \"kTimerAlertsKey\" \"kTimerAlertMinutesKey\"", 1},
        {"\"kClockAlertsKey\" \"kClockAlertTimeKey\"", 1},
        {"\"kClockAlertsKey\" \"kClockAlertEnabledKey\"", 1},
        {"\"kTimerAlertEnabledKey\"", 0},
    };
    for (const auto& t : told) {
        const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(std::string("\"User Settings\" entry ") + t.place +
                          " is not a number or a switch") != std::string::npos;
        });
        EXPECT_EQ(static_cast<std::size_t>(said), t.lines) << t.place << "\n"
                                                           << ::testing::PrintToString(lines);
    }
}

// The older layout: per-device keys and the timer choice at the top level, no per-model dictionary.
class LegacyMigrationTest : public SettingsStoreTest {
  protected:
    static void legacy(const std::string& key, const Value& value) {
        UserDefaults::standard().setObject(key, value);
    }
    static Dict migrate() {
        PZSettingsKeysAndConstants::updateSettings();
        return stored(userSettingsPrefKey);
    }
    static const Dict& customEntry(const Dict& user) {
        return user.at(kTimerValuesArrayKey).array()[3].dictionary();
    }
};

TEST_F(LegacyMigrationTest, TimerValues) {
    const Dict tmpl = templateFile(userSettingsPrefKey);
    const Value templateAlert = customEntry(tmpl).at(kTimerAlertsKey).array()[0];
    struct Case {
        Value timerValue;   // null: absent
        Value customValue;  // null: absent
        bool enabled;
        std::int64_t index;
    } cases[] = {
        {Value(), Value(), false, tmpl.at(kTimerIndexKey).integer()},
        {"kTimerValueNone", Value(), false, tmpl.at(kTimerIndexKey).integer()},
        {"kTimerValue15", Value(), true, 0},
        {"kTimerValue30", Value(), true, 1},
        {"kTimerValue60", Value(), true, 2},
        {"kTimerValueCustom", Value(), true, 3},
        {"kTimerValueClock", Value(), true, 100},
        {"kTimerValueSomething", Value(), false, tmpl.at(kTimerIndexKey).integer()},
        // A legacy custom length leaves the timers on, even after "kTimerValueNone".
        {"kTimerValueNone", 7, true, tmpl.at(kTimerIndexKey).integer()},
        {Value(), 5, true, tmpl.at(kTimerIndexKey).integer()},
    };
    for (const auto& c : cases) {
        // A clean domain for each case.
        restart();
        std::filesystem::remove(UserDefaults::standard().filePath());
        restart();
        if (!c.timerValue.isNull()) legacy(kTimerValueKey, c.timerValue);
        if (!c.customValue.isNull()) legacy(kTimerCustomValueKey, c.customValue);
        restart();
        PZSettings::sharedInstance();
        const std::string what = description(c.timerValue) + " / " + description(c.customValue);
        Dict user = migrate();
        ASSERT_FALSE(user.empty()) << what;
        EXPECT_EQ(user.at(kTimerEnabledKey), Value(c.enabled)) << what;
        EXPECT_EQ(user.at(kTimerIndexKey), Value(c.index)) << what;
        EXPECT_EQ(Value(PZSettings::sharedInstance().userSettings()->dictionary()), Value(user)) << what;
        for (const auto& [key, value] :
             {std::pair{kTimerValueKey, c.timerValue}, std::pair{kTimerCustomValueKey, c.customValue}}) {
            EXPECT_FALSE(UserDefaults::standard().hasStoredValue(key)) << what;
            if (value.isNull())
                EXPECT_FALSE(user.count(key)) << what;
            else
                EXPECT_EQ(user.at(key), value) << what;
        }
        if (c.customValue.integer() == 5) {
            EXPECT_EQ(customEntry(user).at(kTimerRemainingTimeKey), Value(5));
            EXPECT_EQ(customEntry(user).at(kTimerAlertsKey).array()[0], templateAlert);
        }
        if (c.customValue.integer() == 7) {
            EXPECT_EQ(customEntry(user).at(kTimerRemainingTimeKey), Value(7));
            EXPECT_EQ(customEntry(user).at(kTimerAlertsKey).array()[0],
                      Value(Dict{{kTimerAlertEnabledKey, true}, {kTimerAlertMinutesKey, 5}}));
        }
    }
}

TEST_F(LegacyMigrationTest, MovesThe32PerDeviceKeysIntoTheLiveDictionary) {
    std::int64_t n = 1000;
    for (const char* key : kLegacyPerDeviceKeys) legacy(key, Value(static_cast<long long>(n++)));
    legacy(kHighlightVignetteFreezeEffectKey, true);
    legacy("kCurrentHighlightWriteOnlyKey", 1);
    legacy("kbatteryAlertChargeLevelKey", 1);
    restart();
    auto& store = PZSettings::sharedInstance();
    ASSERT_TRUE(store.legacyLayoutFound());
    migrate();

    n = 1000;
    const Dict moved = stored(marvessaKey);
    for (const char* key : kLegacyPerDeviceKeys) {
        EXPECT_EQ(moved.at(key), Value(static_cast<long long>(n))) << key;
        EXPECT_EQ(store.lumenorSettings()->objectForKey(key), Value(static_cast<long long>(n))) << key;
        EXPECT_FALSE(UserDefaults::standard().hasStoredValue(key)) << key;
        ++n;
    }
    // Freeze keys stay where they are; the rest of the dictionary comes from the template.
    EXPECT_TRUE(UserDefaults::standard().hasStoredValue(kHighlightVignetteFreezeEffectKey));
    EXPECT_EQ(moved.at(kHighlightVignetteFreezeEffectKey),
              templateFile(marvessaKey).at(kHighlightVignetteFreezeEffectKey));
    EXPECT_FALSE(UserDefaults::standard().hasStoredValue("kCurrentHighlightWriteOnlyKey"));
    EXPECT_FALSE(UserDefaults::standard().hasStoredValue("kbatteryAlertChargeLevelKey"));
    EXPECT_EQ(UserDefaults::standard().objectForKey(kSettingsVersionKey), Value("200"));

    // A migrated value is the live one: a later edit keeps it.
    store.lumenorSettings()->setObject(kBatteryAlertKey, false);
    EXPECT_EQ(stored(marvessaKey).at(kCursorSpeedKey), Value(1013));

    // At most once.
    UserDefaults::standard().setObject(kTimerValueKey, "kTimerValue60");
    migrate();
    EXPECT_TRUE(UserDefaults::standard().hasStoredValue(kTimerValueKey));
}

TEST_F(LegacyMigrationTest, OnlyTimerKeysLeaveThePerModelDictionaryAsTheTemplate) {
    legacy(kTimerValueKey, "kTimerValue30");
    restart();
    PZSettings::sharedInstance();
    migrate();
    EXPECT_EQ(Value(stored(marvessaKey)), Value(templateFile(marvessaKey)));
}

TEST_F(LegacyMigrationTest, NothingHappensWithoutTheOlderLayout) {
    PZSettings::sharedInstance();
    restart();
    legacy(kCursorSpeedKey, 3);  // a stray key once the per-model dictionary exists
    restart();
    EXPECT_FALSE(PZSettings::sharedInstance().legacyLayoutFound());
    migrate();
    EXPECT_TRUE(UserDefaults::standard().hasStoredValue(kCursorSpeedKey));
    EXPECT_TRUE(UserDefaults::standard().objectForKey(kSettingsVersionKey).isNull());
}

TEST(SettingsConstants, LegacyTimerDurations) {
    struct Case {
        const char* value;
        double seconds;
    } cases[] = {{"kTimerValueNone", 0},
                 {"kTimerValueClock", -1},
                 {"kTimerValue15", 900},
                 {"kTimerValue30", 1800},
                 {"kTimerValue60", 3600},
                 {"kTimerValueCustom", -2},
                 {"", -3},
                 {"kTimerValue45", -3}};
    for (auto& c : cases) EXPECT_EQ(PZITimerDurationFromValue(c.value), c.seconds) << c.value;
}

TEST_F(SettingsStoreTest, FactorySettingsAndUuids) {
    Dict factory = PZSettingsKeysAndConstants::createDefaultSettings();
    EXPECT_EQ(factory.at(kDontShowMojaveWarning), Value(false));
    EXPECT_EQ(factory.at(firstTimeRunKey), Value(true));
    EXPECT_EQ(factory.at(userSettingsPrefKey).dictionary().at(kTimerEnabledKey), Value(false));
    EXPECT_EQ(factory.at(userSettingsPrefKey).dictionary().at(kTimerValuesArrayKey),
              templateFile(userSettingsPrefKey).at(kTimerValuesArrayKey));
    std::set<std::string> ids;
    for (int i = 0; i < 4; ++i) ids.insert(PZSettingsKeysAndConstants::newUuidString());
    EXPECT_EQ(ids.size(), 4u);
    for (const auto& id : ids) EXPECT_EQ(id.size(), 36u);
}

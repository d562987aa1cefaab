#include "Settings/PZSettings.h"

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>

#include "Features/IFeature1B04SpecialKeys.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/SHResourcesManager.h"
#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"

using platform::Value;
using Dictionary = PZSettings::Dictionary;

namespace {

std::unique_ptr<PZSettings>& storage() {
    static std::unique_ptr<PZSettings> store;
    return store;
}

std::string modelKey(std::uint64_t modelId) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, modelId);
    return text;
}

bool isNumber(const Value& v) {
    return v.isInteger() || v.isReal() || v.isBool();
}

// A stored number or switch of another kind (a text, a dictionary) reads as its default instead of
// as "off", told once per key.
Value numberOrDefault(const std::string& where, const std::string& key, const Value& stored,
                      const Value& fallback) {
    if (stored.isNull() || isNumber(stored) || !isNumber(fallback)) return stored;
    static std::mutex toldMutex;
    static std::set<std::string> told;
    std::lock_guard lock(toldMutex);
    if (told.insert(where + key).second)
        platform::logf(platform::LogLevel::Warning,
                       "settings: %s\"%s\" is not a number or a switch; its default is used", where.c_str(),
                       key.c_str());
    return fallback;
}

// The stored value with each number or switch that the bundled one keeps, but that is stored as
// something else, taken from the bundled one: a dictionary entry by entry, a list of records (the
// timers, their alerts, the clock alerts) record by record as far as the bundled list reaches. A
// list of plain values (modifier keys) is a choice, with no default for its n-th item: left as it
// is. Told once per key, by its place ("User Settings" entry "kTimerValuesArrayKey"
// "kTimerRemainingTimeKey"). It goes only as deep as the bundled value, whatever the stored one holds.
void repairKinds(const std::string& where, Value& stored, const Value& bundled) {
    if (stored.isDictionary() && bundled.isDictionary()) {
        Dictionary& entries = stored.mutableDictionary();
        for (const auto& [entry, fallback] : bundled.dictionary())
            if (auto it = entries.find(entry); it != entries.end()) {
                it->second = numberOrDefault(where, entry, it->second, fallback);
                repairKinds(where + "\"" + entry + "\" ", it->second, fallback);
            }
    } else if (stored.isArray() && bundled.isArray()) {
        auto& items = stored.mutableArray();
        const auto& fallbacks = bundled.array();
        for (std::size_t i = 0; i < items.size() && i < fallbacks.size(); ++i)
            if (fallbacks[i].isDictionary()) repairKinds(where, items[i], fallbacks[i]);
    }
}

void repairEntryKinds(const std::string& key, Dictionary& stored, const Dictionary& bundled) {
    Value settings(std::move(stored));
    repairKinds("\"" + key + "\" entry ", settings, Value(bundled));
    stored = std::move(settings.mutableDictionary());
}

}  // namespace

PZSettings& PZSettings::sharedInstance() {
    auto& store = storage();
    if (!store) store.reset(new PZSettings());
    return *store;
}

void PZSettings::resetForTesting() {
    storage().reset();
}

PZSettings::PZSettings() {
    // Asked before the templates are copied in, after which the older layout cannot be told apart.
    legacyLayoutFound_ = PZSettingsKeysAndConstants::detectLegacyLayout();
    lumenorPrefKey_ = modelKey(kLumenorModelId);
    corvexPrefKey_ = modelKey(kCorvexModelId);
    lumenorSettings_ = getSettingsForModel(kLumenorModelId);
    corvexSettings_ = getSettingsForModel(kCorvexModelId);
    userSettings_ = getSettingsForKey(userSettingsPrefKey);
    observeSettings();
}

PZSettings::~PZSettings() {
    unobserveSettings();
}

PZSettings::LiveDictionary PZSettings::getSettingsForKey(const std::string& key) {
    auto& defaults = platform::UserDefaults::standard();
    std::optional<Dictionary> stored = defaults.dictionaryForKey(key);
    std::optional<Value> bundled = SHResourcesManager::instance().propertyListForResource(key);
    if (!stored) {
        if (bundled && bundled->isDictionary()) {
            stored = bundled->dictionary();
            defaults.setObject(key, *bundled);
        }
    } else if (bundled && bundled->isDictionary()) {
        repairEntryKinds(key, *stored, bundled->dictionary());
    }
    if (!stored) return nullptr;
    return platform::ObservableDictionary::create(std::move(*stored));
}

PZSettings::LiveDictionary PZSettings::getSettingsForModel(std::uint64_t modelId) {
    if (modelId != kLumenorModelId && modelId != kCorvexModelId) return nullptr;
    return getSettingsForKey(modelKey(modelId));
}

PZSettings::LiveDictionary PZSettings::settingsForModel(std::uint64_t modelId) {
    LiveDictionary* held = nullptr;
    if (modelId == kLumenorModelId)
        held = &lumenorSettings_;
    else if (modelId == kCorvexModelId)
        held = &corvexSettings_;
    if (!held) return nullptr;
    if (!*held) {
        *held = getSettingsForModel(modelId);
        // A dictionary loaded late is written back like the others.
        if (*held && observing_) observe(*held, settingsKeyPaths(), modelKey(modelId));
    }
    return *held;
}

void PZSettings::setLumenorSettings(LiveDictionary settings) {
    unobserve(lumenorSettings_);
    lumenorSettings_ = std::move(settings);
    if (observing_) observe(lumenorSettings_, settingsKeyPaths(), lumenorPrefKey_);
}

void PZSettings::setCorvexSettings(LiveDictionary settings) {
    unobserve(corvexSettings_);
    corvexSettings_ = std::move(settings);
    if (observing_) observe(corvexSettings_, settingsKeyPaths(), corvexPrefKey_);
}

void PZSettings::setUserSettings(LiveDictionary settings) {
    unobserve(userSettings_);
    userSettings_ = std::move(settings);
    if (observing_) observe(userSettings_, userSettingsKeyPaths(), userSettingsPrefKey);
}

std::vector<std::string> PZSettings::settingsKeyPaths() {
    return {kObservedPerModelKeys.begin(), kObservedPerModelKeys.end()};
}

std::vector<std::string> PZSettings::userSettingsKeyPaths() {
    return {kTimerEnabledKey, kTimerIndexKey};
}

std::vector<std::string> PZSettings::applicationSettingKeyPaths() {
    return {kSoftwareAutoUpdateKey, kStartCorvalleOnStartupKey, kAllowDataCollectionKey, kSilentRunningKey,
            firstTimeRunKey,        kNewFeatureAvaliable};
}

void PZSettings::observeSettings() {
    observing_ = true;
    observe(lumenorSettings_, settingsKeyPaths(), lumenorPrefKey_);
    observe(corvexSettings_, settingsKeyPaths(), corvexPrefKey_);
    observe(userSettings_, userSettingsKeyPaths(), userSettingsPrefKey);
}

void PZSettings::unobserveSettings() {
    observing_ = false;
    unobserve(lumenorSettings_);
    unobserve(corvexSettings_);
    unobserve(userSettings_);
}

void PZSettings::observe(const LiveDictionary& settings, const std::vector<std::string>& keyPaths,
                         const std::string& prefKey) {
    if (!settings) return;
    std::weak_ptr<platform::ObservableDictionary> weak = settings;
    const bool isUserSettings = prefKey == userSettingsPrefKey;
    settings->addObserver(
        this, keyPaths, platform::kObserveNew,
        [this, weak, prefKey, isUserSettings](const std::string& keyPath, const platform::KeyValueChange&) {
            auto live = weak.lock();
            if (!live) return;
            writeBack(prefKey, live);
            if (!isUserSettings) return;
            Value newValue = live->objectForKey(keyPath);
            if (newValue.isNull()) return;
            if (auto* analytics = PZAnalyticsReports::shared())
                analytics->reportEventForKey(keyPath, newValue, live->dictionary());
        });
}

void PZSettings::unobserve(const LiveDictionary& settings) {
    if (settings) settings->removeObserver(this);
}

void PZSettings::writeBack(const std::string& prefKey, const LiveDictionary& settings) const {
    if (!platform::UserDefaults::standard().setObject(prefKey, Value(settings->dictionary())))
        platform::logf(platform::LogLevel::Error, "settings: \"%s\" could not be written", prefKey.c_str());
}

PZSettings::LiveDictionary* PZSettings::heldForKey(const std::string& key) {
    if (key == lumenorPrefKey_) return &lumenorSettings_;
    if (key == corvexPrefKey_) return &corvexSettings_;
    if (key == userSettingsPrefKey) return &userSettings_;
    return nullptr;
}

void PZSettings::adoptSettings(const std::string& key, const Dictionary& settings) {
    LiveDictionary* held = heldForKey(key);
    if (held && *held) {
        (*held)->setDictionary(settings);
        writeBack(key, *held);
        return;
    }
    platform::UserDefaults::standard().setObject(key, Value(settings));
}

Value PZSettings::readEntry(const std::vector<Step>& path, const std::string& key) const {
    if (!userSettings_) return Value();
    Value current = Value(userSettings_->dictionary());
    for (const Step& step : path) {
        const Value* array = current.find(step.arrayKey);
        if (!array || !array->isArray() || step.index >= array->array().size()) return Value();
        Value next = array->array()[step.index];
        current = std::move(next);
    }
    const Value* v = current.find(key);
    return v ? *v : Value();
}

bool PZSettings::changeEntry(const std::vector<Step>& path, const std::string& key, const Value& value) {
    if (!userSettings_ || path.empty()) return false;
    Value top = userSettings_->objectForKey(path.front().arrayKey);
    Value* current = &top;
    bool first = true;
    for (const Step& step : path) {
        Value* array =
            first ? current
                  : (current->isDictionary() ? &current->mutableDictionary()[step.arrayKey] : nullptr);
        first = false;
        if (!array || !array->isArray() || step.index >= array->array().size() ||
            !array->array()[step.index].isDictionary()) {
            platform::logf(platform::LogLevel::Error, "settings: no entry %" PRIu64 " in %s; \"%s\" not set",
                           step.index, step.arrayKey, key.c_str());
            return false;
        }
        current = &array->mutableArray()[step.index];
    }
    current->mutableDictionary()[key] = value;
    userSettings_->setObject(path.front().arrayKey, top);
    return true;
}

std::int64_t PZSettings::timerIndex() const {
    const Value v = userSettings_ ? userSettings_->objectForKey(kTimerIndexKey) : Value();
    return v.isNumber() ? v.integerValue() : TimerIndexClock;
}

Value PZSettings::getTimerAtIndex(std::uint64_t index, const std::string& key) const {
    return readEntry({{kTimerValuesArrayKey, index}}, key);
}

bool PZSettings::setTimerAtIndex(std::uint64_t index, const std::string& key, const Value& value) {
    if (!changeEntry({{kTimerValuesArrayKey, index}}, key, value)) return false;
    if (auto* analytics = PZAnalyticsReports::shared()) analytics->reportTimerAtIndex(index);
    writeBack(userSettingsPrefKey, userSettings_);
    return true;
}

Value PZSettings::getTimerAlertAtTimerIndex(std::uint64_t index, std::uint64_t alertIndex,
                                            const std::string& key) const {
    return readEntry({{kTimerValuesArrayKey, index}, {kTimerAlertsKey, alertIndex}}, key);
}

bool PZSettings::setTimerAlertAtTimerIndex(std::uint64_t index, std::uint64_t alertIndex,
                                           const std::string& key, const Value& value) {
    if (!changeEntry({{kTimerValuesArrayKey, index}, {kTimerAlertsKey, alertIndex}}, key, value))
        return false;
    if (auto* analytics = PZAnalyticsReports::shared())
        analytics->reportTimerAlertAtTimerIndex(index, alertIndex);
    writeBack(userSettingsPrefKey, userSettings_);
    return true;
}

Value PZSettings::getClockAlertAtIndex(std::uint64_t index, const std::string& key) const {
    return readEntry({{kClockAlertsKey, index}}, key);
}

bool PZSettings::setClockAlertAtIndex(std::uint64_t index, const std::string& key, const Value& value) {
    if (!changeEntry({{kClockAlertsKey, index}}, key, value)) return false;
    if (auto* analytics = PZAnalyticsReports::shared()) analytics->reportClockAlertAtIndex(index);
    writeBack(userSettingsPrefKey, userSettings_);
    return true;
}

Value PZSettings::storedOrDefaultNumber(const std::string& key) const {
    const auto defaults = PZSettingsKeysAndConstants::registeredDefaults();
    const auto it = defaults.find(key);
    const Value value = objectForKey(key);
    return it == defaults.end() ? value : numberOrDefault("", key, value, it->second);
}

Value PZSettings::objectForKey(const std::string& key) const {
    return platform::UserDefaults::standard().objectForKey(key);
}

void PZSettings::setObject(const Value& value, const std::string& key) {
    if (!platform::UserDefaults::standard().setObject(key, value))
        platform::logf(platform::LogLevel::Error, "settings: \"%s\" could not be written", key.c_str());
}

void PZSettings::removeObjectForKey(const std::string& key) {
    setObject(Value(), key);
}

bool PZSettings::boolForKey(const std::string& key) const {
    Value v = storedOrDefaultNumber(key);
    if (!isNumber(v)) return false;
    return v.isReal() ? v.real() != 0 : v.integerValue() != 0;
}

void PZSettings::setBool(bool value, const std::string& key) {
    setObject(Value(value), key);
}

std::int64_t PZSettings::integerForKey(const std::string& key) const {
    Value v = storedOrDefaultNumber(key);
    return isNumber(v) ? v.integerValue() : 0;
}

std::optional<Dictionary> PZSettings::dictionaryForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (!v.isDictionary()) return std::nullopt;
    return v.dictionary();
}

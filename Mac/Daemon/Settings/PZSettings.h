#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Observable.h"
#include "platform/core/Value.h"

// The application's settings store. It holds the live per-model dictionaries ("4c2e1", "4c2e3")
// and the user settings ("User Settings"), filled from the user defaults or, the first time, from
// the bundle templates; other objects change them in place, and every change of an observed key
// writes the whole dictionary back to the user defaults at once. Top-level keys go straight to
// the user defaults. Main thread.
class PZSettings {
  public:
    using Dictionary = platform::Value::Dictionary;
    using LiveDictionary = std::shared_ptr<platform::ObservableDictionary>;

    static PZSettings& sharedInstance();
    // Drops the store so the next sharedInstance() loads afresh (tests; a restart of the process).
    static void resetForTesting();
    ~PZSettings();
    PZSettings(const PZSettings&) = delete;
    PZSettings& operator=(const PZSettings&) = delete;

    // The held dictionary of a known model (0x4C2E1, 0x4C2E3), loaded again (and observed) when it
    // is missing; null for other ids.
    LiveDictionary settingsForModel(std::uint64_t modelId);
    LiveDictionary getSettingsForModel(std::uint64_t modelId);
    // A new live copy of the user-defaults dictionary under the key; a missing one is first copied
    // from the bundle template of that name. Null when neither exists.
    LiveDictionary getSettingsForKey(const std::string& key);

    LiveDictionary lumenorSettings() const { return lumenorSettings_; }
    LiveDictionary corvexSettings() const { return corvexSettings_; }
    LiveDictionary userSettings() const { return userSettings_; }
    // Replacing a dictionary moves the store's observation to the new one.
    void setLumenorSettings(LiveDictionary settings);
    void setCorvexSettings(LiveDictionary settings);
    void setUserSettings(LiveDictionary settings);
    const std::string& lumenorPrefKey() const { return lumenorPrefKey_; }
    const std::string& corvexPrefKey() const { return corvexPrefKey_; }

    // Timer entries, their alerts and the clock alerts of the user settings. An index outside the
    // arrays reads null and changes nothing (logged); a change is reported to analytics and then
    // written. The setters answer whether the value was set.
    platform::Value getTimerAtIndex(std::uint64_t index, const std::string& key) const;
    // The timer chosen in the user settings (`kTimerIndexKey`). Every window reads it here, so that
    // a missing or unreadable value means the same everywhere: the clock (TimerIndexClock).
    std::int64_t timerIndex() const;
    bool setTimerAtIndex(std::uint64_t index, const std::string& key, const platform::Value& value);
    platform::Value getTimerAlertAtTimerIndex(std::uint64_t index, std::uint64_t alertIndex,
                                              const std::string& key) const;
    bool setTimerAlertAtTimerIndex(std::uint64_t index, std::uint64_t alertIndex, const std::string& key,
                                   const platform::Value& value);
    platform::Value getClockAlertAtIndex(std::uint64_t index, const std::string& key) const;
    bool setClockAlertAtIndex(std::uint64_t index, const std::string& key, const platform::Value& value);

    // Top-level application keys (stored or registered values).
    platform::Value objectForKey(const std::string& key) const;
    void setObject(const platform::Value& value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // A stored value of another kind than a number or a switch reads as the registered default.
    bool boolForKey(const std::string& key) const;
    void setBool(bool value, const std::string& key);
    std::int64_t integerForKey(const std::string& key) const;
    std::optional<Dictionary> dictionaryForKey(const std::string& key) const;

    static std::vector<std::string> settingsKeyPaths();
    static std::vector<std::string> userSettingsKeyPaths();
    static std::vector<std::string> applicationSettingKeyPaths();

    void observeSettings();
    void unobserveSettings();

    // Whether the user defaults held the older layout when the store was made (the legacy migration
    // asks), and the end of that state once migrated.
    bool legacyLayoutFound() const { return legacyLayoutFound_; }
    void legacyLayoutMigrated() { legacyLayoutFound_ = false; }
    // Puts a whole dictionary in place under a per-model or user-settings key: into the held live
    // dictionary when there is one, and into the user defaults.
    void adoptSettings(const std::string& key, const Dictionary& settings);

  private:
    // The stored value; a key registered as a number or a switch but stored as another kind gives
    // its registered default.
    platform::Value storedOrDefaultNumber(const std::string& key) const;
    PZSettings();
    struct Observation;
    void observe(const LiveDictionary& settings, const std::vector<std::string>& keyPaths,
                 const std::string& prefKey);
    void unobserve(const LiveDictionary& settings);
    void writeBack(const std::string& prefKey, const LiveDictionary& settings) const;
    LiveDictionary* heldForKey(const std::string& key);
    // One step into the user settings: the array under arrayKey, element index (a dictionary).
    struct Step {
        const char* arrayKey;
        std::uint64_t index;
    };
    platform::Value readEntry(const std::vector<Step>& path, const std::string& key) const;
    bool changeEntry(const std::vector<Step>& path, const std::string& key, const platform::Value& value);

    std::string lumenorPrefKey_;
    std::string corvexPrefKey_;
    LiveDictionary lumenorSettings_;
    LiveDictionary corvexSettings_;
    LiveDictionary userSettings_;
    bool legacyLayoutFound_ = false;
    bool observing_ = false;
};

#pragma once

// The portable edition's settings document "settings.json": one object per supported model with
// its feature records, and the user options. The store offers the application's settings
// operations (per-model key dictionaries, application keys), so values stored through them reach
// the records, which report the change and make the store write its document again.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Observable.h"
#include "portable-installer/PortableFeatures.h"

namespace platform {
class UserDefaults;
}

class DeviceSettings : public SettingsIsChanged {
  public:
    static std::shared_ptr<DeviceSettings> deviceSettingsFromDictionary(const PortableJson& object);
    static std::shared_ptr<DeviceSettings> defaultDeviceSettingsForModel(const std::string& modelKey);
    ~DeviceSettings() override;

    std::shared_ptr<platform::ObservableDictionary> getMacSettings();
    PortableJson save();

    std::uint64_t productID = 0;
    std::optional<std::string> image, name, bustype, pairingmethod, devicetype, osversion;
    // Feature id in lower-case hexadecimal without prefix ("1b04") -> record, in the order entered.
    std::vector<std::pair<std::string, std::shared_ptr<DevioFeature>>> features;

  private:
    void enter(std::shared_ptr<DevioFeature> feature);
};

class UserOptions : public SettingsIsChanged {
  public:
    // None for an empty or absent list.
    static std::shared_ptr<UserOptions> userOptionsFromDictionary(const PortableJson& object);
    static std::shared_ptr<UserOptions> defaultUserOptions();
    static const std::vector<std::string>& keyPaths();
    ~UserOptions() override;

    std::shared_ptr<platform::ObservableDictionary> getApplicationSettings();
    PortableJson save();

    bool automaticCheckForUpdates = false, lumenorOnStartUp = false, collectAnonymousData = false;
    bool hiddenMode = false, firstRun = false, analyticsTracker = false;
    std::optional<std::string> uid;

  private:
    DictionaryObservations observations_;
};

// The operations of the application's settings store, so that code written against them runs on the
// portable settings document too: per-model key dictionaries, application keys and the timer
// accessors.
class GlobalSetting {
  public:
    virtual ~GlobalSetting() = default;
    virtual std::shared_ptr<platform::ObservableDictionary> settingsForModel(std::uint64_t modelId) = 0;
    virtual platform::Value objectForKey(const std::string& key) const = 0;
    virtual void setObject(const platform::Value& value, const std::string& key) = 0;
    virtual void removeObjectForKey(const std::string& key) = 0;
    virtual std::optional<platform::Value::Dictionary> dictionaryForKey(const std::string& key) const = 0;
    virtual bool boolForKey(const std::string& key) const = 0;
    virtual std::int64_t integerForKey(const std::string& key) const = 0;
    virtual void setBool(bool value, const std::string& key) = 0;
    virtual void setTimerAtIndex(std::size_t index, const std::string& key, const platform::Value& object) = 0;
    virtual platform::Value getTimerAtIndex(std::size_t index, const std::string& key) const = 0;
    virtual void setTimerAlertAtTimerIndex(std::size_t timerIndex, std::size_t alertIndex, const std::string& key,
                                           const platform::Value& object) = 0;
    virtual platform::Value getTimerAlertAtTimerIndex(std::size_t timerIndex, std::size_t alertIndex,
                                                      const std::string& key) const = 0;
    virtual void setClockAlertAtIndex(std::size_t index, const std::string& key, const platform::Value& object) = 0;
    virtual platform::Value getClockAlertAtIndex(std::size_t index, const std::string& key) const = 0;
};

class CommonSettings : public GlobalSetting {
  public:
    static const std::vector<std::string>& supportDevices();
    // None when the file cannot be read.
    static std::shared_ptr<CommonSettings> commonSettingsFromURL(const std::string& hostFile);
    // The store kept beside the running application: "settings.json" two folders above its bundle,
    // read when it exists, otherwise the defaults (which are written there when they change).
    static std::shared_ptr<CommonSettings> commonSettings();
    // Default records of both models and default user options; changes are written to urlSettings.
    static std::shared_ptr<CommonSettings> defaultCommonSettings(std::string urlSettings);
    ~CommonSettings() override;
    CommonSettings(const CommonSettings&) = delete;
    CommonSettings& operator=(const CommonSettings&) = delete;

    // The per-model key dictionary of 0x4C2E1 or 0x4C2E3, made on first request; none for other ids.
    std::shared_ptr<platform::ObservableDictionary> settingsForModel(std::uint64_t modelId) override;

    platform::Value objectForKey(const std::string& key) const override;
    void setObject(const platform::Value& value, const std::string& key) override;
    void removeObjectForKey(const std::string& key) override;
    std::optional<platform::Value::Dictionary> dictionaryForKey(const std::string& key) const override;
    bool boolForKey(const std::string& key) const override;
    std::int64_t integerForKey(const std::string& key) const override;
    void setBool(bool value, const std::string& key) override;
    // The document keeps no timers or alerts: these store nothing and give nothing.
    void setTimerAtIndex(std::size_t, const std::string&, const platform::Value&) override {}
    platform::Value getTimerAtIndex(std::size_t, const std::string&) const override { return {}; }
    void setTimerAlertAtTimerIndex(std::size_t, std::size_t, const std::string&, const platform::Value&) override {}
    platform::Value getTimerAlertAtTimerIndex(std::size_t, std::size_t, const std::string&) const override {
        return {};
    }
    void setClockAlertAtIndex(std::size_t, const std::string&, const platform::Value&) override {}
    platform::Value getClockAlertAtIndex(std::size_t, const std::string&) const override { return {}; }

    // Writes the document pretty-printed and atomically; NO when it could not be written.
    bool exportToURL(const std::string& hostFile);
    PortableJson document();

    bool isImport = false;
    platform::Value::Dictionary userSettings;
    std::map<std::string, std::shared_ptr<DeviceSettings>> devices;
    std::shared_ptr<UserOptions> userOptions;
    std::shared_ptr<platform::ObservableDictionary> lumenorSettings, corvexSettings;
    std::shared_ptr<platform::ObservableDictionary> applicationSettings;
    std::string urlSettings;

  private:
    CommonSettings() = default;
    void enterDevice(const std::string& key, std::shared_ptr<DeviceSettings> record);
    void adoptUserOptions(std::shared_ptr<UserOptions> options);
    void changeReported();
};

// The settings step of a copy to the drive: the document that goes to "Software/settings.json" of
// the drive's folder. A plain installation gives the defaults with the analytics choice; an export
// carries the presenter's settings from the application's settings domain.
std::vector<std::uint8_t> portablePlainSettingsDocument(bool analyticsOn);
std::vector<std::uint8_t> portableExportSettingsDocument(const platform::UserDefaults& presenterSettings);

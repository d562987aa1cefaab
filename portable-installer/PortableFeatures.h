#pragma once

// The feature records of the portable edition's settings document: battery levels, presenter
// control, the special keys with the task each key performs, and pointer speed. Each record reads
// and writes its JSON object and maps its values to and from a per-model key dictionary in the
// application's settings vocabulary, so that values stored there later change the record.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/Observable.h"
#include "platform/ui/Color.h"

using PortableJson = nlohmann::ordered_json;

// A record that reports changes: setting isChanged to YES tells the owner, which passes it up.
class SettingsIsChanged {
  public:
    virtual ~SettingsIsChanged() = default;
    bool isChanged() const { return isChanged_; }
    void setIsChanged(bool changed) {
        isChanged_ = changed;
        if (changed && onChanged_) onChanged_();
    }
    void setChangeHandler(std::function<void()> handler) { onChanged_ = std::move(handler); }

  private:
    bool isChanged_ = false;
    std::function<void()> onChanged_;
};

// Keys of one dictionary observed by a record, ended when the record goes.
class DictionaryObservations {
  public:
    ~DictionaryObservations() { end(); }
    void observe(const std::shared_ptr<platform::ObservableDictionary>& dict, const std::string& key,
                 std::function<void(const platform::Value&)> handler);
    void end();

  private:
    std::vector<std::pair<std::weak_ptr<platform::ObservableDictionary>, platform::ObservationToken>> tokens_;
};

namespace CSColorAddition {
platform::Color csColorWithARGBValue(std::uint32_t argb);
std::string csColorToARGBString(const platform::Color& color);
}  // namespace CSColorAddition

// "0x1b04", "1B04" -> 0x1b04; none for anything else.
std::optional<std::uint64_t> portableParseHex(const std::string& text);
std::string portableHexText(std::uint64_t value);  // "0x" + lower-case digits
// A stored number's boolean value: NO for texts and anything else that is not a number.
bool portableTruth(const platform::Value& v);

class Task {
  public:
    virtual ~Task() = default;
    static std::shared_ptr<Task> taskFromDictionary(const PortableJson& object);
    static std::shared_ptr<Task> defaultTaskFromName(const std::string& taskClass, std::int64_t taskId);

    virtual void initWitDictionary(const PortableJson& object);
    virtual void appendMacSettingsToDictionary(const std::shared_ptr<platform::ObservableDictionary>& dict,
                                               std::uint8_t controlId);
    virtual PortableJson save();

    std::optional<std::string> taskClass;
    std::int64_t taskId = 0;
};

class HighlightTask : public Task, public SettingsIsChanged {
  public:
    HighlightTask() { setDefaultValues(); }
    void setDefaultValues();
    void updateHighlightList(const std::vector<std::string>& names);
    static const std::vector<std::string>& keyPaths();

    void initWitDictionary(const PortableJson& object) override;
    void appendMacSettingsToDictionary(const std::shared_ptr<platform::ObservableDictionary>& dict,
                                       std::uint8_t controlId) override;
    PortableJson save() override;

    double diametervignette, diametermagnifier, diametercircle;
    std::int64_t showcursorvignette, freezevignette, vignettecolorlocation;
    std::int64_t showcursormagnifier, freezemagnifier, magnifiercolorlocation;
    std::int64_t showcursorcircle, freezecircle, circlecolorlocation, cursorCentering;
    std::string vignettecolor, magnifiercolor, circlecolor, highlightlist, isactive;

  private:
    void changed(const std::string& key, const platform::Value& value);
    void switchEffect(const std::string& name, bool on);
    DictionaryObservations observations_;
};

class FocusScreenTask : public Task {
  public:
    void initWithMode(std::int64_t m) {
        mode = m;
        isActive = false;
    }
    void initWitDictionary(const PortableJson& object) override;
    void appendMacSettingsToDictionary(const std::shared_ptr<platform::ObservableDictionary>& dict,
                                       std::uint8_t controlId) override;
    PortableJson save() override;
    std::int64_t mode = 0;
    bool isActive = false;
};

class VirtualKeyTask : public Task {
  public:
    void initWitDictionary(const PortableJson& object) override;
    void appendMacSettingsToDictionary(const std::shared_ptr<platform::ObservableDictionary>&, std::uint8_t) override {}
    PortableJson save() override;
    bool alt = false, ctrl = false, shift = false, win = false, configure = false;
    std::int64_t vkey = 0, extkey = 0;
};

class SpecialKey : public SettingsIsChanged {
  public:
    void initWitDictionary(const PortableJson& object);
    void initWitControlID(std::uint8_t id);
    void appendMacSettingsToDictionary(const std::shared_ptr<platform::ObservableDictionary>& dict);
    PortableJson save();

    std::uint8_t controlId = 0;
    bool reprogrammable = false, rawxy = false;
    std::optional<bool> generic;
    std::optional<std::string> type;
    std::shared_ptr<Task> task;

  private:
    void setTask(std::shared_ptr<Task> t);
    void holdActionChanged(const platform::Value& value);
    DictionaryObservations observations_;
};

class DevioFeature : public SettingsIsChanged {
  public:
    virtual ~DevioFeature() = default;
    static std::shared_ptr<DevioFeature> devioFeatureFromDictionary(const PortableJson& object);
    static std::shared_ptr<DevioFeature> defaultDevioFeature(std::uint64_t featureId, const std::string& model);

    virtual void initWitDictionary(const PortableJson& object) = 0;
    virtual void initDefaultForModel(const std::string& model) = 0;
    virtual void appendMacSettingsToDictionary(const std::shared_ptr<platform::ObservableDictionary>&) {}
    PortableJson save();

    std::uint64_t featureId = 0;

  protected:
    virtual void saveBody(PortableJson& object) = 0;
    DictionaryObservations observations_;
};

class FeatureBatteryUnifiedLeveStatus : public DevioFeature {
  public:
    void initWitDictionary(const PortableJson& object) override;
    void initDefaultForModel(const std::string& model) override;
    std::int64_t numberOfLevels = 0, flags = 0, nominalBatteryLife = 0, batteryCriticalLife = 0;

  protected:
    void saveBody(PortableJson& object) override;
};

class FeaturePresenterControl : public DevioFeature {
  public:
    void initWitDictionary(const PortableJson& object) override;
    void initDefaultForModel(const std::string& model) override;
    void appendMacSettingsToDictionary(const std::shared_ptr<platform::ObservableDictionary>& dict) override;
    std::int64_t capability = 0, vibrationintensity = 0;
    bool timealert = false, batteryalert = false;

  protected:
    void saveBody(PortableJson& object) override;
};

class FeatureSpecialKeys : public DevioFeature {
  public:
    void initWitDictionary(const PortableJson& object) override;
    void initDefaultForModel(const std::string& model) override;
    void appendMacSettingsToDictionary(const std::shared_ptr<platform::ObservableDictionary>& dict) override;
    std::vector<std::shared_ptr<SpecialKey>> controls;

  protected:
    void saveBody(PortableJson& object) override;

  private:
    void add(std::shared_ptr<SpecialKey> key);
};

class FeaturePointerMotionScaling : public DevioFeature {
  public:
    void initWitDictionary(const PortableJson& object) override;
    void initDefaultForModel(const std::string& model) override;
    void appendMacSettingsToDictionary(const std::shared_ptr<platform::ObservableDictionary>& dict) override;
    std::int64_t minimum = 0, maximum = 0, current = 0;

  protected:
    void saveBody(PortableJson& object) override;
};

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices/SecureDFUWrapper.h"
#include "platform/core/Observable.h"

namespace devio {
class IDevice;
}

// Observable keys of a device object and its two process-local firmware-update notifications.
inline constexpr const char* settingsKey = "settings";
inline constexpr const char* chargingKey = "isCharging";
inline constexpr const char* batteryPercentageKey = "batteryPercentage";
inline constexpr const char* updatePercentKey = "updatePercentDone";
inline constexpr const char* updateStateKey = "updateState";
inline constexpr const char* deviceLowBatteryKey = "lowBattery";
inline constexpr const char* deviceOutOfRangeKey = "outOfRange";
inline constexpr const char* firmwareVersionStringKey = "firmwareVersionString";
inline constexpr const char* versionStringKey = "versionString";
inline constexpr const char* connectStateKey = "connectState";
inline constexpr const char* deviceBusTypeKey = "busType";
inline constexpr const char* performingDFUKey = "performingDFU";
inline constexpr const char* DFUWillStartNotification = "DFUWillStart";
inline constexpr const char* DFUDidEndNotification = "DFUDidEnd";

// Presenter keep-alive interval the registry passes on.
inline constexpr int kKeepAliveInterval = 45;

// The user interface's model of one presenter remote as the device library sees it (a remote behind
// a receiver and the same remote over Bluetooth are two objects). Its observable properties follow
// the remote's battery, connection, firmware and firmware update; its operations send the presenter
// settings, vibration and pointer speed. Main thread, except the vibration command.
class PZDevice : public platform::Observable {
  public:
    using LiveDictionary = std::shared_ptr<platform::ObservableDictionary>;
    // The presenter-key bridge that observes this device's settings (it is told of the removal).
    class SettingsObserver {
      public:
        virtual ~SettingsObserver() = default;
        virtual void removeObservationOfDevice(PZDevice& device) = 0;
    };

    // Null for a device of neither presenter model.
    static std::shared_ptr<PZDevice> initWithIDevice(std::shared_ptr<devio::IDevice> device);
    ~PZDevice() override;

    // The twelve observable keys, in order; the per-model setting keys.
    static std::vector<std::string> keyPathsForProperties();
    static std::vector<std::string> settingsKeyPaths();

    // Asked of the device at the moment they are read.
    int connectionState() const;  // 1 connected, else 2
    int busType() const;          // 3 USB, 2 receiver, 1 Bluetooth, 0 other
    std::string busTypeString() const;
    std::uint32_t modelId() const;
    std::string versionString() const;
    std::string firmwareVersionString() const;
    std::int64_t chargeAsPercent() const;
    bool isCharging() const;
    bool isPluggedIn() const;
    std::uint32_t serialNumber();
    std::string hashedUnitId();
    bool canUpdate() const;
    std::string deviceName() const;
    std::string deviceIdentifier() const;
    std::string fullFirmwareApplicationVersionString() const;
    std::string fullFirmwareBootloaderVersionString() const;
    std::string regionBootloaderVersionString() const;

    // The connection refresh after the 1-second connect delay.
    void updateConnectState();
    void updateBatteryInfo();
    // False (and nothing stored) when the version cannot be read.
    bool updateVersionInfo();
    bool updateBootVersionInfo();
    bool isInDFUMode();
    bool isDFUValidForFormattedVersion(std::uint16_t build, std::uint16_t version);
    // False when there is no device or the transfer refuses to start; the update has then ended.
    bool startDFUWithData(std::vector<std::uint8_t> image);
    void completeDFUUpdate();
    bool resetDevice();
    void applyUserDefaultsWithKeepAliveInterval(int interval);
    void clearKeepAlive();
    void beginKeepAliveEvery(int interval);
    void endKeepAlive();
    void setVibrationFlags();
    void applyDefaultVibrationIntensity();
    // Sent from the global high-priority queue.
    void vibrateWithIntensity(int intensity, int duration);
    void vibrate();
    void setCursorSpeed(std::int64_t speed);
    void deviceRemoval();

    // Stored properties; every setter tells the observers.
    std::uint32_t color() const { return mColor; }
    void setColor(std::uint32_t v) { set("color", mColor, v); }
    std::uint32_t unitId() const { return mUnitId; }
    void setUnitId(std::uint32_t v) { set("unitId", mUnitId, v); }
    const std::string& path() const { return mPath; }
    const std::string& prefKey() const { return mPrefKey; }
    const std::string& udid() const { return mUdid; }
    std::uint16_t bcdBuild() const { return bcdBuild_; }
    void setBcdBuild(std::uint16_t v) { set("bcdBuild", bcdBuild_, v); }
    std::uint16_t bcdVersion() const { return bcdVersion_; }
    void setBcdVersion(std::uint16_t v) { set("bcdVersion", bcdVersion_, v); }
    std::uint16_t bootBcdBuild() const { return bootBcdBuild_; }
    std::uint16_t bootBcdVersion() const { return bootBcdVersion_; }
    void setBootBcdVersion(std::uint16_t v) { set("bootBcdVersion", bootBcdVersion_, v); }
    std::uint32_t rdnf() const { return rdnf_; }
    std::int32_t updateState() const { return mUpdateState; }
    void setUpdateState(std::int32_t v) { set(updateStateKey, mUpdateState, v); }
    std::uint64_t updatePercentDone() const { return mUpdatePercentDone; }
    void setUpdatePercentDone(std::uint64_t v) { set(updatePercentKey, mUpdatePercentDone, v); }
    std::int64_t batteryPercentage() const { return mBatteryPercentage; }
    void setBatteryPercentage(std::int64_t v) { set(batteryPercentageKey, mBatteryPercentage, v); }
    bool lowBattery() const { return mLowBattery; }
    void setLowBattery(bool v) { set(deviceLowBatteryKey, mLowBattery, v); }
    bool outOfRange() const { return mOutOfRange; }
    bool performingDFU() const { return mPerformingDFU; }
    void setPerformingDFU(bool v) { set(performingDFUKey, mPerformingDFU, v); }
    bool inConnectDelay() const { return mInConnectDelay; }
    int connectState() const { return connectState_; }
    void setConnectState(int v) { set(connectStateKey, connectState_, v); }
    bool observedByUserMenuWindowController() const { return observedByUserMenuWindowController_; }
    void setObservedByUserMenuWindowController(bool v) { observedByUserMenuWindowController_ = v; }
    LiveDictionary settings() const { return mSettings.lock(); }
    std::optional<std::chrono::system_clock::time_point> highlightStartTime() const { return highlightStartTime_; }
    void setHighlightStartTime(std::optional<std::chrono::system_clock::time_point> t) { highlightStartTime_ = t; }
    std::shared_ptr<SettingsObserver> ZR1B04FeatureImplementationObserver() const { return observer_.lock(); }
    void setZR1B04FeatureImplementationObserver(std::weak_ptr<SettingsObserver> o) { observer_ = std::move(o); }
    const std::string& formattedVersionString() const { return formattedVersionString_; }
    const std::vector<std::uint8_t>& fwData() const { return fwData_; }
    const SecureDFUWrapper::Progress& infoBlock() const { return mInfoBlock; }
    const std::shared_ptr<devio::IDevice>& idevice() const { return mIdevice; }
    const std::shared_ptr<SecureDFUWrapper>& dFUWrapper() const { return mDFUWrapper; }

    explicit PZDevice(std::shared_ptr<devio::IDevice> device);

  private:
    template <class T>
    void set(const char* key, T& field, T value) {
        willChangeValueForKey(key);
        field = value;
        didChangeValueForKey(key);
    }
    void setInConnectDelay(bool v) { set("inConnectDelay", mInConnectDelay, v); }
    void refreshConnection();
    void settingChanged(const std::string& key);
    void observeSettings();
    void unobserveSettings();
    std::int64_t settingInteger(const char* key) const;
    // The battery status call's three values; nothing without the feature.
    bool batteryStatus(short* level, short* status) const;
    bool readVersion(int firmwareType, std::uint16_t* build, std::uint16_t* version, std::uint32_t* rdnf,
                     std::string* text);
    template <class F>
    void presenterSettings(F&& send);

    bool mLowBattery = false;
    bool mOutOfRange = false;
    bool mPerformingDFU = false;
    bool mInConnectDelay = false;
    bool observedByUserMenuWindowController_ = false;
    std::uint16_t bcdBuild_ = 0;
    std::uint16_t bcdVersion_ = 0;
    std::uint16_t bootBcdBuild_ = 0;
    std::uint16_t bootBcdVersion_ = 0;
    std::uint32_t mColor = 0;
    std::uint32_t mUnitId = 0;
    std::int32_t mUpdateState = 0;
    int connectState_ = 0;
    std::uint32_t rdnf_ = 0;
    std::string mPath;
    SecureDFUWrapper::Progress mInfoBlock;
    std::int64_t mBatteryPercentage = 0;
    std::uint64_t mUpdatePercentDone = 0;
    std::weak_ptr<platform::ObservableDictionary> mSettings;
    bool observingSettings_ = false;
    std::string mPrefKey;
    std::string mUdid;
    std::optional<std::chrono::system_clock::time_point> highlightStartTime_;
    std::weak_ptr<SettingsObserver> observer_;
    std::string formattedVersionString_;
    std::vector<std::uint8_t> fwData_;
    std::shared_ptr<devio::IDevice> mIdevice;
    std::shared_ptr<SecureDFUWrapper> mDFUWrapper;
};

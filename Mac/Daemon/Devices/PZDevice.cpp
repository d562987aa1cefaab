#include "Devices/PZDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Devices/PZDeviceIdentification.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/ZR1B04_PresenterImplementation.h"  // keeps the presenter pseudo-bridge linked
#include "Devices/ZRAllFeatureInclusions.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature00c2DFUControl.h"
#include "Features/IFeature00d0DFU.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"
#include "Features/IFeature1A00PresenterControl.h"
#include "Features/IFeature2205PointerMotionScaling.h"
#include "IDevice.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/MD5.h"
#include "Utils/PZAdditions.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/QorAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/core/NotificationCenter.h"

using platform::Value;

namespace {

constexpr auto kConnectDelay = std::chrono::seconds(1);

std::string format(const char* fmt, auto... args) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

std::string versionText(unsigned high, unsigned low, unsigned build) {
    return format("%02X.%02X.%04X", high & 0xFF, low & 0xFF, build & 0xFFFF);
}

}  // namespace

PZDevice::PZDevice(std::shared_ptr<devio::IDevice> device) : mIdevice(std::move(device)) {
    exposeValue(chargingKey, [this] { return Value(isCharging()); });
    exposeValue("isPluggedIn", [this] { return Value(isPluggedIn()); });
    exposeValue(batteryPercentageKey, [this] { return Value(mBatteryPercentage); });
    exposeValue(updatePercentKey, [this] { return Value(static_cast<std::int64_t>(mUpdatePercentDone)); });
    exposeValue(updateStateKey, [this] { return Value(static_cast<std::int64_t>(mUpdateState)); });
    exposeValue(deviceLowBatteryKey, [this] { return Value(mLowBattery); });
    exposeValue(deviceOutOfRangeKey, [this] { return Value(mOutOfRange); });
    exposeValue(firmwareVersionStringKey, [this] { return Value(firmwareVersionString()); });
    exposeValue(versionStringKey, [this] { return Value(versionString()); });
    exposeValue(connectStateKey, [this] { return Value(static_cast<std::int64_t>(connectState_)); });
    exposeValue(deviceBusTypeKey, [this] { return Value(static_cast<std::int64_t>(busType())); });
    exposeValue(performingDFUKey, [this] { return Value(mPerformingDFU); });
    exposeValue("inConnectDelay", [this] { return Value(mInConnectDelay); });
    exposeValue("color", [this] { return Value(static_cast<std::int64_t>(mColor)); });
    exposeValue("unitId", [this] { return Value(static_cast<std::int64_t>(mUnitId)); });
    exposeValue("bcdBuild", [this] { return Value(static_cast<std::int64_t>(bcdBuild_)); });
    exposeValue("bcdVersion", [this] { return Value(static_cast<std::int64_t>(bcdVersion_)); });
    exposeValue("bootBcdVersion", [this] { return Value(static_cast<std::int64_t>(bootBcdVersion_)); });
    exposeObject(settingsKey, [this]() -> std::shared_ptr<Observable> { return mSettings.lock(); });
    setDependentKey(firmwareVersionStringKey, {versionStringKey, connectStateKey});
}

PZDevice::~PZDevice() { unobserveSettings(); }

std::shared_ptr<PZDevice> PZDevice::initWithIDevice(std::shared_ptr<devio::IDevice> device) {
    if (!device) return nullptr;
    auto object = std::make_shared<PZDevice>(std::move(device));
    object->mPath = object->mIdevice->path();
    const std::uint32_t model = object->modelId();
    if (model == 0) return nullptr;
    object->mUdid = format("%05lx,", static_cast<unsigned long>(model)) + base64EncodedString(object->hashedUnitId());
    object->mSettings = PZSettings::sharedInstance().settingsForModel(model);
    object->mPrefKey = format("%lx", static_cast<unsigned long>(model));
    object->observeSettings();
    return object;
}

std::vector<std::string> PZDevice::keyPathsForProperties() {
    return {chargingKey,         "isPluggedIn",    batteryPercentageKey, updatePercentKey,
            updateStateKey,      deviceLowBatteryKey, deviceOutOfRangeKey, firmwareVersionStringKey,
            versionStringKey,    connectStateKey,  deviceBusTypeKey,     performingDFUKey};
}

std::vector<std::string> PZDevice::settingsKeyPaths() { return PZSettings::settingsKeyPaths(); }

// --- Computed properties ---

int PZDevice::connectionState() const { return mIdevice && mIdevice->connected() ? 1 : 2; }

int PZDevice::busType() const {
    if (!mIdevice) return 0;
    switch (mIdevice->bus_type()) {
        case devio::BusType::Usb:
            return 3;
        case devio::BusType::Receiver:
            return 2;
        case devio::BusType::Bluetooth:
        case devio::BusType::BluetoothLe:
        case devio::BusType::BlekorLe:  // the library's own Bluetooth LE route
            return 1;
        default:
            return 0;
    }
}

std::string PZDevice::busTypeString() const {
    switch (busType()) {
        case 2:
            return "Omnira";
        case 1:
            return "BlueTooth";
        default:
            return "Unknown";
    }
}

std::uint32_t PZDevice::modelId() const {
    if (!mIdevice) return 0;
    return PZDeviceIdentification::modelIdForPid(static_cast<std::uint32_t>(mIdevice->pid()));
}

std::string PZDevice::versionString() const {
    if (!mIdevice) return {};
    auto info = mIdevice->feature<devio::IFeature0003FirmwareInfo>();
    std::string text;
    if (!info || !info->GetFwFormattedVersion(&text)) return {};
    return text;
}

std::string PZDevice::firmwareVersionString() const {
    std::string version = versionString();
    if (!version.empty() && connectState_ == 1) return version;
    return platform::Bundle::main().localizedString("Unknown", "");
}

bool PZDevice::batteryStatus(short* level, short* status) const {
    if (!mIdevice) return false;
    auto battery = mIdevice->feature<devio::IFeature1000BatteryUnifiedLevelStatus>();
    return battery && battery->GetBatteryLevelStatus(level, nullptr, status);
}

std::int64_t PZDevice::chargeAsPercent() const {
    short level = 0;
    return batteryStatus(&level, nullptr) ? level : 0;
}

bool PZDevice::isCharging() const {
    short status = 0;
    return batteryStatus(nullptr, &status) && status == 1;
}

bool PZDevice::isPluggedIn() const {
    short status = 0;
    return batteryStatus(nullptr, &status) && status >= 1 && status <= 4;
}

std::uint32_t PZDevice::serialNumber() {
    auto info = mIdevice ? mIdevice->feature<devio::IFeature0003FirmwareInfo>() : nullptr;
    if (!info) return 0;
    unsigned int unit = 0, extended = 0;
    if (!info->GetEntityCount(nullptr, &unit, nullptr, nullptr, nullptr, nullptr, &extended, devio::Cached::Yes))
        unit = 0;
    else
        setColor(extended);
    setUnitId(unit);
    return mUnitId;
}

std::string PZDevice::hashedUnitId() {
    // The unit id as signed decimal text: ids of 2^31 and above hash their negative text. A bare
    // 32-bit serial is easily found again from its digest, so the salt the analytics agent shares
    // with its server goes in front when one is set.
    const char* salt = std::getenv("VACLIENT_SALT");
    return md5((salt ? std::string(salt) : std::string()) + std::to_string(static_cast<std::int32_t>(serialNumber())));
}

bool PZDevice::canUpdate() const {
    return mIdevice && mIdevice->feature<devio::IFeature00c2DFUControl>() != nullptr;
}

std::string PZDevice::deviceName() const {
    if (!mIdevice) return {};
    if (modelId() == PZDeviceIdentification::kCorvexModelId) {
        if (mColor == 2 || mColor == 3) return "Corvexs";
        if (mColor == 0 || mColor == 1) return "Corvex";
    }
    return mIdevice->name();
}

std::string PZDevice::deviceIdentifier() const {
    return format("%08x:%08x", static_cast<unsigned>(modelId()), static_cast<unsigned>(mUnitId));
}

std::string PZDevice::fullFirmwareApplicationVersionString() const {
    return versionText(bcdVersion_ >> 8, bcdVersion_, bcdBuild_);
}

std::string PZDevice::fullFirmwareBootloaderVersionString() const {
    return versionText(bootBcdVersion_ >> 8, bootBcdVersion_, bootBcdBuild_);
}

std::string PZDevice::regionBootloaderVersionString() const { return versionText(0, bootBcdVersion_ & 0xF0, 0); }

// --- Connection and battery ---

void PZDevice::updateConnectState() {
    setInConnectDelay(true);
    // The scheduled refresh keeps the object alive until it has run.
    auto self = std::static_pointer_cast<PZDevice>(shared_from_this());
    platform::DispatchQueue::main().asyncAfter(kConnectDelay, [self] { self->refreshConnection(); });
}

void PZDevice::refreshConnection() {
    setConnectState(connectionState());
    setInConnectDelay(false);
    if (connectState_ != 1) return;
    updateBatteryInfo();
    updateVersionInfo();
    if (auto& connected = PZDeviceUIHooks::updateDeviceConnected()) connected(*this);
}

void PZDevice::updateBatteryInfo() {
    if (mInConnectDelay) return;
    setBatteryPercentage(chargeAsPercent());
    if (connectState_ != 1) return;
    auto* analytics = PZAnalyticsReports::shared();
    if (isCharging()) {
        setLowBattery(false);
        if (analytics) analytics->onBatteryEvent(3, *this);
    } else if (mBatteryPercentage >= 6) {
        setLowBattery(false);
    } else if (mBatteryPercentage >= 1) {
        setLowBattery(true);
        if (analytics) analytics->onBatteryEvent(2, *this);
    }
}

// --- Firmware versions and update ---

bool PZDevice::readVersion(int firmwareType, std::uint16_t* build, std::uint16_t* version, std::uint32_t* rdnf,
                           std::string* text) {
    auto info = mIdevice ? mIdevice->feature<devio::IFeature0003FirmwareInfo>() : nullptr;
    if (!info) return false;
    unsigned short b = 0, v = 0;
    unsigned int flags = 0;
    // A failed read stores nothing: zeros would make the remote look as if it ran its bootloader.
    if (!info->GetFwFormattedVersion(static_cast<devio::IFeature0003FirmwareInfo::firmwareType>(firmwareType),
                                     text, &b, &v, &flags))
        return false;
    *build = b;
    *version = v;
    *rdnf = flags;
    return true;
}

bool PZDevice::updateVersionInfo() {
    std::uint16_t build = 0, version = 0;
    std::uint32_t rdnf = 0;
    std::string text;
    if (!readVersion(devio::IFeature0003FirmwareInfo::MainFirmware, &build, &version, &rdnf, &text)) return false;
    const bool changed = build != bcdBuild_ || version != bcdVersion_ || rdnf != rdnf_;
    if (changed) willChangeValueForKey(firmwareVersionStringKey);
    setBcdBuild(build);
    setBcdVersion(version);
    rdnf_ = rdnf;
    formattedVersionString_ = text;
    if (changed) didChangeValueForKey(firmwareVersionStringKey);
    return true;
}

bool PZDevice::updateBootVersionInfo() {
    std::uint16_t build = 0, version = 0;
    std::uint32_t rdnf = 0;
    std::string text;
    if (!readVersion(devio::IFeature0003FirmwareInfo::Bootloader, &build, &version, &rdnf, &text)) return false;
    bootBcdBuild_ = build;
    setBootBcdVersion(version);
    rdnf_ = rdnf;
    return rdnf_ == 0;
}

bool PZDevice::isInDFUMode() { return updateVersionInfo() && rdnf_ == 0; }

bool PZDevice::isDFUValidForFormattedVersion(std::uint16_t build, std::uint16_t version) {
    if (!updateVersionInfo()) return false;
    if (rdnf_ == 0) return true;
    if ((bcdVersion_ ^ version) & 0xFFF0) return false;
    if ((version & 0xF) < (bcdVersion_ & 0xF)) return false;
    return bcdBuild_ < build;
}

bool PZDevice::startDFUWithData(std::vector<std::uint8_t> image) {
    // Without a device there is no update to run: nothing is marked, so the registry can still
    // remove the object.
    if (!mIdevice) return false;
    setPerformingDFU(true);
    platform::NotificationCenter::defaultCenter().post(DFUWillStartNotification, this);
    fwData_ = std::move(image);
    std::weak_ptr<PZDevice> weak = std::static_pointer_cast<PZDevice>(shared_from_this());
    mInfoBlock = [weak](DFUStates state, std::uint64_t percent) {
        if (auto self = weak.lock()) {
            self->setUpdatePercentDone(percent);
            self->setUpdateState(state);
        }
    };
    mDFUWrapper = SecureDFUWrapper::create();
    if (mDFUWrapper->StartDFU(mIdevice, fwData_, mInfoBlock)) return true;
    // Refused (battery too low, remote away): the update ends here; the state the transfer
    // reported stays for the window to show.
    mDFUWrapper.reset();
    setPerformingDFU(false);
    platform::NotificationCenter::defaultCenter().post(DFUDidEndNotification, this);
    return false;
}

void PZDevice::completeDFUUpdate() {
    mDFUWrapper.reset();
    setUpdateState(0);
    setPerformingDFU(false);
    platform::NotificationCenter::defaultCenter().post(DFUDidEndNotification, this);
}

bool PZDevice::resetDevice() {
    auto dfu = mIdevice ? mIdevice->feature<devio::IFeature00d0DFU>() : nullptr;
    if (!dfu) return false;
    dfu->Restart(1);
    return true;
}

// --- Settings sent to the remote ---

namespace {

// The settings file is outside input, so a stored number past what the remote takes (the limits
// beside the keys) is brought to the nearer end before any arithmetic.
int clampedSetting(std::int64_t value, std::int64_t highest) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, highest));
}

}  // namespace

std::int64_t PZDevice::settingInteger(const char* key) const {
    auto settings = mSettings.lock();
    if (!settings) return 0;
    const auto dict = settings->dictionary();
    return integerForKey(dict, key);
}

void PZDevice::applyUserDefaultsWithKeepAliveInterval(int interval) {
    setCursorSpeed(settingInteger(kCursorSpeedKey));
    clearKeepAlive();
    setVibrationFlags();
    applyDefaultVibrationIntensity();
    const auto& presenting = PZDeviceUIHooks::isPresentationMode();
    if (presenting && presenting())
        beginKeepAliveEvery(interval);
    else
        endKeepAlive();
}

template <class F>
void PZDevice::presenterSettings(F&& send) {
    auto control = mIdevice ? mIdevice->feature<devio::IFeature1A00PresenterControl>() : nullptr;
    if (control) send(*control);
}

using devio::B;

void PZDevice::clearKeepAlive() {
    presenterSettings([](auto& c) { c.SetPresenterSettings(B(3), B(0), 0, B(0), 0, B(0), B(0), B(0), B(0)); });
}

void PZDevice::beginKeepAliveEvery(int interval) {
    if (modelId() == PZDeviceIdentification::kCorvexModelId) return;
    presenterSettings([interval](auto& c) {
        c.SetPresenterSettings(B(3), B(1), static_cast<short>(interval), B(1), 143, B(0), B(0), B(1), B(0));
    });
}

void PZDevice::endKeepAlive() {
    if (modelId() == PZDeviceIdentification::kCorvexModelId) return;
    presenterSettings([](auto& c) { c.SetPresenterSettings(B(2), B(0), 0, B(0), 0, B(0), B(0), B(1), B(0)); });
}

void PZDevice::applyDefaultVibrationIntensity() {
    const auto intensity = static_cast<unsigned>(
        clampedSetting(settingInteger(kVibrationIntensityKey), kVibrationIntensityMaximum));
    presenterSettings([intensity](auto& c) {
        c.SetPresenterSettings(B(4), B(0), 0, B(0), 0, B(0), B(intensity), B(0), B(0));
    });
}

void PZDevice::setVibrationFlags() {
    auto settings = mSettings.lock();
    const bool alert = settings && boolForKey(settings->dictionary(), kBatteryAlertKey);
    presenterSettings([alert](auto& c) {
        c.SetPresenterSettings(B(8), B(0), 0, B(0), 0, B(0), B(0), B(alert ? 5 : 1), B(0));
    });
}

void PZDevice::vibrateWithIntensity(int intensity, int duration) {
    auto device = mIdevice;
    if (!device) return;
    intensity = clampedSetting(intensity, kVibrationIntensityMaximum);
    duration = clampedSetting(duration, kVibrationDurationMaximum);
    platform::DispatchQueue::global(platform::QueuePriority::High).async([device, intensity, duration] {
        if (auto control = device->feature<devio::IFeature1A00PresenterControl>())
            control->Vibrate(static_cast<short>(duration), B(static_cast<unsigned>(intensity)));
    });
}

void PZDevice::vibrate() {
    vibrateWithIntensity(clampedSetting(settingInteger(kVibrationIntensityKey), kVibrationIntensityMaximum),
                         clampedSetting(settingInteger(kVibrationDurationKey), kVibrationDurationMaximum));
}

void PZDevice::setCursorSpeed(std::int64_t speed) {
    auto scaling = mIdevice ? mIdevice->feature<devio::IFeature2205PointerMotionScaling>() : nullptr;
    if (scaling) scaling->SetPointerScalingValue(clampedSetting(speed, kCursorSpeedMaximum) * 256);
}

// --- Removal and settings analytics ---

void PZDevice::deviceRemoval() {
    setConnectState(2);
    if (auto& removed = PZDeviceUIHooks::updateDeviceRemoved()) removed(*this);
    if (auto observer = observer_.lock()) observer->removeObservationOfDevice(*this);
    unobserveSettings();
}

void PZDevice::observeSettings() {
    auto settings = mSettings.lock();
    if (!settings) return;
    settings->addObserver(this, settingsKeyPaths(), platform::kObserveNew,
                          [this](const std::string& key, const platform::KeyValueChange&) { settingChanged(key); });
    observingSettings_ = true;
}

void PZDevice::unobserveSettings() {
    if (!observingSettings_) return;
    observingSettings_ = false;
    if (auto settings = mSettings.lock()) settings->removeObserver(this);
}

void PZDevice::settingChanged(const std::string& key) {
    auto settings = mSettings.lock();
    auto* analytics = PZAnalyticsReports::shared();
    if (!settings || !analytics) return;
    const Value value = settings->objectForKey(key);
    if (value.isNull()) return;
    analytics->reportEventForKey(key, mUdid, value, settings->dictionary());
}

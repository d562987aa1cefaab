#include "Devices/ZRDaemonAPI.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "Actions/ZRActionBases.h"
#include "Devices/ZR1000FeatureImplementation.h"
#include "Devices/ZRDeviceIoManager.h"
#include "Devices/ZRFeatureBridges.h"
#include "Devices/ZRNotificationCenterHook.h"
#include "Devices/ZROrlentaDevice.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "Settings/PZSettings.h"
#include "Settings/ZRDeviceInfoManager.h"
#include "Settings/ZRSettingsManager.h"
#include "Utils/SystemVersionUtil.h"
#include "platform/core/Clock.h"
#include "platform/core/Timer.h"
#include "platform/bluetooth/LowEnergy.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/VendedObject.h"

namespace {

std::unique_ptr<ZRDaemonAPI>& theInstance() {
    static std::unique_ptr<ZRDaemonAPI> api;
    return api;
}

ZRNotificationCenterHook& apiCenterHook() {
    static ZRNotificationCenterHook hook;
    return hook;
}

platform::DistributedNotificationCenter& apiCenter() {
    return apiCenterHook().center();
}

bool sameAddress(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

constexpr const char* kSnPrefix = ZRDeviceInfoManager::kSerialNumberKeyPrefix;

// What the actions need of the device layer: the pressing device's per-model settings, and holding
// back the library's events around their blocking scripts.
void installActionEnvironment() {
    ZRActionEnvironment::settingsForDevice() = [](ZROrlentaDevice* device) -> platform::Value {
        if (!device) return platform::Value();
        auto live = PZSettings::sharedInstance().settingsForModel(device->modelId());
        return live ? platform::Value(live->dictionary()) : platform::Value();
    };
    ZRActionEnvironment::suspendDevioRunloopEvents() = [] {
        if (auto* api = ZRDaemonAPI::existingInstance()) api->suspendDevioRunloopEvents();
    };
    ZRActionEnvironment::resumeDevioRunloopEvents() = [] {
        if (auto* api = ZRDaemonAPI::existingInstance()) api->resumeDevioRunloopEvents();
    };
}
constexpr std::uint32_t kDaemonGlobalSettingsPid = 0xFFFF;

}  // namespace

const std::vector<std::uint32_t>& ZRDaemonAPI::filteredProductIds() {
    // The maker's other wireless devices that share the receivers' range of products.
    static const std::vector<std::uint32_t> ids = {0x4082, 0x4069, 0x406A, 0x407B, 0x4080,
                                                   0x4011, 0x4024, 0x405E, 0x4071};
    return ids;
}

ZRDaemonAPI& ZRDaemonAPI::instance() {
    auto& api = theInstance();
    if (!api) {
        api.reset(new ZRDaemonAPI());
        // Made after the object exists, so that device objects and bridges can already reach it.
        api->bridge_ = std::make_unique<ZRDeviceIoManager>();
        for (auto pid : filteredProductIds()) api->bridge_->filterOutPid(pid);
        installActionEnvironment();
    }
    return *api;
}

ZRDaemonAPI* ZRDaemonAPI::existingInstance() {
    return theInstance().get();
}

void ZRDaemonAPI::shutdown() {
    theInstance().reset();
}

void ZRDaemonAPI::resetForTesting() {
    shutdown();
}

void ZRDaemonAPI::setNotificationCenterForTesting(platform::DistributedNotificationCenter* c) {
    apiCenterHook().setForTesting(c);
}

platform::DistributedNotificationCenter& ZRDaemonAPI::notificationCenter() {
    return apiCenter();
}

ZRDaemonAPI::ZRDaemonAPI() = default;

ZRDaemonAPI::~ZRDaemonAPI() {
    if (refreshTimer_) refreshTimer_->invalidate();
    if (scanTimer_) scanTimer_->invalidate();
    if (central_) central_->stopScan();
    // No call from another process reaches a half-destroyed object.
    connection_.reset();
    // The bridge goes first: its device objects' bridges may still hold records of this object.
    bridge_.reset();
}

std::string ZRDaemonAPI::generateSnKey(const std::string& address) {
    return kSnPrefix + address;
}

std::string ZRDaemonAPI::getPackagePathForDeviceId(std::uint32_t deviceId) {
    char text[160];
    std::snprintf(
        text, sizeof text,
        "/Library/Application Support/Velmora.localized/Velmora Presentation.localized/DeviceData/0x%08X",
        deviceId);
    return text;
}

void ZRDaemonAPI::verifyOSVersionAndUpdateSettings() {
    std::lock_guard lock(mutex_);
    auto settings = ZRSettingsManager::instance().AccessGlobalSetting();
    const std::string running = SystemVersionUtil::getOSVersionStringLEGACY();
    auto it = settings.find(kDaemonGlobalKeySettingOSVersion);
    if (it != settings.end() && it->second.isString() && it->second.string() == running) return;
    settings[kDaemonGlobalKeySettingOSVersion] = platform::Value(running);
    ZRSettingsManager::instance().UpdateGlobalSetting(settings);
}

void ZRDaemonAPI::loadAllPairedDevices() {
    for (const auto& device : bridge_->devices())
        if (device) addDevice(*device);
}

void ZRDaemonAPI::notifyAboutDaemonStop() {
    std::lock_guard lock(mutex_);
    post(ZRDaemonNotifStop, kDaemonGlobalSettingsPid, "", std::nullopt);
}

void ZRDaemonAPI::sessionDidResignActive() {
    bridge_->setActive(false);
}
void ZRDaemonAPI::sessionDidBecomeActive() {
    bridge_->setActive(true);
}
void ZRDaemonAPI::suspendDevioRunloopEvents() {
    bridge_->suspendDevioRunloopEvents();
}
void ZRDaemonAPI::resumeDevioRunloopEvents() {
    bridge_->resumeDevioRunloopEvents();
}

ZRDaemonAPI::Record ZRDaemonAPI::findByPathLocked(const std::string& path) const {
    for (const auto& record : pairedDevices_)
        if (sameAddress(record->deviceAddress(), path)) return record;
    return nullptr;
}

void ZRDaemonAPI::initBatteryState(ZROrlentaDevice& device, ZRDeviceInfo& info) {
    auto* battery = device.getFeatureImplementation<ZR1000FeatureImplementation>();
    if (!battery || info.getBatteryState()) return;
    const std::int32_t levels = battery->getLastReadNumberLevels();
    const std::int32_t percent = battery->getLastReadBatteryLevel();
    auto state = std::make_shared<ZRBatteryState>(1, levels);
    state->update(platform::clock().wallNow(), ZRDeviceInfo::mappingPercentToLevel(levels, percent), percent,
                  battery->getLastReadChargingStatus());
    info.setBatteryState(state);
    battery->addFeature1000EventsListener(info.shared_from_this());
}

void ZRDaemonAPI::initDeviceType(ZROrlentaDevice& device, ZRDeviceInfo& info) {
    auto* nameType = device.getFeatureImplementation<ZR0005FeatureImplementation>();
    if (!nameType || info.deviceType() != ZRDeviceTypeUnknownValue) return;
    info.setDeviceType(nameType->getDeviceType());
    info.setDeviceName(
        ZR0005FeatureImplementation::createFilteredName(nameType->getDeviceName()).value_or(""));
}

void ZRDaemonAPI::initDeviceFwVersion(ZROrlentaDevice& device, ZRDeviceInfo& info) {
    auto* firmware = device.getFeatureImplementation<ZR0003FeatureImplementation>();
    if (!firmware || info.versionString()) return;
    info.setVersionString(firmware->getFwVersionString());
}

void ZRDaemonAPI::addDevice(ZROrlentaDevice& device) {
    std::lock_guard lock(mutex_);
    auto record = std::make_shared<ZRDeviceInfo>(device.modelId(), device.devicePath(), device.busType());
    record->extractExtraInfoFrom(device);
    record->setConnState(device.isConnected() ? ZRConnStateConnectedValue : ZRConnStateDisconnectedValue);
    record->setName(device.deviceName());
    initBatteryState(device, *record);
    initDeviceType(device, *record);
    initDeviceFwVersion(device, *record);
    if (device.getFeatureImplementation<ZR1000FeatureImplementation>())
        record->setDeviceCapabilities(record->deviceCapabilities() | ZRDeviceCapabilityBattery);
    pairedDevices_.push_back(record);
    auto& store = ZRDeviceInfoManager::instance();
    const std::string key = generateSnKey(device.devicePath());
    if (!store.getValueByKeyFromDeviceInfo(key))
        store.setValueByKeyFromDeviceInfo(key, platform::Value(static_cast<long long>(device.modelId())));
    updateUI();
}

void ZRDaemonAPI::removeDevice(ZROrlentaDevice& device) {
    std::lock_guard lock(mutex_);
    const std::string path = device.devicePath();
    auto& store = ZRDeviceInfoManager::instance();
    std::vector<std::string> matching;
    for (auto& key : store.getAllKeys()) {
        if (key.rfind(kSnPrefix, 0) == 0 &&
            sameAddress(key.substr(std::char_traits<char>::length(kSnPrefix)), path))
            matching.push_back(std::move(key));
    }
    // One write for all of them: the file is written whole.
    store.removeKeysFromDeviceInfo(matching);
    // The record goes whether or not its serial-number entry was there (the store may have lost it);
    // otherwise a removed remote would stay listed for good.
    if (auto record = findByPathLocked(path)) {
        if (auto* battery = device.getFeatureImplementation<ZR1000FeatureImplementation>())
            battery->removeFeature1000EventsListener(record.get());
        pairedDevices_.erase(std::find(pairedDevices_.begin(), pairedDevices_.end(), record));
    }
    updateUI();
}

void ZRDaemonAPI::updateConnectionState(ZROrlentaDevice& device, bool connected) {
    std::lock_guard lock(mutex_);
    auto record = findByPathLocked(device.devicePath());
    if (!record) return;
    if (connected && !record->getBatteryState()) initBatteryState(device, *record);
    std::int32_t reason = ZRDaemonNotifConnStateChanged;
    if (connected && record->deviceType() == ZRDeviceTypeUnknownValue) {
        initDeviceType(device, *record);
        initDeviceFwVersion(device, *record);
        reason = ZRDaemonNotifNewDeviceArrived;
    }
    const std::int32_t state = connected ? ZRConnStateConnectedValue : ZRConnStateDisconnectedValue;
    if (record->connectionState() != state) {
        if (device.modelId() != 0 && record->productId() == 0) record->setProductId(device.modelId());
        record->setConnState(state);
        record->setNotificationReason(reason);
    }
    updateUI();
}

void ZRDaemonAPI::updateDeviceCapabilities(ZROrlentaDevice& device, std::uint64_t add, std::uint64_t remove) {
    std::lock_guard lock(mutex_);
    auto record = findByPathLocked(device.devicePath());
    if (!record) return;
    record->setDeviceCapabilities((record->deviceCapabilities() | add) & ~remove);
    record->extractExtraInfoFrom(device);
}

void ZRDaemonAPI::unpairedReceiverArrived(std::uint32_t receiverPid) {
    postDaemonNotification(ZRDaemonNotifUnpairedRcvrArrived, receiverPid, "");
}
void ZRDaemonAPI::pairedReceiverArrived() {
    postDaemonNotification(ZRDaemonNotifPairedRcvrArrived, 0, "");
}
void ZRDaemonAPI::unpairedReceiverRemoved() {
    postDaemonNotification(ZRDaemonNotifUnpairedRcvrRemoved, 0, "");
}

void ZRDaemonAPI::updateBatteryInfoKrn200F1000(std::uint32_t productId, const std::string& address,
                                               std::shared_ptr<ZRBatteryState> battery) {
    if (address.empty() || !battery) return;
    std::lock_guard lock(mutex_);
    for (const auto& record : pairedDevices_) {
        if (record->productId() != productId || !sameAddress(record->deviceAddress(), address)) continue;
        bool changed = false;
        record->setBatteryState(std::move(battery), &changed);
        if (changed) record->setNotificationReason(ZRDaemonNotifBatteryStateChanged);
        updateUI();
        return;
    }
}

void ZRDaemonAPI::updateDevicePid(std::uint32_t oldPid, std::uint32_t modelId) {
    std::lock_guard lock(mutex_);
    for (const auto& record : pairedDevices_) {
        if (record->productId() != oldPid) continue;
        record->setProductId(modelId);
        ZRDeviceInfoManager::instance().setValueByKeyFromDeviceInfo(
            generateSnKey(record->deviceAddress()), platform::Value(static_cast<long long>(modelId)));
        break;
    }
    for (const auto& record : filteredDevices_) {
        if (record->productId() != oldPid) continue;
        record->setProductId(modelId);
        break;
    }
}

void ZRDaemonAPI::updateNameAndTypeInfoKrn200F0005(std::uint32_t productId, const std::string& address,
                                                   std::int32_t type, const std::string& name) {
    if (address.empty() || name.empty()) return;
    std::lock_guard lock(mutex_);
    for (const auto& record : pairedDevices_) {
        if (record->productId() != productId || !sameAddress(record->deviceAddress(), address)) continue;
        record->setDeviceName(name);
        record->setDeviceType(type);
        record->setNotificationReason(ZRDaemonNotifNewDeviceArrived);
        break;
    }
    updateUI();
}

void ZRDaemonAPI::updateUI() {
    std::lock_guard lock(mutex_);
    auto isPaired = [this](const ZRDeviceInfo& r) {
        return std::any_of(pairedDevices_.begin(), pairedDevices_.end(),
                           [&](const Record& p) { return p->isEqualByUid(r); });
    };
    // Merge: at most one record per address, the same equality as everywhere else.
    for (const auto& d : pairedDevices_) {
        if (!d->isReadyForUI()) continue;
        auto e = std::find_if(filteredDevices_.begin(), filteredDevices_.end(), [&](const Record& f) {
            return sameAddress(f->deviceAddress(), d->deviceAddress());
        });
        if (e == filteredDevices_.end()) {
            d->setNotificationReason(ZRDaemonNotifNewDeviceArrived);
            filteredDevices_.push_back(d);
            continue;
        }
        Record existing = *e;
        if (existing->isEqualByUid(*d)) continue;
        bool replace = true;
        if (isPaired(*existing)) {
            const bool dOn = d->connectionState() == ZRConnStateConnectedValue;
            const bool eOn = existing->connectionState() == ZRConnStateConnectedValue;
            replace = dOn != eOn ? dOn : d->actionTime() > existing->actionTime();
        }
        if (!replace) continue;
        existing->setNotificationReason(0);
        filteredDevices_.erase(e);
        d->setNotificationReason(ZRDaemonNotifNewDeviceArrived);
        filteredDevices_.push_back(d);
    }
    // Announce, then drop what left.
    std::vector<Record> gone;
    for (const auto& f : filteredDevices_) {
        if (isPaired(*f)) {
            if (const std::int32_t reason = f->notificationReason()) {
                f->setNotificationReason(0);
                post(reason, f->productId(), f->deviceAddress(), static_cast<std::uint32_t>(f->busType()));
            }
        } else {
            post(ZRDaemonNotifDeviceRemoved, f->productId(), f->deviceAddress(), std::nullopt);
            gone.push_back(f);
        }
    }
    for (const auto& g : gone)
        filteredDevices_.erase(std::find(filteredDevices_.begin(), filteredDevices_.end(), g));
}

void ZRDaemonAPI::post(std::int32_t code, std::uint32_t productId, const std::string& address,
                       std::optional<std::uint32_t> busType) {
    apiCenter().post(kZRDaemonDeviceNotification, std::nullopt,
                  ZRDaemonNotificationUserInfo(code, productId, address, busType), true);
}

void ZRDaemonAPI::postDaemonNotification(std::int32_t code, std::uint32_t productId,
                                         const std::string& address) {
    post(code, productId, address, std::nullopt);
}

void ZRDaemonAPI::postDaemonNotification(std::int32_t code, std::uint32_t productId,
                                         const std::string& address, std::uint32_t busType) {
    post(code, productId, address, busType);
}

void ZRDaemonAPI::postDaemonNotificationData(std::int32_t code, std::uint32_t productId,
                                             const platform::NotificationValue& data) {
    apiCenter().post(kZRDaemonDeviceNotification, std::nullopt,
                  {{kZRDaemonNotifKeyType, platform::NotificationValue(code)},
                   {kZRDaemonNotifKeyProductId, platform::NotificationValue(productId)},
                   {kZRDaemonNotifKeyData, data}},
                  true);
}

std::vector<ZRDaemonAPI::Record> ZRDaemonAPI::getDeviceInfoList() {
    std::lock_guard lock(mutex_);
    updateUI();
    return filteredDevices_;
}

ZRDaemonAPI::Record ZRDaemonAPI::getDeviceInfoByPid(std::uint32_t productId) {
    std::lock_guard lock(mutex_);
    Record found;
    for (const auto& record : filteredDevices_)
        if (record->productId() == productId) found = record;
    return found;
}

std::string ZRDaemonAPI::getDaemonVersion() const {
    return ZRSettingsManager::bundleVersion();
}

std::map<std::uint32_t, std::string> ZRDaemonAPI::getYQVDeviceInfoList() const {
    return bridge_->yqvDevicesMap();
}

void ZRDaemonAPI::readPellmarkFile() {
    bridge_->readPellmarkFile();
}

void ZRDaemonAPI::refreshYQVDevices() {
    bridge_->readPellmarkFile();
}

void ZRDaemonAPI::updateByHidObserver() {
    std::lock_guard lock(mutex_);
    updateUI();
    if (refreshTimer_) refreshTimer_->invalidate();
    refreshTimer_ = platform::Timer::scheduledOn(platform::RunLoop::main(), std::chrono::seconds(2), false,
                                                 [this](platform::Timer&) {
                                                     refreshTimer_.reset();
                                                     std::lock_guard lock(mutex_);
                                                     updateUI();
                                                 });
}

std::vector<ZRDaemonAPI::Record> ZRDaemonAPI::pairedDevices() const {
    std::lock_guard lock(mutex_);
    return pairedDevices_;
}

std::vector<ZRDaemonAPI::Record> ZRDaemonAPI::filteredDevices() const {
    std::lock_guard lock(mutex_);
    return filteredDevices_;
}

void ZRDaemonAPI::addDeviceInfoForTesting(Record record) {
    std::lock_guard lock(mutex_);
    pairedDevices_.push_back(std::move(record));
    updateUI();
}

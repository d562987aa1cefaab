#include "Devices/PZDeviceUIRep.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "CDevio.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/ZRAllFeatureInclusions.h"
#include "Devices/ZRDaemonNotification.h"
#include "Devices/ZRDeviceIoManager.h"
#include "Devices/ZRNotificationCenterHook.h"
#include "IDevice.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/PZAnalyticsReports.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace {

std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<PZDeviceUIRep>& registry() {
    // Never destroyed: the shared instance's destructor leaves notification centers that are
    // themselves function statics, which the exit handlers may already have destroyed.
    static auto* r = new std::shared_ptr<PZDeviceUIRep>();
    return *r;
}
ZRNotificationCenterHook& repCenterHook() {
    static ZRNotificationCenterHook hook;
    return hook;
}
platform::DistributedNotificationCenter& repCenter() {
    return repCenterHook().center();
}

bool listsKey(const std::vector<std::string>& list, const std::string& key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}


// The presenter devices the device library knows now.
std::vector<std::shared_ptr<devio::IDevice>> libraryPresenters(bool (*test)(std::uint32_t)) {
    std::vector<std::shared_ptr<devio::IDevice>> out;
    for (auto& d : devio::cdevio.devices())
        if (d && test(static_cast<std::uint32_t>(d->pid()))) out.push_back(d);
    return out;
}

constexpr int kUIBusReceiver = 2;
constexpr int kUIBusBluetooth = 1;

}  // namespace

PZDeviceUIRep& PZDeviceUIRep::sharedInstance() {
    std::lock_guard lock(registryLock());
    auto& r = registry();
    if (!r) {
        r = std::make_shared<PZDeviceUIRep>();
        r->initOnce();
    }
    return *r;
}

std::shared_ptr<PZDeviceUIRep> PZDeviceUIRep::existingInstance() {
    std::lock_guard lock(registryLock());
    return registry();
}

void PZDeviceUIRep::setNotificationCenterForTesting(platform::DistributedNotificationCenter* c) {
    repCenterHook().setForTesting(c);
}

void PZDeviceUIRep::installInDeviceBridge() {
    ZRDeviceIoManager::uiArrivalHook() = [](const ZRDeviceIoManager::DevicePtr& device) {
        return sharedInstance().addDeviceForIDevice(device) != nullptr;
    };
}

void PZDeviceUIRep::resetForTesting() {
    std::shared_ptr<PZDeviceUIRep> old;
    {
        std::lock_guard lock(registryLock());
        old.swap(registry());
    }
}

PZDeviceUIRep::PZDeviceUIRep() {
    exposeObject(currentDeviceKey, [this]() -> std::shared_ptr<Observable> { return mCurrentDevice2.lock(); });
    exposeObject(lastUsedDeviceKey, [this]() -> std::shared_ptr<Observable> { return lastUsedDevice_.lock(); });
    exposeValue(keyPressedKey, [this] { return platform::Value(mKeyPressed); });
    exposeValue(deviceConnectedKey, [this] { return platform::Value(deviceConnected_); });
}

PZDeviceUIRep::~PZDeviceUIRep() {
    center_->removeObserver(this);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    removeObserver(this);
    for (auto& d : mDeviceArray) d->removeObserver(this);
}

void PZDeviceUIRep::initOnce() {
    refreshDeviceList();
    // Any process of the user's session may post this notification; its values are checked in the
    // handler.
    center_ = &repCenter();
    center_->addObserver(
        this, [this](const platform::DistributedNotification& n) { handleDaemonNotification(n); },
        std::string(kZRDaemonDeviceNotification), std::nullopt,
        platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
    auto& local = platform::NotificationCenter::defaultCenter();
    local.addObserver(this, kPresentationModeStartedNotification, nullptr,
                      [this](const platform::Notification& n) { presentationStarted(n); });
    local.addObserver(this, kPresentationModeEndedNotification, nullptr,
                      [this](const platform::Notification& n) { presentationEnded(n); });
    addObserver(this, observationKeyPaths(), platform::kObserveNew,
                [this](const std::string& path, const platform::KeyValueChange&) {
                    if (!path.ends_with(kTimeManagementKey) && !path.ends_with(kBatteryAlertKey)) return;
                    if (auto current = currentDevice2()) current->setVibrationFlags();
                });
}

// --- Key paths ---

std::vector<std::string> PZDeviceUIRep::observationKeysForDeviceKeys(const std::vector<std::string>& keys,
                                                                     const std::string& deviceKeyPath) {
    const auto properties = PZDevice::keyPathsForProperties();
    const auto settings = PZDevice::settingsKeyPaths();
    std::vector<std::string> out;
    for (const auto& key : keys) {
        if (key == deviceKeyPath || key == keyPressedKey || key == deviceConnectedKey)
            out.push_back(key);
        else if (listsKey(properties, key))
            out.push_back(deviceKeyPath + "." + key);
        else if (listsKey(settings, key))
            out.push_back(deviceKeyPath + "." + settingsKey + "." + key);
    }
    return out;
}

std::vector<std::string> PZDeviceUIRep::observationKeysForDeviceKeys(const std::vector<std::string>& keys) {
    return observationKeysForDeviceKeys(keys, currentDeviceKey);
}

std::vector<std::string> PZDeviceUIRep::observationKeyPaths() {
    return observationKeysForDeviceKeys({kTimeManagementKey, kBatteryAlertKey});
}

std::optional<std::string> PZDeviceUIRep::observationPathForSettingKey(const std::string& key) {
    if (!listsKey(PZDevice::settingsKeyPaths(), key)) return std::nullopt;
    return std::string(currentDeviceKey) + "." + settingsKey + "." + key;
}

std::vector<std::string> PZDeviceUIRep::observationPathsForSettingKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    for (const auto& key : keys)
        if (auto path = observationPathForSettingKey(key)) out.push_back(*path);
    return out;
}

std::optional<std::string> PZDeviceUIRep::observationPathForKey(const std::string& key) {
    if (!listsKey(PZDevice::keyPathsForProperties(), key)) return std::nullopt;
    return std::string(currentDeviceKey) + "." + key;
}

std::vector<std::string> PZDeviceUIRep::observationPathsForKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    for (const auto& key : keys)
        if (auto path = observationPathForKey(key)) out.push_back(*path);
    return out;
}

std::vector<std::string> PZDeviceUIRep::deviceUIRepObservationPaths() { return {currentDeviceKey, keyPressedKey}; }

PZDeviceUIRep::LiveDictionary PZDeviceUIRep::settingsForDevicePath(const std::string& path) {
    auto device = sharedInstance().findDeviceWithPath(path);
    return device ? device->settings() : nullptr;
}

PZDeviceUIRep::LiveDictionary PZDeviceUIRep::settingsForIDevice(const std::shared_ptr<devio::IDevice>& device) {
    return device ? settingsForDevicePath(device->path()) : nullptr;
}

bool PZDeviceUIRep::havePairedPresenter() {
    return !libraryPresenters(&PZDeviceIdentification::isPresenterDeviceForPid).empty();
}
bool PZDeviceUIRep::havePairedMarvessa() {
    return !libraryPresenters(&PZDeviceIdentification::isMarvessaDeviceForPid).empty();
}
bool PZDeviceUIRep::havePairedQuillon() {
    return !libraryPresenters(&PZDeviceIdentification::isQuillonDeviceForPid).empty();
}

// --- Properties ---

void PZDeviceUIRep::setCurrentDevice2(const DeviceRef& device) {
    willChangeValueForKey(currentDeviceKey);
    mCurrentDevice2 = device;
    didChangeValueForKey(currentDeviceKey);
}

void PZDeviceUIRep::setLastUsedDevice(const DeviceRef& device) {
    willChangeValueForKey(lastUsedDeviceKey);
    lastUsedDevice_ = device;
    didChangeValueForKey(lastUsedDeviceKey);
}

void PZDeviceUIRep::setKeyPressed(bool pressed) {
    willChangeValueForKey(keyPressedKey);
    mKeyPressed = pressed;
    didChangeValueForKey(keyPressedKey);
}

void PZDeviceUIRep::setDeviceConnected(bool connected) {
    willChangeValueForKey(deviceConnectedKey);
    deviceConnected_ = connected;
    didChangeValueForKey(deviceConnectedKey);
}

std::uint32_t PZDeviceUIRep::modelId() const {
    auto current = currentDevice2();
    return current ? current->modelId() : 0;
}

unsigned PZDeviceUIRep::modelCount() const {
    unsigned count = 0;
    for (std::uint32_t model :
         {PZDeviceIdentification::kLumenorModelId, PZDeviceIdentification::kCorvexModelId})
        if (std::any_of(mDeviceArray.begin(), mDeviceArray.end(), [&](auto& d) { return d->modelId() == model; }))
            ++count;
    return count;
}

std::string PZDeviceUIRep::menuNameForDevice(const PZDevice& device) const {
    std::set<std::uint32_t> units;
    for (const auto& d : mDeviceArray)
        if (d->modelId() == device.modelId()) units.insert(d->unitId());
    units.insert(device.unitId());
    if (units.size() < 2) return device.deviceName();
    return device.deviceName() + " " +
           std::to_string(std::distance(units.begin(), units.find(device.unitId())) + 1);
}

bool PZDeviceUIRep::dfuInProgress() const {
    return std::any_of(mDeviceArray.begin(), mDeviceArray.end(), [](auto& d) { return d->performingDFU(); });
}

// --- The device list ---

void PZDeviceUIRep::refreshDeviceList() {
    for (auto& library : libraryPresenters(&PZDeviceIdentification::isPresenterDeviceForPid)) {
        auto device = deviceForIDevice(library);
        if (!device) device = shinyNewDeviceForIDevice(library);
        if (device && !lastUsedDevice()) setLastUsedDevice(device);
    }
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::deviceForIDevice(const std::shared_ptr<devio::IDevice>& device) const {
    for (auto& d : mDeviceArray)
        if (d->idevice() == device) return d;
    return nullptr;
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::addDeviceForIDevice(const std::shared_ptr<devio::IDevice>& device) {
    if (auto known = deviceForIDevice(device)) return known;
    auto created = shinyNewDeviceForIDevice(device);
    if (created) setupDevice(created);
    return created;
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::shinyNewDeviceForIDevice(const std::shared_ptr<devio::IDevice>& device) {
    auto created = PZDevice::initWithIDevice(device);
    if (!created) return nullptr;
    mDeviceArray.push_back(created);
    created->addObserver(this, connectStateKey, platform::kObserveNew,
                         [this](const std::string&, const platform::KeyValueChange&) { updateDeviceConnected(); });
    return created;
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::deviceFromPath(const std::string& path) {
    for (auto& library : libraryPresenters(&PZDeviceIdentification::isPresenterDeviceForPid))
        if (library->path() == path) return shinyNewDeviceForIDevice(library);
    return nullptr;
}

void PZDeviceUIRep::setupDevice(const DeviceRef& device) {
    if (!device) return;
    device->updateConnectState();
    device->applyUserDefaultsWithKeepAliveInterval(kKeepAliveInterval);
    // A current device still in its first connect delay shows no state yet (0): its connection as it
    // is now decides, so a remote arriving beside one that is already pressed leaves its effect on.
    auto current = currentDevice2();
    const int state = !current                  ? 0
                      : current->connectState() ? current->connectState()
                                                : current->connectionState();
    if (state == 1) {
        checkCurrentDeviceForDevice(device);
    } else if (const auto& stop = PZDeviceUIHooks::stopCurrentFeature()) {
        stop();
    }
}

void PZDeviceUIRep::removeDevice(const DeviceRef& device) {
    if (!device) return;
    device->removeObserver(this);
    std::erase(mDeviceArray, device);
    if (!mDeviceArray.empty()) {
        if (lastUsedDevice() == device) setLastUsedDevice(mDeviceArray.front());
    } else {
        setCurrentDevice2(nullptr);
        setLastUsedDevice(nullptr);
    }
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::findDeviceWithPath(const std::string& path) const {
    for (auto& d : mDeviceArray)
        if (d->path() == path) return d;
    return nullptr;
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::deviceForDeviceIdentifier(const std::string& identifier) const {
    for (auto& d : mDeviceArray)
        if (d->deviceIdentifier() == identifier) return d;
    return nullptr;
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::deviceForModel(std::uint64_t modelId, std::uint32_t unitId) const {
    for (auto& d : mDeviceArray)
        if (d->modelId() == modelId && d->unitId() == unitId) return d;
    return nullptr;
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::deviceForModel(std::uint64_t modelId, std::uint32_t unitId,
                                                       int busType) const {
    for (auto& d : mDeviceArray)
        if (d->modelId() == modelId && d->unitId() == unitId && d->busType() == busType) return d;
    return nullptr;
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::findMatchForBluetoothDevice(const DeviceRef& device) const {
    if (!device || device->busType() != kUIBusBluetooth) return nullptr;
    return deviceForModel(device->modelId(), device->unitId(), kUIBusReceiver);
}

std::vector<PZDeviceUIRep::DeviceRef> PZDeviceUIRep::updateCandidates() const {
    std::vector<DeviceRef> out;
    for (auto& d : mDeviceArray)
        if (d->canUpdate() && d->connectState() == 1 && !findMatchForBluetoothDevice(d)) out.push_back(d);
    return out;
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::checkCurrentDevice() const {
    if (auto current = currentDevice2()) return current;
    if (mDeviceArray.empty()) return nullptr;
    auto first = mDeviceArray.front();
    if (auto twin = findMatchForBluetoothDevice(first)) return twin;
    return first;
}

void PZDeviceUIRep::remember(const DeviceRef& device) {
    if (lastUsedDevice() == device) return;
    setLastUsedDevice(device);
    mLastUsedDeviceTable[device->modelId()] = device;
}

void PZDeviceUIRep::checkCurrentDeviceForDevice(const DeviceRef& device) {
    if (!device) return;
    auto current = currentDevice2();
    const bool sameModel = current && current->modelId() == device->modelId();
    if (sameModel && current->unitId() != device->unitId()) {
        setCurrentDevice2(device);
    } else if (sameModel && device->busType() == kUIBusReceiver && current->busType() == kUIBusBluetooth) {
        // The receiver connection of a unit is preferred to its Bluetooth one.
        setCurrentDevice2(device);
    } else if (!current) {
        setCurrentDevice2(device);
    }
    remember(device);
}

void PZDeviceUIRep::checkDeviceSelection() {
    if (!currentDevice2() && !mDeviceArray.empty()) setCurrentDevice2(mDeviceArray.front());
}

bool PZDeviceUIRep::selectDeviceForModel(std::uint64_t modelId) {
    auto device = deviceForModel(modelId);
    if (!device) return false;
    setCurrentDevice2(device);
    mLastUsedDeviceTable[modelId] = device;
    return true;
}

PZDeviceUIRep::DeviceRef PZDeviceUIRep::deviceForModel(std::uint64_t modelId) const {
    auto entry = mLastUsedDeviceTable.find(modelId);
    if (entry != mLastUsedDeviceTable.end())
        if (auto alive = entry->second.lock()) return alive;
    for (auto& d : mDeviceArray)
        if (d->modelId() == modelId) return d;
    return nullptr;
}

void PZDeviceUIRep::updateDeviceConnected() {
    setDeviceConnected(std::any_of(mDeviceArray.begin(), mDeviceArray.end(),
                                   [](auto& d) { return d->connectionState() == 1; }));
}

// --- Notifications ---

bool PZDeviceUIRep::arrivedThisTurn(const std::string& address) {
    if (!arrivalsThisTurn_.insert(address).second) return true;
    if (arrivalsThisTurn_.size() == 1) {
        // Runs after the deliveries queued so far.
        std::weak_ptr<PZDeviceUIRep> self = existingInstance();
        if (self.lock().get() != this) {
            arrivalsThisTurn_.clear();
            return false;
        }
        platform::DispatchQueue::main().async([self] {
            if (auto rep = self.lock()) rep->arrivalsThisTurn_.clear();
        });
    }
    return false;
}

void PZDeviceUIRep::handleDaemonNotification(const platform::DistributedNotification& notification) {
    // Any process of the user's session may post it: one whose values are not of the daemon's
    // types is dropped.
    const auto note = ZRParseDaemonDeviceNotification(notification);
    if (!note) {
        malformedNotifications_.log(platform::LogLevel::Warning,
                                    "device notification with unexpected values ignored");
        return;
    }
    DeviceRef device = note->deviceAddress.empty() ? nullptr : findDeviceWithPath(note->deviceAddress);
    auto* analytics = PZAnalyticsReports::shared();
    auto count = [&](int code, bool onlyWhileInPresentation = true) {
        if (device && analytics) analytics->onKeystrokeReceived(code, device.get(), onlyWhileInPresentation);
    };
    auto keyDown = [&](std::optional<int> analyticsCode) {
        checkCurrentDeviceForDevice(device);
        if (analyticsCode) count(*analyticsCode);
        setKeyPressed(true);
    };

    switch (note->notificationType) {
        case ZRDaemonNotifNewDeviceArrived: {
            if (arrivedThisTurn(note->deviceAddress)) break;
            if (!device && !note->deviceAddress.empty()) device = deviceFromPath(note->deviceAddress);
            setupDevice(device);
            if (const auto& menu = PZDeviceUIHooks::menuDeviceArrival()) menu(device.get());
            break;
        }
        case ZRDaemonNotifDeviceRemoved: {
            if (device && device->performingDFU()) break;
            std::uint64_t model = 0;
            bool wasCurrent = false;
            if (device) {
                device->deviceRemoval();
                model = device->modelId();
                wasCurrent = currentDevice2() == device;
                removeDevice(device);
            }
            if (wasCurrent || !currentDevice2())
                setCurrentDevice2(mDeviceArray.empty() ? nullptr : mDeviceArray.front());
            if (const auto& menu = PZDeviceUIHooks::menuDeviceRemovedWithModel()) menu(model);
            updateDeviceConnected();
            break;
        }
        case ZRDaemonNotifConnStateChanged:
            if (device && !currentDevice2()) setCurrentDevice2(device);
            setupDevice(device);
            checkCurrentDeviceForDevice(device);
            updateDeviceConnected();
            if (device) device->updateBatteryInfo();
            break;
        case ZRDaemonNotifBatteryStateChanged:
            if (device) device->updateBatteryInfo();
            break;
        case ZRDaemonPresenterNextKeyDown:
        case ZRDaemonPresenterBackKeyDown:
            keyDown(std::nullopt);
            break;
        case ZRDaemonPresenterNextKeyLongPressDown:
            keyDown(0);
            break;
        case ZRDaemonPresenterBackKeyLongPressDown:
            keyDown(1);
            break;
        case ZRDaemonPresenterPointKeyDown:
            keyDown(2);
            break;
        case ZRDaemonPresenterLeftClickDown:
            keyDown(5);
            break;
        case ZRDaemonPresenterPointKeyUp:
            count(3);
            mKeyPressed = false;  // releases are not announced
            break;
        case ZRDaemonPresenterNextKeyUp:
        case ZRDaemonPresenterNextKeyLongPressUp:
        case ZRDaemonPresenterBackKeyUp:
        case ZRDaemonPresenterBackKeyLongPressUp:
        case ZRDaemonPresenterPLeftClickUp:
            mKeyPressed = false;
            break;
        case ZRDaemonPresenterLaserKeyDown:
        case ZRDaemonPresenterLaserKeyLongPressDown: {
            checkCurrentDeviceForDevice(device);
            count(9, false);
            const auto& focus = PZDeviceUIHooks::isFocusScreenActive();
            const auto& stop = PZDeviceUIHooks::stopCurrentFeature();
            if (focus && focus() && stop) stop();
            setKeyPressed(true);
            break;
        }
        case ZRDaemonPresenterLaserKeyUp:
        case ZRDaemonPresenterLaserKeyLongPressUp:
            count(10, false);
            setKeyPressed(false);
            break;
        case ZRDaemonNotifUnpairedRcvrArrived:
            if (const auto& menu = PZDeviceUIHooks::menuBlankReceiverArrival())
                menu(note->productId);
            break;
        default:
            break;
    }
}

void PZDeviceUIRep::presentationStarted(const platform::Notification&) {
    if (auto current = currentDevice2()) current->beginKeepAliveEvery(kKeepAliveInterval);
}

void PZDeviceUIRep::presentationEnded(const platform::Notification&) {
    if (auto current = currentDevice2()) current->endKeepAlive();
}

#include "Devices/ZRDeviceIoManager.h"

#include <cassert>
#include <cstdio>

#include "CDevio.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/ZR1000FeatureImplementation.h"
#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZROrlentaDevice.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "IReceiver.h"
#include "platform/core/Application.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using devio::cdevio;

namespace {

// The maker's general multi-device receiver: its product id is kept among the cross-product devices.
constexpr std::uint32_t kGeneralReceiverPid = devio::kReceiverTable[0].pid;

std::string pidKey(std::uint32_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", pid);
    return text;
}

ZRDaemonAPI* daemonAPI() {
    return ZRDaemonAPI::existingInstance();
}

}  // namespace

std::function<bool(const ZRDeviceIoManager::DevicePtr&)>& ZRDeviceIoManager::uiArrivalHook() {
    static std::function<bool(const DevicePtr&)> hook = [](const DevicePtr&) { return true; };
    return hook;
}

bool ZRDeviceIoManager::isSupportedPid(std::uint32_t pid) {
    return PZDeviceIdentification::isPresenterDeviceForPid(pid) || isPresenterReceiverPid(pid);
}

bool ZRDeviceIoManager::isPresenterReceiverPid(std::uint32_t pid) {
    return PZDeviceIdentification::isPresenterReceiverForPid(pid);
}

std::string ZRDeviceIoManager::dataDirectory() {
    return "~/Library/Application Support/Velmora/Presenter";
}

std::string ZRDeviceIoManager::pellmarkFilePath() {
    return "/Library/Application Support/Velmora.localized/Velmora "
           "Presentation.localized/DeviceData/Pellmark.plist";
}

ZRDeviceIoManager::ZRDeviceIoManager() : alive_(std::make_shared<ZRDeviceIoManager*>(this)) {
    platform::makeDirectories(platform::hostPath(dataDirectory()));
    cdevio.config_set(devio::ConfigItem::UsbDevices, false);
    cdevio.config_set(devio::ConfigItem::ReceiverDevices, true);
    cdevio.config_set(devio::ConfigItem::BluetoothDevices, true);
    cdevio.config_set(devio::ConfigItem::BluetoothLeDevices, true);
    cdevio.persistent_data_directory(dataDirectory());
    [[maybe_unused]] const bool routed = platform::Application::routeTerminationSignal();
    assert(routed);
    std::shared_ptr<devio::IDeviceManager> manager = cdevio;
    Subscriber<devio::IDeviceManager::RunLoopEvent>::subscribe(manager, devio::Delivery::Immediate, "");
    Subscriber<devio::IDeviceManager::ArrivalRemoval>::subscribe(manager, devio::Delivery::Queued, "");
}

ZRDeviceIoManager::~ZRDeviceIoManager() {
    devio::unsubscribe_all<devio::IDeviceManager::RunLoopEvent, devio::IDeviceManager::ArrivalRemoval,
                           devio::IDevice::Report, devio::IDevice::Connect, devio::ITimer::TimerEvent>(*this);
    deviceObjects_.clear();
    yqvDevices_.clear();
    filteredPids_.clear();
}

bool ZRDeviceIoManager::repostToMain(std::function<void()> call) {
    if (platform::RunLoop::isMainThread()) return false;
    std::weak_ptr<ZRDeviceIoManager*> alive = alive_;
    platform::RunLoop::main()->perform([alive, call = std::move(call)] {
        if (alive.lock()) call();
    });
    platform::RunLoop::main()->wake();
    return true;
}

void ZRDeviceIoManager::filterOutPid(std::uint32_t pid) {
    filteredPids_.push_back(pid);
}

bool ZRDeviceIoManager::isFiltered(const DevicePtr& device) const {
    const auto pid = static_cast<std::uint32_t>(device->pid());
    for (auto p : filteredPids_)
        if (p == pid) return true;
    return false;
}

std::vector<std::shared_ptr<ZROrlentaDevice>> ZRDeviceIoManager::devices() {
    if (!enumerated_) {
        enumerated_ = true;
        auto list = cdevio.devices();
        for (const auto& device : list)
            if (device) addDevice(device);
        for (const auto& device : list)
            if (device && isKnownDevice(device) && device->connected()) onConnect(device, false);
    }
    return deviceObjects_;
}

void ZRDeviceIoManager::setActive(bool active) {
    cdevio.set_active(active);
    for (const auto& object : deviceObjects_) object->setActive(active);
}

void ZRDeviceIoManager::suspendDevioRunloopEvents() {
    suspendedCount_ = 0;
    suspended_ = true;
}

void ZRDeviceIoManager::resumeDevioRunloopEvents() {
    suspended_ = false;
    const std::int32_t counted = suspendedCount_;
    suspendedCount_ = 0;
    for (std::int32_t i = 0; i < counted; ++i) onRunLoopEvent();
}

void ZRDeviceIoManager::onRunLoopEvent() {
    // Any thread, possibly under a library lock: only schedule. The block counts instead of running
    // while delivery is suspended, so no library event runs then and none is lost. Performing wakes
    // the main loop; a second wake would take the loop's lock just as the woken main thread needs it.
    std::weak_ptr<ZRDeviceIoManager*> alive = alive_;
    platform::RunLoop::main()->perform([alive] {
        auto self = alive.lock();
        if (!self) return;
        ZRDeviceIoManager& bridge = **self;
        if (bridge.suspended_) {
            ++bridge.suspendedCount_;
            return;
        }
        // A handler may post device notifications on the bus (a press announces itself before its
        // key goes out): the bus thread is woken for them once the handler is done.
        platform::DistributedNotificationCenter::SendBatch sendOnceDone;
        cdevio.call_event_from_runloop();
    });
}

bool ZRDeviceIoManager::isKnownDevice(const DevicePtr& device, std::shared_ptr<ZROrlentaDevice>* out) {
    for (const auto& object : deviceObjects_) {
        if (object->isThisDevice(device)) {
            if (out) *out = object;
            return true;
        }
    }
    return false;
}

std::shared_ptr<ZROrlentaDevice> ZRDeviceIoManager::addDevice(const DevicePtr& device) {
    if (isFiltered(device)) return nullptr;
    if (isYQVDevice(device)) {
        addYQVDevice(device);
        return nullptr;
    }
    const auto pid = static_cast<std::uint32_t>(device->pid());
    if (!isSupportedPid(pid) || (pid > 0xbfff && pid < 0xd000)) return nullptr;
    auto object = ZRDeviceFactory::newDeviceWithSharedPtr(device);
    if (!object || isKnownDevice(device)) return nullptr;
    deviceObjects_.push_back(object);
    Subscriber<devio::IDevice::Report>::subscribe(device, devio::Delivery::Queued, "");
    Subscriber<devio::IDevice::Connect>::subscribe(device, devio::Delivery::Queued, "IDevice::Connect");
    return object;
}

void ZRDeviceIoManager::onDeviceArrival(DevicePtr device) {
    if (!device || repostToMain([this, device] { onDeviceArrival(device); })) return;
    if (auto object = addDevice(device)) {
        if (!uiArrivalHook()(device)) return;
        if (device->connected()) onConnect(device, false);
        if (auto* api = daemonAPI()) api->addDevice(*object);
        return;
    }
    const auto pid = static_cast<std::uint32_t>(device->pid());
    if (!isPresenterReceiverPid(pid) || !device->connected()) return;
    auto receiver = std::dynamic_pointer_cast<devio::IReceiver>(device);
    if (!receiver) receiver = device->receiver();
    auto* api = daemonAPI();
    if (!api) return;
    if (!receiver || receiver->paired_devices().empty())
        api->unpairedReceiverArrived(pid);
    else
        api->pairedReceiverArrived();
}

void ZRDeviceIoManager::onDeviceRemoval(DevicePtr device) {
    if (!device || repostToMain([this, device] { onDeviceRemoval(device); })) return;
    if (isFiltered(device)) return;
    Subscriber<devio::IDevice::Report>::unsubscribe(device);
    for (auto it = deviceObjects_.begin(); it != deviceObjects_.end(); ++it) {
        if (!(*it)->isThisDevice(device)) continue;
        auto object = *it;
        if (auto* api = daemonAPI()) api->removeDevice(*object);
        object->onDeviceRemoved();
        deviceObjects_.erase(it);
        return;
    }
    const auto pid = static_cast<std::uint32_t>(device->pid());
    if (isPresenterReceiverPid(pid)) {
        if (auto* api = daemonAPI()) api->unpairedReceiverRemoved();
    } else if (pid != kGeneralReceiverPid && isYQVDevice(device)) {
        removeYQVDevice(device);
    }
}

void ZRDeviceIoManager::onConnect(DevicePtr device, bool reconfigured) {
    if (!device || repostToMain([this, device, reconfigured] { onConnect(device, reconfigured); })) return;
    if (!isSupportedPid(static_cast<std::uint32_t>(device->pid()))) return;
    std::shared_ptr<ZROrlentaDevice> object;
    if (!isKnownDevice(device, &object)) return;
    object->onConnected(reconfigured);
    auto* api = daemonAPI();
    if (!api) return;
    if (object->getFeatureImplementationForFeatureID(ZR1000FeatureImplementation::kFeatureID))
        api->updateDeviceCapabilities(*object, ZRDeviceCapabilityBattery, 0);
    api->updateConnectionState(*object, true);
}

void ZRDeviceIoManager::onDisconnect(DevicePtr device) {
    if (!device || repostToMain([this, device] { onDisconnect(device); })) return;
    std::shared_ptr<ZROrlentaDevice> object;
    if (!isKnownDevice(device, &object)) return;
    object->onDisconnected();
    if (auto* api = daemonAPI()) api->updateConnectionState(*object, false);
}

void ZRDeviceIoManager::onFirmwareChanged(DevicePtr device) {
    if (!device || !isKnownDevice(device)) return;
    onDeviceRemoval(device);
    onDeviceArrival(device);
}

void ZRDeviceIoManager::readPellmarkFile() {
    auto list = platform::readPropertyList(platform::hostPath(pellmarkFilePath()));
    if (list && list->isDictionary()) deviceList_ = std::move(*list);
}

bool ZRDeviceIoManager::isYQVDevice(const DevicePtr& device) const {
    if (!deviceList_) return false;
    const platform::Value* devices = deviceList_->find("devices");
    return devices && devices->isDictionary() &&
           devices->find(pidKey(static_cast<std::uint32_t>(device->pid())));
}

void ZRDeviceIoManager::addYQVDevice(const DevicePtr& device) {
    if (!deviceList_) return;
    const platform::Value* devices = deviceList_->find("devices");
    if (!devices || !devices->isDictionary()) return;
    const auto pid = static_cast<std::uint32_t>(device->pid());
    if (const platform::Value* entry = devices->find(pidKey(pid))) {
        const platform::Value* name = entry->find("name");
        yqvDevices_[pid] = name && name->isString() ? name->string() : "";
    }
}

void ZRDeviceIoManager::removeYQVDevice(const DevicePtr& device) {
    yqvDevices_.erase(static_cast<std::uint32_t>(device->pid()));
}

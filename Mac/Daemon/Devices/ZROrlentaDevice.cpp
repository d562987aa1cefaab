#include "Devices/ZROrlentaDevice.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "Devices/PZDeviceIdentification.h"
#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZRFeatureBridges.h"
#include "IReceiver.h"
#include "Utils/SHResourcesManager.h"
#include "platform/core/Paths.h"

namespace {

// Every living device object (main thread only).
std::set<ZROrlentaDevice*>& g_instances() {
    static std::set<ZROrlentaDevice*> instances;
    return instances;
}

}  // namespace

ZROrlentaDevice::ZROrlentaDevice(std::shared_ptr<devio::IDevice> device)
    : device_(std::move(device)), actions_(this) {
    g_instances().insert(this);
    obtainFeatures();
    if (auto* api = ZRDaemonAPI::existingInstance()) api->checkPackageUpdateForDeviceId(modelId());
}

ZROrlentaDevice::ZROrlentaDevice(ModelOnly, std::uint32_t modelId) : actions_(this), tempModelId_(modelId) {
    g_instances().insert(this);
}

std::shared_ptr<ZROrlentaDevice> ZROrlentaDevice::withModelId(std::uint32_t modelId) {
    return std::shared_ptr<ZROrlentaDevice>(new ZROrlentaDevice(ModelOnly{}, modelId));
}

ZROrlentaDevice::~ZROrlentaDevice() {
    arrayFeatureImplementations_.clear();
    g_instances().erase(this);
}

std::uint32_t ZROrlentaDevice::modelIdForProductId(std::uint32_t pid) {
    return PZDeviceIdentification::modelIdForPid(pid);
}

void ZROrlentaDevice::obtainFeatures() {
    auto ids = ZRFeatureImplementationFactory::sharedInstance().implementedFeatureIds();
    std::sort(ids.begin(), ids.end());
    for (int id : ids) {
        if (featureWasObtained(id)) continue;
        if (auto bridge =
                ZRFeatureImplementationFactory::sharedInstance().newFeatureImplementation(id, *this))
            arrayFeatureImplementations_.push_back(std::move(bridge));
    }
}

bool ZROrlentaDevice::featureWasObtained(int featureId) const {
    return getFeatureImplementationForFeatureID(featureId) != nullptr;
}

ZRFeatureImplementationProtocol* ZROrlentaDevice::getFeatureImplementationForFeatureID(int featureId) const {
    for (const auto& bridge : arrayFeatureImplementations_)
        if (bridge->featureID() == featureId) return bridge.get();
    return nullptr;
}

std::vector<int> ZROrlentaDevice::featureImplementationIds() const {
    std::vector<int> ids;
    for (const auto& bridge : arrayFeatureImplementations_) ids.push_back(bridge->featureID());
    return ids;
}

void ZROrlentaDevice::onConnected(bool reconfigured) {
    obtainFeatures();
    // By index: a bridge may make the device obtain more, which appends.
    for (std::size_t i = 0; i < arrayFeatureImplementations_.size(); ++i)
        arrayFeatureImplementations_[i]->onConnected(reconfigured);
    setupDevice(platform::Value(), platform::Value());
}

void ZROrlentaDevice::setupDevice(const platform::Value& device, const platform::Value& pidDict) {
    for (std::size_t i = 0; i < arrayFeatureImplementations_.size(); ++i)
        arrayFeatureImplementations_[i]->setupDevice(device, pidDict);
    for (std::size_t i = 0; i < arrayFeatureImplementations_.size(); ++i)
        arrayFeatureImplementations_[i]->postSetupDevice(device, pidDict);
}

void ZROrlentaDevice::onDisconnected() {
    for (std::size_t i = 0; i < arrayFeatureImplementations_.size(); ++i)
        arrayFeatureImplementations_[i]->onDisconnected();
    actions_.releaseAll();
}

void ZROrlentaDevice::onDeviceRemoved() {
    for (std::size_t i = 0; i < arrayFeatureImplementations_.size(); ++i)
        arrayFeatureImplementations_[i]->onDeviceRemoved();
}

bool ZROrlentaDevice::executeAction(std::int32_t task, const platform::Value& data, std::int32_t controlId,
                                    bool allowMultipleStatefulHandler) {
    return actions_.executeAction(task, data, controlId, allowMultipleStatefulHandler);
}

void ZROrlentaDevice::terminateAction(std::uint32_t task, std::int32_t controlId) {
    actions_.terminateAction(task, controlId);
}

bool ZROrlentaDevice::isThisDevice(const std::shared_ptr<devio::IDevice>& device) const {
    return device && device == device_;
}

std::shared_ptr<devio::IFeature> ZROrlentaDevice::feature_by_id(int featureId) const {
    return device_ ? device_->feature_by_id(featureId) : nullptr;
}

std::uint32_t ZROrlentaDevice::productId() const {
    return device_ ? static_cast<std::uint32_t>(device_->pid()) : 0;
}

std::uint32_t ZROrlentaDevice::modelId() const {
    return device_ ? modelIdForProductId(productId()) : tempModelId_;
}

std::int32_t ZROrlentaDevice::busType() const {
    if (!device_) return kZRBusNone;
    switch (static_cast<int>(device_->bus_type())) {
        case 0:
            return kZRBusUsb;
        case 1: {
            auto receiver = device_->receiver();
            return receiver && receiver->pairing_method() ? kZRBusReceiverAlternatePairing : kZRBusReceiver;
        }
        case 5:
            return kZRBusNone;
        default:
            return kZRBusBluetooth;
    }
}

std::string ZROrlentaDevice::deviceName() const {
    return device_ ? device_->name() : "unknown device name";
}

std::string ZROrlentaDevice::devicePath() const {
    return device_ ? device_->path() : "unknownDevicePath";
}

bool ZROrlentaDevice::isConnected() const {
    return device_ && device_->connected();
}

std::string ZROrlentaDevice::fwVersionString() const {
    auto* info = getFeatureImplementation<ZR0003FeatureImplementation>();
    if (!info) return "";
    return info->getFwVersionString().value_or("");
}

std::string ZROrlentaDevice::description() const {
    return "<ZROrlentaDevice: " + deviceName() + ">";
}

std::vector<ZROrlentaDevice*> ZROrlentaDevice::allInstances() {
    return {g_instances().begin(), g_instances().end()};
}

ZROrlentaDevice* ZROrlentaDevice::orlentaDeviceFromDevicePtr(const std::shared_ptr<devio::IDevice>& device) {
    for (auto* d : g_instances())
        if (d->isThisDevice(device)) return d;
    return nullptr;
}

std::shared_ptr<ZROrlentaDevice> ZROrlentaDevice::orlentaDeviceFromModelId(std::uint32_t modelId) {
    for (auto* d : g_instances())
        if (d->modelId() == modelId) return std::shared_ptr<ZROrlentaDevice>(std::shared_ptr<void>(), d);
    return withModelId(modelId);
}

bool ZROrlentaDevice::requiresDevicePackageUpdateForPid(std::uint32_t pid) {
    std::error_code ec;
    return !std::filesystem::exists(
        platform::hostPath(ZRDaemonAPI::getPackagePathForDeviceId(pid) + "/deviceInfo.plist"), ec);
}

std::shared_ptr<ZROrlentaDevice> ZRDeviceFactory::newDeviceWithSharedPtr(
    const std::shared_ptr<devio::IDevice>& device) {
    if (!device) return nullptr;
    return std::make_shared<ZROrlentaDevice>(device);
}

std::shared_ptr<ZROrlentaDevice> ZRDeviceFactory::newDeviceWithPid(std::uint32_t pid) {
    return ZROrlentaDevice::withModelId(pid);
}

std::vector<std::uint32_t> ZRDeviceFactory::newArrayOfSupportedPids() {
    return SHResourcesManager::instance().loadSupportedPid();
}

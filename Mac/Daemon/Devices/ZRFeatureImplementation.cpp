#include "Devices/ZRFeatureImplementation.h"

#include "Devices/ZROrlentaDevice.h"

void ZRFeatureImplementationProtocol::setupDevice(const platform::Value&, const platform::Value&) {}
void ZRFeatureImplementationProtocol::postSetupDevice(const platform::Value&, const platform::Value&) {}

ZRFeatureImplementationFactory& ZRFeatureImplementationFactory::sharedInstance() {
    static ZRFeatureImplementationFactory factory;
    return factory;
}

void ZRFeatureImplementationFactory::registerFeatureImplementationClass(
    const ZRFeatureImplementationClass& cls, int featureId) {
    classDict_[featureId] = &cls;
}

void ZRFeatureImplementationFactory::unregisterFeatureImplementationClass(int featureId) {
    classDict_.erase(featureId);
}

std::vector<int> ZRFeatureImplementationFactory::implementedFeatureIds() const {
    std::vector<int> ids;
    for (const auto& [id, cls] : classDict_) ids.push_back(id);
    return ids;
}

const ZRFeatureImplementationClass* ZRFeatureImplementationFactory::classForFeature(int featureId) const {
    auto it = classDict_.find(featureId);
    return it == classDict_.end() ? nullptr : it->second;
}

std::unique_ptr<ZRFeatureImplementationProtocol> ZRFeatureImplementationFactory::newFeatureImplementation(
    int featureId, ZROrlentaDevice& device) const {
    const ZRFeatureImplementationClass* cls = classForFeature(featureId);
    if (!cls || !cls->isFeatureSupportedForOrlentaDevice(device)) return nullptr;
    return cls->create(device);
}

RegisterFeatureImplementation::RegisterFeatureImplementation(const ZRFeatureImplementationClass& cls,
                                                             int featureId) {
    ZRFeatureImplementationFactory::sharedInstance().registerFeatureImplementationClass(cls, featureId);
}

bool ZRCachedFeatureImplementation::needSetupDeviceForKeys(const std::vector<std::string>& keys,
                                                           const platform::Value::Dictionary& dictionary) {
    platform::Value::Dictionary current;
    for (const auto& key : keys) {
        auto it = dictionary.find(key);
        if (it == dictionary.end() || it->second.isNull()) return true;
        current[key] = it->second;
    }
    if (cachedProperties_ && *cachedProperties_ == current) return false;
    // Values are copied, so later changes to the settings never reach the cache.
    cachedProperties_ = std::move(current);
    return true;
}

#include "Devices/ZRFeatureBridges.h"

#include <cstdio>
#include <cstdlib>

#include "Actions/ZRGestureSync2.h"
#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZROrlentaDevice.h"

namespace {

const RegisterFeatureImplementation register0003(featureImplementationClass<ZR0003FeatureImplementation>(),
                                                 ZR0003FeatureImplementation::kFeatureID);
const RegisterFeatureImplementation register0005(featureImplementationClass<ZR0005FeatureImplementation>(),
                                                 ZR0005FeatureImplementation::kFeatureID);
const RegisterFeatureImplementation register2005(featureImplementationClass<ZR2005FeatureImplementation>(),
                                                 ZR2005FeatureImplementation::kFeatureID);
const RegisterFeatureImplementation register2205(featureImplementationClass<ZR2205FeatureImplementation>(),
                                                 ZR2205FeatureImplementation::kFeatureID);

// Leading decimal digits of a text (0 without any).
int decimalPrefix(const std::string& text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool eraseAll(std::string& text, const std::string& what) {
    bool any = false;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
        any = true;
    }
    return any;
}

}  // namespace

bool ZR0003FeatureImplementation::isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device) {
    return isFeatureAvailable<devio::IFeature0003FirmwareInfo>(device);
}

ZR0003FeatureImplementation::ZR0003FeatureImplementation(ZROrlentaDevice& device) : device_(device) {
    onConnected(false);
}

void ZR0003FeatureImplementation::onConnected(bool) {
    if (!feature_) feature_ = featureFromOrlentaDevice<devio::IFeature0003FirmwareInfo>(device_);
    if (!feature_) return;
    unsigned int model = 0;
    if (!feature_->GetModelId(&model)) return;
    modelId_ = model;
    if (auto* api = ZRDaemonAPI::existingInstance()) api->updateDevicePid(device_.productId(), modelId_);
}

std::optional<std::string> ZR0003FeatureImplementation::getFwVersionString() const {
    if (!feature_) return std::nullopt;
    unsigned int count = 0;
    if (!feature_->GetEntityCount(&count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  devio::Cached::Yes) ||
        count == 0)
        return std::nullopt;
    for (unsigned int entity = 0; entity < count; ++entity) {
        int type = -1;
        std::string prefix, version, build;
        if (!feature_->GetFwInfo(static_cast<int>(entity), &type, &prefix, &version, &build, nullptr, nullptr,
                                 devio::Cached::Yes))
            return std::nullopt;
        if (type != 0) continue;
        if (version.size() != 4) return std::nullopt;
        char text[32];
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", decimalPrefix(version.substr(0, 2)),
                      decimalPrefix(version.substr(2, 2)), decimalPrefix(build));
        return std::string(text);
    }
    return std::nullopt;
}

bool ZR0005FeatureImplementation::isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device) {
    return isFeatureAvailable<devio::IFeature0005DeviceNameType>(device);
}

ZR0005FeatureImplementation::ZR0005FeatureImplementation(ZROrlentaDevice& device) : device_(device) {
    onConnected(false);
}

void ZR0005FeatureImplementation::onConnected(bool) {
    if (!feature_) feature_ = featureFromOrlentaDevice<devio::IFeature0005DeviceNameType>(device_);
    if (!feature_) return;
    devio::Byte type{};
    if (feature_->GetDeviceType(&type)) deviceType_ = static_cast<std::uint8_t>(devio::U(type));
    std::string name;
    if (feature_->GetDeviceName(&name)) {
        // Blanks, control characters and zero padding at the end; bytes of multi-byte characters stay.
        while (!name.empty()) {
            const auto c = static_cast<unsigned char>(name.back());
            if (c >= 0x80 || (c > 0x20 && c != 0x7F)) break;
            name.pop_back();
        }
        deviceName_ = name;
    }
}

std::optional<std::string> ZR0005FeatureImplementation::createFilteredName(
    const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    std::string text = *name;
    bool removed = eraseAll(text, "Velmora ");
    if (!removed) removed = eraseAll(text, "Tarnelle ");
    if (removed) eraseAll(text, "  ");
    return text;
}

bool ZR2005FeatureImplementation::isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device) {
    return isFeatureAvailable<devio::IFeature2005ButtonSwapCancel>(device);
}

ZR2005FeatureImplementation::ZR2005FeatureImplementation(ZROrlentaDevice& device) : device_(device) {
    onConnected(false);
}

void ZR2005FeatureImplementation::onConnected(bool reconfigured) {
    if (!reconfigured) resetCachedProperties();
    if (!feature_) feature_ = featureFromOrlentaDevice<devio::IFeature2005ButtonSwapCancel>(device_);
}

void ZR2005FeatureImplementation::setupDevice(const platform::Value&, const platform::Value&) {
    const bool swapped = isButtonSwapped();
    // Kept as a pending change by the library when the remote is away.
    if (feature_) feature_->SetSwapMode(swapped);
}

bool ZR2005FeatureImplementation::isButtonSwapped() {
    return ZRGestureSync2::SettingSwapLeftRightButton() == 1;
}

bool ZR2205FeatureImplementation::isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device) {
    return isFeatureAvailable<devio::IFeature2205PointerMotionScaling>(device);
}

ZR2205FeatureImplementation::ZR2205FeatureImplementation(ZROrlentaDevice& device) : device_(device) {
    onConnected(false);
}

void ZR2205FeatureImplementation::onConnected(bool reconfigured) {
    if (!reconfigured) resetCachedProperties();
    if (!feature_) feature_ = featureFromOrlentaDevice<devio::IFeature2205PointerMotionScaling>(device_);
}

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Actions/ZRActionDispatch.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/ZRFeatureImplementation.h"
#include "IDevice.h"
#include "platform/core/Value.h"

// Model ids of the two presenter models, the keys of their settings throughout the application.
inline constexpr std::uint32_t kZRLumenorModelId = PZDeviceIdentification::kLumenorModelId;
inline constexpr std::uint32_t kZRCorvexModelId = PZDeviceIdentification::kCorvexModelId;

// Application bus codes (busType): what device records and notifications carry.
inline constexpr std::int32_t kZRBusNone = 0;
inline constexpr std::int32_t kZRBusBluetooth = 1;
inline constexpr std::int32_t kZRBusReceiver = 2;
inline constexpr std::int32_t kZRBusUsb = 3;
inline constexpr std::int32_t kZRBusReceiverAlternatePairing = 4;

// One remote that the application drives: the library device, its feature bridges (made and told
// of connection, set-up, disconnection and removal in ascending feature-id order) and the stateful
// actions held from press to release. Lives on the main thread.
class ZROrlentaDevice {
  public:
    // initWithDevicePtr:
    explicit ZROrlentaDevice(std::shared_ptr<devio::IDevice> device);
    // initWithPid: an object for a model id alone, without library device and bridges.
    static std::shared_ptr<ZROrlentaDevice> withModelId(std::uint32_t modelId);
    ~ZROrlentaDevice();
    ZROrlentaDevice(const ZROrlentaDevice&) = delete;
    ZROrlentaDevice& operator=(const ZROrlentaDevice&) = delete;

    void obtainFeatures();
    bool featureWasObtained(int featureId) const;
    ZRFeatureImplementationProtocol* getFeatureImplementationForFeatureID(int featureId) const;
    template <class T>
    T* getFeatureImplementation() const {
        return dynamic_cast<T*>(getFeatureImplementationForFeatureID(T::kFeatureID));
    }
    // Feature ids of the bridges, in the order they were made.
    std::vector<int> featureImplementationIds() const;

    void onConnected(bool reconfigured);
    void setupDevice(const platform::Value& device, const platform::Value& pidDict);
    void onDisconnected();
    void onDeviceRemoved();

    bool executeAction(std::int32_t task, const platform::Value& data, std::int32_t controlId,
                       bool allowMultipleStatefulHandler);
    void terminateAction(std::uint32_t task, std::int32_t controlId);
    const ZRActionDispatch& actions() const { return actions_; }

    bool isThisDevice(const std::shared_ptr<devio::IDevice>& device) const;
    std::shared_ptr<devio::IDevice> internalDevicePtr() const { return device_; }
    std::shared_ptr<devio::IFeature> feature_by_id(int featureId) const;

    std::uint32_t productId() const;
    std::uint32_t modelId() const;
    std::int32_t busType() const;
    std::string deviceName() const;
    std::string devicePath() const;
    bool isConnected() const;
    void setActive(bool) {}
    platform::Value::Dictionary& deviceProperties() { return deviceProperties_; }
    // The 0x0003 bridge's firmware text, or empty.
    std::string fwVersionString() const;
    std::string description() const;

    static std::vector<ZROrlentaDevice*> allInstances();
    static ZROrlentaDevice* orlentaDeviceFromDevicePtr(const std::shared_ptr<devio::IDevice>& device);
    // The living object of the model; otherwise a fresh model-only object (kept by the result).
    static std::shared_ptr<ZROrlentaDevice> orlentaDeviceFromModelId(std::uint32_t modelId);
    static bool requiresDevicePackageUpdateForPid(std::uint32_t pid);
    static void migrateAppleSettings(platform::Value::Dictionary&) {}

    // Model id of a library product id (0 for other products).
    static std::uint32_t modelIdForProductId(std::uint32_t pid);

  private:
    struct ModelOnly {};
    ZROrlentaDevice(ModelOnly, std::uint32_t modelId);

    std::shared_ptr<devio::IDevice> device_;
    std::vector<std::unique_ptr<ZRFeatureImplementationProtocol>> arrayFeatureImplementations_;
    ZRActionDispatch actions_;
    platform::Value::Dictionary deviceProperties_;
    std::uint32_t tempModelId_ = 0;
};

// The device object's library feature of T's id as T; empty without it. A feature of that id that is
// not a T leaves errcode 1 "cannot cast feature to proper type".
template <class T>
std::shared_ptr<T> featureFromOrlentaDevice(const ZROrlentaDevice& device) {
    auto f = device.feature_by_id(T::FEATURE_ID);
    if (!f) return nullptr;
    auto t = std::dynamic_pointer_cast<T>(f);
    if (!t) devio::set_error(devio::ERR_GENERAL, 0, devio::errtext::CANNOT_CAST);
    return t;
}

// Whether the device has the feature as T and the remote does not hide it from software.
template <class T>
bool isFeatureAvailable(const ZROrlentaDevice& device) {
    auto t = featureFromOrlentaDevice<T>(device);
    if (!t) return false;
    auto f = std::dynamic_pointer_cast<devio::IFeature>(t);
    return f && !f->sw_hidden();
}

// Makes device objects for the device-library bridge.
struct ZRDeviceFactory {
    // Null for an empty reference.
    static std::shared_ptr<ZROrlentaDevice> newDeviceWithSharedPtr(
        const std::shared_ptr<devio::IDevice>& device);
    static std::shared_ptr<ZROrlentaDevice> newDeviceWithPid(std::uint32_t pid);
    static bool isSupportedPid(std::uint32_t) { return true; }
    static std::vector<std::uint32_t> newArrayOfSupportedPids();
    static std::optional<platform::Value::Dictionary> defaultSettingsByPid(std::uint32_t) {
        return std::nullopt;
    }
    static void migrateAppleSettingsByPid(std::uint32_t, platform::Value::Dictionary& dict) {
        ZROrlentaDevice::migrateAppleSettings(dict);
    }
};

#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/Value.h"

class ZROrlentaDevice;

// One feature bridge of a per-device object: connects one protocol feature of the remote to the
// application. All calls come on the main thread, from the device object, in the order of its bridges.
class ZRFeatureImplementationProtocol {
  public:
    virtual ~ZRFeatureImplementationProtocol() = default;
    // The protocol feature id of the bridge's class.
    virtual int featureID() const = 0;
    virtual void onConnected(bool reconfigured) = 0;
    // Both are called with null arguments by the device object.
    virtual void setupDevice(const platform::Value& device, const platform::Value& pidDict);
    virtual void postSetupDevice(const platform::Value& device, const platform::Value& pidDict);
    virtual void onDisconnected() {}
    virtual void onDeviceRemoved() {}
};

// Class side of a bridge, as the registry keeps it. A bridge class T offers
//   static constexpr int kFeatureID;
//   static bool isFeatureSupportedForOrlentaDevice(ZROrlentaDevice&);
//   explicit T(ZROrlentaDevice&);   // initWithDevice:
struct ZRFeatureImplementationClass {
    int featureID;
    bool (*isFeatureSupportedForOrlentaDevice)(ZROrlentaDevice& device);
    std::unique_ptr<ZRFeatureImplementationProtocol> (*create)(ZROrlentaDevice& device);
};

template <class T>
const ZRFeatureImplementationClass& featureImplementationClass() {
    static const ZRFeatureImplementationClass cls{
        T::kFeatureID, &T::isFeatureSupportedForOrlentaDevice,
        [](ZROrlentaDevice& d) -> std::unique_ptr<ZRFeatureImplementationProtocol> {
            return std::make_unique<T>(d);
        }};
    return cls;
}

// Feature id to bridge class; filled while the program loads, read afterwards on the main thread.
class ZRFeatureImplementationFactory {
  public:
    static ZRFeatureImplementationFactory& sharedInstance();

    // A later registration under the same id replaces the earlier class.
    void registerFeatureImplementationClass(const ZRFeatureImplementationClass& cls, int featureId);
    // Puts back what an earlier registration held (tests that register a class of their own).
    void unregisterFeatureImplementationClass(int featureId);
    std::vector<int> implementedFeatureIds() const;
    const ZRFeatureImplementationClass* classForFeature(int featureId) const;
    // Null when no class serves the id or the class declines the device.
    std::unique_ptr<ZRFeatureImplementationProtocol> newFeatureImplementation(int featureId,
                                                                              ZROrlentaDevice& device) const;

  private:
    std::map<int, const ZRFeatureImplementationClass*> classDict_;
};

// A bridge unit holds one static object of this, so the bridge registers itself when the program loads.
class RegisterFeatureImplementation {
  public:
    RegisterFeatureImplementation(const ZRFeatureImplementationClass& cls, int featureId);
};

// Base of bridges that push settings to the remote only when the settings changed since the last push.
class ZRCachedFeatureImplementation : public ZRFeatureImplementationProtocol {
  public:
    // True, leaving the cache alone, when a key has no value; otherwise true and cached when the values
    // differ from the cache (or there is none), false when they are the same.
    bool needSetupDeviceForKeys(const std::vector<std::string>& keys,
                                const platform::Value::Dictionary& dictionary);
    void resetCachedProperties() { cachedProperties_.reset(); }
    void deInit() { cachedProperties_.reset(); }
    const std::optional<platform::Value::Dictionary>& cachedProperties() const { return cachedProperties_; }

  private:
    std::optional<platform::Value::Dictionary> cachedProperties_;
};

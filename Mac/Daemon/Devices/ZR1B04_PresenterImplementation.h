#pragma once

#include "Devices/ZRFeatureImplementation.h"

// What the 0xFF04 bridge asks of the special-keys bridge (0x1B04): write its bindings and the
// per-model diversion of the presenter controls.
class ZR1B04DefaultActions {
  public:
    virtual ~ZR1B04DefaultActions() = default;
    // False when the special-keys feature is not reachable yet, so nothing was written.
    virtual bool configureDefaultActions() = 0;
};

// The pseudo-feature bridge 0xFF04 (no protocol feature of the remote has this id). Ordered after
// the special-keys bridge, it has that bridge write its default diversion on every connection whose
// configuration the device library did not re-apply, and once when it is made.
class ZR1B04_PresenterImplementation : public ZRFeatureImplementationProtocol {
  public:
    static constexpr int kFeatureID = 0xFF04;
    // A presenter model whose special-keys feature is present and not hidden from software.
    static bool isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device);

    explicit ZR1B04_PresenterImplementation(ZROrlentaDevice& device);

    int featureID() const override { return kFeatureID; }
    void onConnected(bool reconfigured) override;
    void setupDevice(const platform::Value&, const platform::Value&) override {}
    void postSetupDevice(const platform::Value&, const platform::Value&) override {}

  private:
    ZROrlentaDevice* _orlentaDevice;  // the device object owns this bridge
    // Whether the diversion was ever written: a configuration the library re-applies holds only
    // what was written before, so until then every connection writes it.
    bool configured_ = false;
};

// A unit that includes this header keeps the 0xFF04 unit, with its registration, in the program.
class ZRFeatureImplementationForceInclusionFF04 {
  public:
    ZRFeatureImplementationForceInclusionFF04();
};
static ZRFeatureImplementationForceInclusionFF04 ForceInclusionFF04;

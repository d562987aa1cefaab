#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Devices/ZRFeatureImplementation.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature2005ButtonSwapCancel.h"
#include "Features/IFeature2205PointerMotionScaling.h"

// Firmware information (0x0003): the firmware version text and the model id.
class ZR0003FeatureImplementation : public ZRFeatureImplementationProtocol {
  public:
    static constexpr int kFeatureID = 0x0003;
    static bool isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device);
    explicit ZR0003FeatureImplementation(ZROrlentaDevice& device);

    int featureID() const override { return kFeatureID; }
    void onConnected(bool reconfigured) override;
    // "%02d.%02d.%04d" of the first application entity; empty when none can be read.
    std::optional<std::string> getFwVersionString() const;
    std::uint32_t modelId() const { return modelId_; }

  private:
    ZROrlentaDevice& device_;
    std::shared_ptr<devio::IFeature0003FirmwareInfo> feature_;
    std::uint32_t modelId_ = 0;
};

// Device name and type (0x0005).
class ZR0005FeatureImplementation : public ZRFeatureImplementationProtocol {
  public:
    static constexpr int kFeatureID = 0x0005;
    static bool isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device);
    explicit ZR0005FeatureImplementation(ZROrlentaDevice& device);

    int featureID() const override { return kFeatureID; }
    void onConnected(bool reconfigured) override;
    std::uint8_t getDeviceType() const { return deviceType_; }
    const std::string& getDeviceName() const { return deviceName_; }
    // The maker's names taken out of a device name (nullopt for none).
    static std::optional<std::string> createFilteredName(const std::optional<std::string>& name);

  private:
    ZROrlentaDevice& device_;
    std::shared_ptr<devio::IFeature0005DeviceNameType> feature_;
    std::uint8_t deviceType_ = 255;
    std::string deviceName_;
};

// Button swap cancel (0x2005): the remote follows the system's primary-button swap.
class ZR2005FeatureImplementation : public ZRCachedFeatureImplementation {
  public:
    static constexpr int kFeatureID = 0x2005;
    static bool isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device);
    explicit ZR2005FeatureImplementation(ZROrlentaDevice& device);
    ~ZR2005FeatureImplementation() override { deInit(); }

    int featureID() const override { return kFeatureID; }
    void onConnected(bool reconfigured) override;
    void setupDevice(const platform::Value& device, const platform::Value& pidDict) override;
    // "com.apple.mouse.swapLeftRightButton" of the global domain; absent or not boolean-like: NO.
    static bool isButtonSwapped();

  private:
    ZROrlentaDevice& device_;
    std::shared_ptr<devio::IFeature2005ButtonSwapCancel> feature_;
};

// Pointer motion scaling (0x2205): only made available; the UI device object writes the speed.
class ZR2205FeatureImplementation : public ZRCachedFeatureImplementation {
  public:
    static constexpr int kFeatureID = 0x2205;
    static bool isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device);
    explicit ZR2205FeatureImplementation(ZROrlentaDevice& device);
    ~ZR2205FeatureImplementation() override { deInit(); }

    int featureID() const override { return kFeatureID; }
    void onConnected(bool reconfigured) override;
    const std::shared_ptr<devio::IFeature2205PointerMotionScaling>& feature() const { return feature_; }

  private:
    ZROrlentaDevice& device_;
    std::shared_ptr<devio::IFeature2205PointerMotionScaling> feature_;
};

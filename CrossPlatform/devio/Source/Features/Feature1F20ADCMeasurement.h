#pragma once

#include <atomic>

#include "Feature.h"
#include "Features/IFeature1F20ADCMeasurement.h"

namespace devio {

class Feature1F20ADCMeasurement : public Feature,
                                  public IFeature1F20ADCMeasurement,
                                  public Producer<IFeature1F20ADCMeasurement::Report> {
  public:
    static constexpr unsigned int kVersionUnknown = 255;

    Feature1F20ADCMeasurement(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    // The version as the root feature reports it, read on first use (255 while unknown).
    unsigned int version() override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool GetDeviceState(DeviceState& state, int channel) override;
    bool GetNvSleepTimeout(unsigned char& timeout) override;
    bool SetNvSleepTimeout(unsigned char timeout) override;
    bool GetExtendedSettings(SettingsFlags& flags, unsigned char& value) override;
    bool SetExtendedSetting(SettingsFlags flag, unsigned char value) override;

    bool hasExtendedSettings() const { return cachedVersion_ > 3; }
    void cacheFeatureVersion();

  private:
    // Refuses the extended settings of a feature version that has none (errcode 1).
    bool extendedSettingsAllowed() const;

    std::atomic<unsigned int> cachedVersion_{kVersionUnknown};
};

}  // namespace devio

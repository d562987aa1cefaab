#pragma once

#include "Feature.h"
#include "Features/IFeature1982Backlight.h"

namespace devio {

class Feature1982Backlight : public Feature,
                             public IFeature1982Backlight,
                             public Producer<IFeature1982Backlight::Report> {
  public:
    Feature1982Backlight(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool GetBacklightConfig(Configuration* config, SupportedOptions* supported) override;
    bool SetBacklightConfig(const Configuration& config) override;
    bool GetBacklightInfo(Byte* a, Byte* b, BacklightStatus* status) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature8040BrightnessControl.h"

namespace devio {

class Feature8040BrightnessControl : public Feature,
                                     public IFeature8040BrightnessControl,
                                     public Producer<IFeature8040BrightnessControl::Report> {
  public:
    Feature8040BrightnessControl(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool getInfo(FeatureInfo& info) override;
    bool getBrightness(unsigned short& brightness) override;
    bool setBrightness(unsigned short brightness) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

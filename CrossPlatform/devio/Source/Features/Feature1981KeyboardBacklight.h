#pragma once

#include "Feature.h"
#include "Features/IFeature1981KeyboardBacklight.h"

namespace devio {

class Feature1981KeyboardBacklight : public Feature,
                                     public IFeature1981KeyboardBacklight,
                                     public Producer<IFeature1981KeyboardBacklight::Report> {
  public:
    Feature1981KeyboardBacklight(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool GetBacklightDuration(short* duration) override;
    bool SetBacklightDuration(short duration) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature8030MR.h"

namespace devio {

class Feature8030MR : public Feature, public IFeature8030MR, public Producer<IFeature8030MR::Report> {
  public:
    Feature8030MR(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool SetLED(bool on) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

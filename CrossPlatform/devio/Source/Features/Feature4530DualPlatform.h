#pragma once

#include "Feature.h"
#include "Features/IFeature4530DualPlatform.h"

namespace devio {

class Feature4530DualPlatform : public Feature,
                                public IFeature4530DualPlatform,
                                public Producer<IFeature4530DualPlatform::Report> {
  public:
    Feature4530DualPlatform(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetPlatform(short* platform) override;
    bool SetPlatform(short platform) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

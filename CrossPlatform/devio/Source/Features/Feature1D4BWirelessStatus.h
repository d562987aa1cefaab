#pragma once

#include "Feature.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

class Feature1D4BWirelessStatus : public Feature,
                                  public IFeature1D4BWirelessStatus,
                                  public Producer<IFeature1D4BWirelessStatus::Report> {
  public:
    Feature1D4BWirelessStatus(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature40A3FnInversion.h"

namespace devio {

class Feature40A3FnInversion : public Feature,
                               public IFeature40A3FnInversion,
                               public Producer<IFeature40A3FnInversion::Report> {
  public:
    Feature40A3FnInversion(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetGlobalFnInversion(Byte& leadByte, bool& firstFlag, bool& secondFlag, int* extraByte) override;
    bool SetGlobalFnInversion(Byte leadByte, bool value) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature40A0FnInversion.h"

namespace devio {

class Feature40A0FnInversion : public Feature, public IFeature40A0FnInversion {
  public:
    Feature40A0FnInversion(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetGlobalFnInversion(bool& inverted) override;
    bool SetGlobalFnInversion(bool inverted) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature1805OOBState.h"

namespace devio {

class Feature1805OOBState : public Feature, public IFeature1805OOBState {
  public:
    Feature1805OOBState(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool SetOobState() override;
};

}  // namespace devio

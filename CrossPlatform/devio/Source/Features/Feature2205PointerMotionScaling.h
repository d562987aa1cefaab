#pragma once

#include "Feature.h"
#include "Features/IFeature2205PointerMotionScaling.h"

namespace devio {

class Feature2205PointerMotionScaling : public Feature, public IFeature2205PointerMotionScaling {
  public:
    Feature2205PointerMotionScaling(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetPointerScalingValue(int* value) override;
    bool SetPointerScalingValue(int value) override;
};

}  // namespace devio

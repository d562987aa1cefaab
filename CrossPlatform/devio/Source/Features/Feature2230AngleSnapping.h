#pragma once

#include "Feature.h"
#include "Features/IFeature2230AngleSnapping.h"

namespace devio {

class Feature2230AngleSnapping : public Feature, public IFeature2230AngleSnapping {
  public:
    Feature2230AngleSnapping(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetAngleSnapping(bool& on) override;
    bool SetAngleSnapping(bool on) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature1802DeviceReset.h"

namespace devio {

class Feature1802DeviceReset : public Feature, public IFeature1802DeviceReset {
  public:
    Feature1802DeviceReset(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool forceDeviceReset() override;
};

}  // namespace devio

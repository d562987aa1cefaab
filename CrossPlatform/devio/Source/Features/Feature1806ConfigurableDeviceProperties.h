#pragma once

#include "Feature.h"
#include "Features/IFeature1806ConfigurableDeviceProperties.h"

namespace devio {

class Feature1806ConfigurableDeviceProperties : public Feature,
                                                public IFeature1806ConfigurableDeviceProperties {
  public:
    Feature1806ConfigurableDeviceProperties(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool getDeviceNameMaxCount(unsigned int& max) override;
    bool setDeviceName(unsigned int offset, std::vector<Byte> name, unsigned int chunk) override;
    bool setDeviceNameCommit(unsigned int length) override;
    bool setDeviceProperties(unsigned int value) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature2201AdjustableDPI.h"

namespace devio {

class Feature2201AdjustableDPI : public Feature, public IFeature2201AdjustableDPI {
  public:
    Feature2201AdjustableDPI(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetSensorCount(unsigned int& count) override;
    bool GetSensorDPIList(std::vector<unsigned short>& list, unsigned int& step,
                          unsigned int sensor) override;
    bool GetSensorDPI(unsigned short& dpi, unsigned int sensor) override;
    bool GetDefaultDPI(unsigned short& dpi, unsigned int sensor) override;
    bool SetSensorDPI(unsigned short dpi, unsigned int sensor) override;
    bool SetSensorDPIwithClamping(unsigned short dpi, unsigned int sensor) override;
};

}  // namespace devio

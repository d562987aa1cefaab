#pragma once

#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x2201: a device's sensors, their selectable resolutions, and the resolution in use.
class IFeature2201AdjustableDPI {
  public:
    static constexpr int FEATURE_ID = 0x2201;

    virtual ~IFeature2201AdjustableDPI() = default;
    virtual bool GetSensorCount(unsigned int& count) = 0;
    // The listed resolutions and the step of a resolution range (0 when the device gives none).
    virtual bool GetSensorDPIList(std::vector<unsigned short>& list, unsigned int& step,
                                  unsigned int sensor) = 0;
    virtual bool GetSensorDPI(unsigned short& dpi, unsigned int sensor) = 0;
    virtual bool GetDefaultDPI(unsigned short& dpi, unsigned int sensor) = 0;
    virtual bool SetSensorDPI(unsigned short dpi, unsigned int sensor) = 0;
    // Brings the value into the range of the sensor's list before setting it.
    virtual bool SetSensorDPIwithClamping(unsigned short dpi, unsigned int sensor) = 0;
};

class IFeatureForceInclusion2201 {
  public:
    IFeatureForceInclusion2201();
};
static IFeatureForceInclusion2201 ForceInclusion2201;

}  // namespace devio

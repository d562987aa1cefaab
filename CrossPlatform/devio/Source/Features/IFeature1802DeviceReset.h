#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1802: makes the device reset itself.
class IFeature1802DeviceReset {
  public:
    static constexpr int FEATURE_ID = 0x1802;

    virtual ~IFeature1802DeviceReset() = default;
    virtual bool forceDeviceReset() = 0;
};

class IFeatureForceInclusion1802 {
  public:
    IFeatureForceInclusion1802();
};
static IFeatureForceInclusion1802 ForceInclusion1802;

}  // namespace devio

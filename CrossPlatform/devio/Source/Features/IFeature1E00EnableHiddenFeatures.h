#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1E00: reads and switches the device's hidden features.
class IFeature1E00EnableHiddenFeatures {
  public:
    static constexpr int FEATURE_ID = 0x1E00;

    virtual ~IFeature1E00EnableHiddenFeatures() = default;
    virtual bool GetEnableHiddenFeatures(bool& enabled) = 0;
    virtual bool SetEnableHiddenFeatures(bool enable) = 0;
};

class IFeatureForceInclusion1e00 {
  public:
    IFeatureForceInclusion1e00();
};
static IFeatureForceInclusion1e00 ForceInclusion1e00;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x2230: angle snapping on or off.
class IFeature2230AngleSnapping {
  public:
    static constexpr int FEATURE_ID = 0x2230;

    virtual ~IFeature2230AngleSnapping() = default;
    virtual bool GetAngleSnapping(bool& on) = 0;
    virtual bool SetAngleSnapping(bool on) = 0;
};

class IFeatureForceInclusion2230 {
  public:
    IFeatureForceInclusion2230();
};
static IFeatureForceInclusion2230 ForceInclusion2230;

}  // namespace devio

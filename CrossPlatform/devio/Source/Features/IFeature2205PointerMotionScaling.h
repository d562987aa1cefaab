#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x2205: the remote's pointer speed as one 16-bit value.
class IFeature2205PointerMotionScaling {
  public:
    static constexpr int FEATURE_ID = 0x2205;

    virtual ~IFeature2205PointerMotionScaling() = default;
    virtual bool GetPointerScalingValue(int* value) = 0;
    // Only the low 16 bits are sent; nothing is kept when the remote is away.
    virtual bool SetPointerScalingValue(int value) = 0;
};

class IFeatureForceInclusion2205 {
  public:
    IFeatureForceInclusion2205();
};
static IFeatureForceInclusion2205 ForceInclusion2205;

}  // namespace devio

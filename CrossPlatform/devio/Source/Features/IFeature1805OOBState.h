#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1805: puts the device back into its out-of-box state.
class IFeature1805OOBState {
  public:
    static constexpr int FEATURE_ID = 0x1805;

    virtual ~IFeature1805OOBState() = default;
    virtual bool SetOobState() = 0;
};

class IFeatureForceInclusion1805 {
  public:
    IFeatureForceInclusion1805();
};
static IFeatureForceInclusion1805 ForceInclusion1805;

}  // namespace devio

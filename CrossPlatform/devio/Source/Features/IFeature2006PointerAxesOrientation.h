#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x2006: the orientation of a pointing device's axes, one 16-bit value.
class IFeature2006PointerAxesOrientation {
  public:
    static constexpr int FEATURE_ID = 0x2006;

    virtual ~IFeature2006PointerAxesOrientation() = default;
    virtual bool GetOrientation(unsigned short* orientation) = 0;
    // out receives the orientation the device reports after the change.
    virtual bool SetOrientation(unsigned short orientation, unsigned short* out) = 0;
};

class IFeatureForceInclusion2006 {
  public:
    IFeatureForceInclusion2006();
};
static IFeatureForceInclusion2006 ForceInclusion2006;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x40A0: the keyboard's global Fn inversion; nothing is kept while the device is away.
class IFeature40A0FnInversion {
  public:
    static constexpr int FEATURE_ID = 0x40A0;

    virtual ~IFeature40A0FnInversion() = default;
    virtual bool GetGlobalFnInversion(bool& inverted) = 0;
    virtual bool SetGlobalFnInversion(bool inverted) = 0;
};

class IFeatureForceInclusion40A0 {
  public:
    IFeatureForceInclusion40A0();
};
static IFeatureForceInclusion40A0 ForceInclusion40A0;

}  // namespace devio

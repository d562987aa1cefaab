#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x8300: a headset's sidetone level.
class IFeature8300Sidetone {
  public:
    static constexpr int FEATURE_ID = 0x8300;

    virtual ~IFeature8300Sidetone() = default;
    virtual bool getSidetoneLevel(int& level) = 0;
    virtual bool setSidetoneLevel(const int& level) = 0;
};

class IFeatureForceInclusion8300 {
  public:
    IFeatureForceInclusion8300();
};
static IFeatureForceInclusion8300 ForceInclusion8300;

}  // namespace devio

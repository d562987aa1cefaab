#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x4540: the keyboard layout number.
class IFeature4540KBLayout {
  public:
    static constexpr int FEATURE_ID = 0x4540;

    virtual ~IFeature4540KBLayout() = default;
    virtual bool GetKeyboardLayout(int& layout) = 0;
};

class IFeatureForceInclusion4540 {
  public:
    IFeatureForceInclusion4540();
};
static IFeatureForceInclusion4540 ForceInclusion4540;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x2110: the ratchet control mode of the automatic wheel-mode switching, with its setting byte.
class IFeature2110Gearvane {
  public:
    static constexpr int FEATURE_ID = 0x2110;

    virtual ~IFeature2110Gearvane() = default;
    virtual bool GetRatchetControlMode(unsigned int* mode, Byte* setting) = 0;
    // The outputs receive the mode and setting the device states in its answer.
    virtual bool SetRatchetControlMode(unsigned int mode, Byte setting, unsigned int* modeOut,
                                       Byte* settingOut) = 0;
};

class IFeatureForceInclusion2110 {
  public:
    IFeatureForceInclusion2110();
};
static IFeatureForceInclusion2110 ForceInclusion2110;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x2130: a wheel's mode and its movement notifications.
class IFeature2130RatchetWheel {
  public:
    static constexpr int FEATURE_ID = 0x2130;

    virtual ~IFeature2130RatchetWheel() = default;
    virtual bool GetWheelMode(short* mode) = 0;
    // Only the low 8 bits are sent.
    virtual bool SetWheelMode(short mode) = 0;

    class Report {
      public:
        // Two signed 8-bit movement values.
        virtual void onWheelMovement(int, int) {}
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion2130 {
  public:
    IFeatureForceInclusion2130();
};
static IFeatureForceInclusion2130 ForceInclusion2130;

}  // namespace devio

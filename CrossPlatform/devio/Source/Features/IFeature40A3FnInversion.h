#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x40A3: the global Fn inversion addressed by a lead byte, and the device's F-lock changes.
class IFeature40A3FnInversion {
  public:
    static constexpr int FEATURE_ID = 0x40A3;

    virtual ~IFeature40A3FnInversion() = default;
    // leadByte goes out as the parameter and comes back as the device's byte 0.
    virtual bool GetGlobalFnInversion(Byte& leadByte, bool& firstFlag, bool& secondFlag, int* extraByte) = 0;
    virtual bool SetGlobalFnInversion(Byte leadByte, bool value) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onFLockChange(short /*leadByte*/, bool /*firstFlag*/, bool /*secondFlag*/,
                                   int /*extraByte*/) {}
    };
};

class IFeatureForceInclusion40A3 {
  public:
    IFeatureForceInclusion40A3();
};
static IFeatureForceInclusion40A3 ForceInclusion40A3;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x4530: one platform number, read, set and reported when the device changes it.
class IFeature4530DualPlatform {
  public:
    static constexpr int FEATURE_ID = 0x4530;

    virtual ~IFeature4530DualPlatform() = default;
    virtual bool GetPlatform(short* platform) = 0;
    // Only the low byte goes out.
    virtual bool SetPlatform(short platform) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onPlatformChangeEvent(short /*platform*/) {}
    };
};

class IFeatureForceInclusion4530 {
  public:
    IFeatureForceInclusion4530();
};
static IFeatureForceInclusion4530 ForceInclusion4530;

}  // namespace devio

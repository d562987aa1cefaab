#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x8020: the keyboard's M keys: their count, the lamp of one of them, and their state.
class IFeature8020Mkeys {
  public:
    static constexpr int FEATURE_ID = 0x8020;
    // M keys 1, 2 and 3.
    using Mkey = int;

    virtual ~IFeature8020Mkeys() = default;
    virtual bool GetCount(int& count) = 0;
    virtual bool SetMkeyLED(Mkey mkey) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onButtonReport(const Byte&) {}
    };
};

class IFeatureForceInclusion8020 {
  public:
    IFeatureForceInclusion8020();
};
static IFeatureForceInclusion8020 ForceInclusion8020;

}  // namespace devio

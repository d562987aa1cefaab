#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x8030: the MR key's lamp and state.
class IFeature8030MR {
  public:
    static constexpr int FEATURE_ID = 0x8030;

    virtual ~IFeature8030MR() = default;
    virtual bool SetLED(bool on) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onButtonReport(const bool&) {}
    };
};

class IFeatureForceInclusion8030 {
  public:
    IFeatureForceInclusion8030();
};
static IFeatureForceInclusion8030 ForceInclusion8030;

}  // namespace devio

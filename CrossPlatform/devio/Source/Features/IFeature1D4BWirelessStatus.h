#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1D4B: only a notification about the wireless link.
class IFeature1D4BWirelessStatus {
  public:
    static constexpr int FEATURE_ID = 0x1D4B;

    virtual ~IFeature1D4BWirelessStatus() = default;

    class Report {
      public:
        virtual ~Report() = default;
        // second: the device asks to have its configuration applied again.
        virtual void onWirelessStatusEvent(bool /*first*/, bool /*second*/, bool /*third*/) {}
    };
};

class IFeatureForceInclusion1D4B {
  public:
    IFeatureForceInclusion1D4B();
};
static IFeatureForceInclusion1D4B ForceInclusion1D4B;

}  // namespace devio

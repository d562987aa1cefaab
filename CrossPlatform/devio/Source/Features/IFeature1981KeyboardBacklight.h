#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1981: how long a keyboard backlight stays on, and the device's backlight notification.
class IFeature1981KeyboardBacklight {
  public:
    static constexpr int FEATURE_ID = 0x1981;

    virtual ~IFeature1981KeyboardBacklight() = default;
    virtual bool GetBacklightDuration(short* duration) = 0;
    // Only the low 8 bits are sent.
    virtual bool SetBacklightDuration(short duration) = 0;

    class Report {
      public:
        // Payload bytes 0, 1 and 2, each 0 to 255.
        virtual void onBacklightChangeEvent(short, short, short) {}
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion1981 {
  public:
    IFeatureForceInclusion1981();
};
static IFeatureForceInclusion1981 ForceInclusion1981;

}  // namespace devio

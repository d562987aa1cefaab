#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1983: a keyboard backlight's capabilities, a signed 16-bit level with four flags, its
// information and its notification.
class IFeature1983KeyboardBacklight {
  public:
    static constexpr int FEATURE_ID = 0x1983;

    // Passed through as the device sends it.
    using BacklightStatus = Byte;

    virtual ~IFeature1983KeyboardBacklight() = default;
    virtual bool GetBacklightCapabilities(bool* c0, bool* c1, bool* c2, bool* c3) = 0;
    virtual bool GetBacklightConfig(short* value, bool* f0, bool* f1, bool* f2, bool* f3) = 0;
    virtual bool SetBacklightConfig(short value, bool f0, bool f1, bool f2, bool f3) = 0;
    virtual bool GetBacklightInfo(Byte* a, Byte* b, BacklightStatus* status) = 0;

    class Report {
      public:
        virtual void onBacklightEventChange(Byte, Byte, BacklightStatus) {}
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion1983 {
  public:
    IFeatureForceInclusion1983();
};
static IFeatureForceInclusion1983 ForceInclusion1983;

}  // namespace devio

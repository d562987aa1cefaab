#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1982: a backlight's on/off switch and two options, its information and its notification.
class IFeature1982Backlight {
  public:
    static constexpr int FEATURE_ID = 0x1982;

    struct Configuration {
        bool enabled;
        bool option0;
        bool option1;
    };
    struct SupportedOptions {
        bool option0;
        bool option1;
    };
    // Passed through as the device sends it.
    using BacklightStatus = Byte;

    virtual ~IFeature1982Backlight() = default;
    virtual bool GetBacklightConfig(Configuration* config, SupportedOptions* supported) = 0;
    virtual bool SetBacklightConfig(const Configuration& config) = 0;
    virtual bool GetBacklightInfo(Byte* a, Byte* b, BacklightStatus* status) = 0;

    class Report {
      public:
        virtual void onBacklightInfoEvent(Byte, Byte, BacklightStatus) {}
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion1982 {
  public:
    IFeatureForceInclusion1982();
};
static IFeatureForceInclusion1982 ForceInclusion1982;

}  // namespace devio

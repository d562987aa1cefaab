#pragma once

#include <cstdint>

#include "Basics.h"

namespace devio {

// Feature 0x8040: brightness information, the 16-bit brightness and its changes.
class IFeature8040BrightnessControl {
  public:
    static constexpr int FEATURE_ID = 0x8040;

    struct FeatureInfo {
        std::uint16_t word_0 = 0;
        std::uint8_t byte_2 = 0;
        std::uint16_t byte_3 = 0;
    };

    virtual ~IFeature8040BrightnessControl() = default;
    virtual bool getInfo(FeatureInfo& info) = 0;
    virtual bool getBrightness(unsigned short& brightness) = 0;
    virtual bool setBrightness(unsigned short brightness) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onBrightnessChanged(unsigned short /*brightness*/) {}
    };
};

class IFeatureForceInclusion8040 {
  public:
    IFeatureForceInclusion8040();
};
static IFeatureForceInclusion8040 ForceInclusion8040;

}  // namespace devio

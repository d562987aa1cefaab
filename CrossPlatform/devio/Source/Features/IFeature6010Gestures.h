#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x6010: a touchpad's on/off switches, read as four records and written as one.
class IFeature6010Gestures {
  public:
    static constexpr int FEATURE_ID = 0x6010;

    // One byte on the wire: item 0 in bit 7, item 7 in bit 0.
    struct Gestures6010 {
        bool item0 = false;
        bool item1 = false;
        bool item2 = false;
        bool item3 = false;
        bool item4 = false;
        bool item5 = false;
        bool item6 = false;
        bool item7 = false;
    };

    virtual ~IFeature6010Gestures() = default;
    virtual bool GetTouchpadFWItems(Gestures6010& first, Gestures6010& second, Gestures6010& third,
                                    Gestures6010& fourth) = 0;
    virtual bool SetTouchpadFWItems(Gestures6010 items) = 0;

    // Accepts subscribers; nothing is ever reported.
    class Report {
      public:
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion6010 {
  public:
    IFeatureForceInclusion6010();
};
static IFeatureForceInclusion6010 ForceInclusion6010;

}  // namespace devio

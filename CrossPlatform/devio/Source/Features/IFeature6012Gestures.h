#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x6012: a touchpad's on/off switches, read as four records and written as one.
class IFeature6012Gestures {
  public:
    static constexpr int FEATURE_ID = 0x6012;

    // One byte on the wire: item 0 in bit 3, item 3 in bit 0.
    struct Gestures6012 {
        bool item0 = false;
        bool item1 = false;
        bool item2 = false;
        bool item3 = false;
    };

    virtual ~IFeature6012Gestures() = default;
    virtual bool GetTouchpadWin8FWItems(Gestures6012& first, Gestures6012& second, Gestures6012& third,
                                        Gestures6012& fourth) = 0;
    virtual bool SetTouchpadWin8FWItems(Gestures6012 items) = 0;

    // Accepts subscribers; nothing is ever reported.
    class Report {
      public:
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion6012 {
  public:
    IFeatureForceInclusion6012();
};
static IFeatureForceInclusion6012 ForceInclusion6012;

}  // namespace devio

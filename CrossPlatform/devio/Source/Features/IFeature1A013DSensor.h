#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1A01: a device's 3D sensor, its parameter block and modes, and its axis notifications.
class IFeature1A013DSensor {
  public:
    static constexpr int FEATURE_ID = 0x1A01;

    virtual ~IFeature1A013DSensor() = default;
    virtual bool SetParameters(Byte p1, Byte p2, short p3, Byte p4, Byte p5, short p6, short p7,
                               short p8) = 0;
    // The parameter block as the device holds it, without its first byte.
    virtual bool GetParameters(Byte* o1, short* o2, Byte* o3, Byte* o4, short* o5, short* o6, short* o7) = 0;
    virtual bool GetNumOfModes(Byte* count) = 0;
    virtual bool SetMode(Byte mode) = 0;
    virtual bool Get3DSensorState(Byte* state) = 0;

    class RawXYZReport {
      public:
        virtual void onRawXYZReport(short /*x*/, short /*y*/, short /*z*/) {}
        virtual ~RawXYZReport() = default;
    };
    class Notif1Report {
      public:
        virtual void onNotif1(short, short, short) {}
        virtual ~Notif1Report() = default;
    };
    // Accepted for subscription; no notification of the device raises it.
    class Notif2Report {
      public:
        virtual void onNotif2(short, short, short) {}
        virtual ~Notif2Report() = default;
    };
};

class IFeatureForceInclusion1A01 {
  public:
    IFeatureForceInclusion1A01();
};
static IFeatureForceInclusion1A01 ForceInclusion1A01;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x2121: a high-resolution wheel's capability, mode and ratchet switch, with its movement and
// ratchet notifications and the mode changes other programs make.
class IFeature2121HiResWheel {
  public:
    static constexpr int FEATURE_ID = 0x2121;

    virtual ~IFeature2121HiResWheel() = default;
    virtual bool GetWheelCapability(unsigned int* value, bool* flag0, bool* flag1, bool* flag2,
                                    bool* flag3) = 0;
    virtual bool GetWheelMode(bool* f1, bool* f2, bool* f3, unsigned int* m1, unsigned int* m2) = 0;
    // The outputs report the mode the device states in its answer.
    virtual bool SetWheelMode(bool f1, bool f2, bool f3, unsigned int m1, unsigned int m2, bool* o1, bool* o2,
                              bool* o3, unsigned int* o4, unsigned int* o5) = 0;
    virtual bool GetRatchetSwitchState(bool* state) = 0;
    // The same without the third mode flag (left 0 when setting).
    virtual bool GetWheelMode(bool* f1, bool* f2, unsigned int* m1, unsigned int* m2) = 0;
    virtual bool SetWheelMode(bool f1, bool f2, unsigned int m1, unsigned int m2, bool* o1, bool* o2,
                              unsigned int* o4, unsigned int* o5) = 0;

    class Report {
      public:
        virtual void onWheelMovement(bool /*flag*/, unsigned int /*count*/, int /*value1*/, int /*value2*/) {}
        virtual ~Report() = default;
    };
    class SettingChange {
      public:
        virtual void onSettingChange(unsigned int /*swid*/, bool /*f1*/, bool /*f2*/, bool /*f3*/,
                                     unsigned int /*m1*/, unsigned int /*m2*/) {}
        virtual ~SettingChange() = default;
    };
    class RatchetSwitch {
      public:
        virtual void onRatchetSwitch(bool /*state*/) {}
        virtual ~RatchetSwitch() = default;
    };
};

class IFeatureForceInclusion2121 {
  public:
    IFeatureForceInclusion2121();
};
static IFeatureForceInclusion2121 ForceInclusion2121;

}  // namespace devio

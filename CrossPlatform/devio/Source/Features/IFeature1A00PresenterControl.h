#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1A00: vibration and the presenter settings block of a presentation remote.
class IFeature1A00PresenterControl {
  public:
    static constexpr int FEATURE_ID = 0x1A00;

    virtual ~IFeature1A00PresenterControl() = default;
    virtual bool GetFeatureInfo(short* info) = 0;
    // Duration, then intensity.
    virtual bool Vibrate(short duration, Byte intensity) = 0;
    // The 11-byte settings block: sub-command, then the values in order, 16-bit values high byte first.
    virtual bool SetPresenterSettings(Byte subCommand, Byte b1, short v2, Byte b4, short v5, Byte b7, Byte b8,
                                      Byte b9, Byte b10) = 0;
    // The settings block without its sub-command; the last value only when the device sends it.
    virtual bool GetPresenterSettings(Byte* b0, short* v1, Byte* b3, short* v4, Byte* b6, Byte* b7, Byte* b8,
                                      Byte* b9) = 0;
};

class IFeatureForceInclusion1A00 {
  public:
    IFeatureForceInclusion1A00();
};
static IFeatureForceInclusion1A00 ForceInclusion1A00;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x4220: the keyboard's lock key state as one byte, and its changes.
class IFeature4220LockKeyState {
  public:
    static constexpr int FEATURE_ID = 0x4220;

    virtual ~IFeature4220LockKeyState() = default;
    virtual bool GetLockState(short* lockState) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onLockKeyChange(short /*lockState*/) {}
    };
};

class IFeatureForceInclusion4220 {
  public:
    IFeatureForceInclusion4220();
};
static IFeatureForceInclusion4220 ForceInclusion4220;

}  // namespace devio

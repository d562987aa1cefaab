#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x8320: whether a headset's audio output is connected, and its changes.
class IFeature8320HeadsetOut {
  public:
    static constexpr int FEATURE_ID = 0x8320;

    virtual ~IFeature8320HeadsetOut() = default;
    virtual bool getConnectionState(bool& connected) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onConnectionChanged(bool /*connected*/) {}
    };
};

class IFeatureForceInclusion8320 {
  public:
    IFeatureForceInclusion8320();
};
static IFeatureForceInclusion8320 ForceInclusion8320;

}  // namespace devio

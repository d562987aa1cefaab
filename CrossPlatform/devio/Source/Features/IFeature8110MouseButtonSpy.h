#pragma once

#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x8110: watching a mouse's buttons: their count, starting and stopping, a 16-entry button map
// and a 16-bit button value with each notification.
class IFeature8110MouseButtonSpy {
  public:
    static constexpr int FEATURE_ID = 0x8110;

    virtual ~IFeature8110MouseButtonSpy() = default;
    virtual bool GetButtonCount(int* count) = 0;
    virtual bool StartSpy() = 0;
    virtual bool StopSpy() = 0;
    virtual bool GetButtonMap(std::vector<Byte>& map) = 0;
    // Positions the map does not name keep their own number.
    virtual bool SetButtonMap(const std::vector<Byte>& map) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onButtonReport(unsigned short /*buttons*/) {}
    };
};

class IFeatureForceInclusion8110 {
  public:
    IFeatureForceInclusion8110();
};
static IFeatureForceInclusion8110 ForceInclusion8110;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1000: battery level in percent, the next level down and the charging status.
class IFeature1000BatteryUnifiedLevelStatus {
  public:
    static constexpr int FEATURE_ID = 0x1000;

    virtual ~IFeature1000BatteryUnifiedLevelStatus() = default;
    virtual bool GetBatteryLevelStatus(short* level, short* nextLevel, short* status) = 0;
    virtual bool GetBatteryCapability(short* levels, short* flags, unsigned int* value,
                                      unsigned int* criticalLevel) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onBatteryLevelStatus(short /*level*/, short /*nextLevel*/, short /*status*/) {}
    };
};

class IFeatureForceInclusion1000 {
  public:
    IFeatureForceInclusion1000();
};
static IFeatureForceInclusion1000 ForceInclusion1000;

}  // namespace devio

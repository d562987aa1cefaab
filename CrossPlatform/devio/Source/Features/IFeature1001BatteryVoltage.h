#pragma once

#include <cstdint>

#include "Basics.h"

namespace devio {

// Feature 0x1001: battery voltage with two flags and a status.
class IFeature1001BatteryVoltage {
  public:
    static constexpr int FEATURE_ID = 0x1001;

    struct BatteryInfo {
        // 1 in every BatteryInfo delivered by the event; left untouched by getBatteryInfo.
        std::uint8_t eventFlag = 0;
        std::uint16_t voltage = 0;
        bool flag7 = false;       // bit 7 of the flags byte
        bool flag3 = false;       // bit 3 of the flags byte
        std::int32_t status = 0;  // bits 0-2 of the flags byte
    };

    virtual ~IFeature1001BatteryVoltage() = default;
    virtual bool getBatteryInfo(BatteryInfo& info) = 0;
    virtual bool showBatteryStatus() = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void OnBatteryInfoChange(const BatteryInfo /*info*/) {}
    };
};

class IFeatureForceInclusion1001 {
  public:
    IFeatureForceInclusion1001();
};
static IFeatureForceInclusion1001 ForceInclusion1001;

}  // namespace devio

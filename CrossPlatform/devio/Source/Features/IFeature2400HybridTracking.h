#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

namespace HybridReporting {
// -1, 0 or 1; one byte on the wire (-1 as 0xFF).
using Mode = std::int32_t;

// The engine's state notification, field by field; the library does not interpret it.
struct SpeedInfo {
    std::uint16_t byte0;
    std::int32_t value1;   // bytes 1-2
    std::int32_t value2;   // bytes 3-4
    std::int32_t value3;   // bytes 5-6
    std::int32_t value4;   // bytes 7-8
    std::uint16_t word9;   // bytes 9-10
    std::uint16_t word11;  // bytes 11-12
    std::uint32_t word14;  // bytes 14-15
};
}  // namespace HybridReporting

// Feature 0x2400: the hybrid tracking engine, its reporting mode, and its raw data and state
// notifications.
class IFeature2400HybridTracking {
  public:
    static constexpr int FEATURE_ID = 0x2400;

    virtual ~IFeature2400HybridTracking() = default;
    virtual bool IsHybridEngineEnabled(bool& on) = 0;
    virtual bool EnableHybridEngine(bool on) = 0;
    virtual bool GetHybridReportingMode(HybridReporting::Mode& mode) = 0;
    virtual bool SetHybridReportingMode(HybridReporting::Mode mode) = 0;

    class Report {
      public:
        virtual void onHybridRawData(const std::vector<Byte>&) {}
        virtual void onHybridStateChange(const HybridReporting::SpeedInfo&) {}
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion2400 {
  public:
    IFeatureForceInclusion2400();
};
static IFeatureForceInclusion2400 ForceInclusion2400;

}  // namespace devio

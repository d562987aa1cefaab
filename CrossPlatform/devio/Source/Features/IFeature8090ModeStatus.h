#pragma once

#include <array>

#include "Basics.h"

namespace devio {

using ModeStatus = std::array<Byte, 4>;
using DevCapability = std::array<Byte, 2>;

// Feature 0x8090: a four-byte mode status, a two-byte device configuration, and status changes.
class IFeature8090ModeStatus {
  public:
    static constexpr int FEATURE_ID = 0x8090;

    virtual ~IFeature8090ModeStatus() = default;
    // Fills the first two bytes; the other two are left as they were.
    virtual bool GetModeStatus(ModeStatus& status) = 0;
    virtual bool SetModeStatus(ModeStatus& status) = 0;
    virtual bool GetDevConfig(DevCapability& config) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onStatusReport(Byte, Byte, Byte, Byte) {}
    };
};

class IFeatureForceInclusion8090 {
  public:
    IFeatureForceInclusion8090();
};
static IFeatureForceInclusion8090 ForceInclusion8090;

}  // namespace devio

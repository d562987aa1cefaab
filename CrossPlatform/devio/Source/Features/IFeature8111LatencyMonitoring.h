#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x8111: latency monitoring: capabilities, notifications for a set of up to six identifiers,
// and latency events of eight 16-bit values.
class IFeature8111LatencyMonitoring {
  public:
    static constexpr int FEATURE_ID = 0x8111;

    using Capabilities = std::array<Byte, 3>;
    struct LatencyEventInfo {
        std::uint16_t values[8] = {};
    };

    virtual ~IFeature8111LatencyMonitoring() = default;
    virtual bool GetCapabilities(Capabilities& capabilities) = 0;
    // Enabling takes exactly six identifiers; any list of two or more must be strictly ascending.
    virtual bool EnableNotifications(bool enable, unsigned char value, std::vector<unsigned> ids) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onLatencyEvent(const LatencyEventInfo&) {}
    };
};

class IFeatureForceInclusion8111 {
  public:
    IFeatureForceInclusion8111();
};
static IFeatureForceInclusion8111 ForceInclusion8111;

}  // namespace devio

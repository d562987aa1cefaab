#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x1BC0: HID usages reported by the host to the device, and the device's own usage events.
class IFeature1BC0ReportHIDUsages {
  public:
    static constexpr int FEATURE_ID = 0x1BC0;

    struct UsagePackage {
        std::int32_t usagePage;
        // Host to device: 16 bits each on the wire; device to host: one byte each.
        std::vector<unsigned int> usages;
    };

    virtual ~IFeature1BC0ReportHIDUsages() = default;
    virtual bool getInfo() = 0;
    // Sent in pieces of up to six usages; a package of fewer than two usages is refused.
    virtual bool reportUsages(Byte b, UsagePackage package) = 0;
    virtual bool resetAllUsages() = 0;

    class Report {
      public:
        virtual void OnUsageEvent(const UsagePackage&) {}
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion1BC0 {
  public:
    IFeatureForceInclusion1BC0();
};
static IFeatureForceInclusion1BC0 ForceInclusion1BC0;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x8060: the report rates a device offers (a bit list) and the one in use, 1 to 8.
class IFeature8060ReportRate {
  public:
    static constexpr int FEATURE_ID = 0x8060;

    virtual ~IFeature8060ReportRate() = default;
    virtual bool GetReportRateList(unsigned char* list) = 0;
    virtual bool GetReportRate(unsigned char* rate) = 0;
    virtual bool SetReportRate(unsigned char rate) = 0;
};

class IFeatureForceInclusion8060 {
  public:
    IFeatureForceInclusion8060();
};
static IFeatureForceInclusion8060 ForceInclusion8060;

}  // namespace devio

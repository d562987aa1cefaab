#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x8010: the keyboard's G keys: their count, their layout, software control and their state.
class IFeature8010Gkey {
  public:
    static constexpr int FEATURE_ID = 0x8010;
    using GkeyLayout = std::uint32_t;

    virtual ~IFeature8010Gkey() = default;
    virtual bool GetCount(int& count) = 0;
    virtual bool GetPhysicalLayout(GkeyLayout& layout) = 0;
    virtual bool EnableSoftwareControl(bool enable) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        // The whole notification.
        virtual void onButtonReport(const std::vector<Byte>&) {}
    };
};

class IFeatureForceInclusion8010 {
  public:
    IFeatureForceInclusion8010();
};
static IFeatureForceInclusion8010 ForceInclusion8010;

}  // namespace devio

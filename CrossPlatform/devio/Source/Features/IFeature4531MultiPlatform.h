#pragma once

#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x4531: feature information, platform descriptors by index, the platform of each host, and
// platform changes. Numbers travel as single bytes (the low byte of each argument).
class IFeature4531MultiPlatform {
  public:
    static constexpr int FEATURE_ID = 0x4531;

    virtual ~IFeature4531MultiPlatform() = default;
    virtual bool GetFeatureInfos(int* first, short* b2, short* b3, short* b4, short* b5, short* b6) = 0;
    virtual bool GetPlatformDescriptor(short index, std::vector<Byte>* descriptor) = 0;
    virtual bool GetHostPlatform(short host, short* b0, short* b1, short* b2, short* b3, short* b4,
                                 short* b5) = 0;
    virtual bool setHostPlatform(short host, short platform) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onPlatformChangeEvent(short, short, short) {}
    };
};

class IFeatureForceInclusion4531 {
  public:
    IFeatureForceInclusion4531();
};
static IFeatureForceInclusion4531 ForceInclusion4531;

}  // namespace devio

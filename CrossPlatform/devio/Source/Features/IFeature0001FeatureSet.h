#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x0001: enumerates the device's features by index.
class IFeature0001FeatureSet {
  public:
    static constexpr int FEATURE_ID = 0x0001;

    virtual ~IFeature0001FeatureSet() = default;
    virtual bool GetCount(unsigned int* count) = 0;
    // The flags come in the order of the flag byte's bits 5, 6 and 7.
    virtual bool GetFeatureID(unsigned int featureIndex, unsigned int* featureId, bool* engHidden,
                              bool* swHidden, bool* obsolete, unsigned int* version) = 0;
};

class IFeatureForceInclusion0001 {
  public:
    IFeatureForceInclusion0001();
};
static IFeatureForceInclusion0001 ForceInclusion0001;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x00C1: restart into the bootloader (second generation).
class IFeature00c1DFUControl {
  public:
    static constexpr int FEATURE_ID = 0x00C1;

    virtual ~IFeature00c1DFUControl() = default;
    virtual bool GetDFUControl(unsigned int* value) = 0;
    virtual bool SetDFUControl(bool enter, unsigned int value1, unsigned int value2, unsigned int value3) = 0;

    // Declared for the family; nothing produces it.
    class ConfigReport {
      public:
        virtual ~ConfigReport() = default;
        virtual void onConfigReport(unsigned int /*softwareId*/, unsigned short /*value*/) {}
    };
};

class IFeatureForceInclusion00c1 {
  public:
    IFeatureForceInclusion00c1();
};
static IFeatureForceInclusion00c1 ForceInclusion00c1;

}  // namespace devio

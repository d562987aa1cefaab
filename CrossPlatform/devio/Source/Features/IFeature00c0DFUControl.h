#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x00C0: asks the remote to restart into its bootloader (first generation).
class IFeature00c0DFUControl {
  public:
    static constexpr int FEATURE_ID = 0x00C0;

    virtual ~IFeature00c0DFUControl() = default;
    virtual bool SetDFUMode() = 0;

    class ConfigReport {
      public:
        virtual ~ConfigReport() = default;
        // Another program's change; delivered only to immediate subscribers.
        virtual void onConfigReport(unsigned int /*softwareId*/, unsigned short /*value*/) {}
    };
};

class IFeatureForceInclusion00c0 {
  public:
    IFeatureForceInclusion00c0();
};
static IFeatureForceInclusion00c0 ForceInclusion00c0;

}  // namespace devio

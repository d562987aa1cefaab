#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x00C2: the update-mode status and the request to restart into the bootloader.
class IFeature00c2DFUControl {
  public:
    static constexpr int FEATURE_ID = 0x00C2;

    virtual ~IFeature00c2DFUControl() = default;
    virtual bool getDFUStatus(bool& status) = 0;
    // Written without waiting for an answer: the remote restarts.
    virtual bool startDFU(bool enter, unsigned int value) = 0;

    // Declared for the family; nothing produces it.
    class ConfigReport {
      public:
        virtual ~ConfigReport() = default;
        virtual void onConfigReport(unsigned int /*softwareId*/, unsigned short /*value*/) {}
    };
};

class IFeatureForceInclusion00c2 {
  public:
    IFeatureForceInclusion00c2();
};
static IFeatureForceInclusion00c2 ForceInclusion00c2;

}  // namespace devio

#pragma once

#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x1B04: the remote's reprogrammable controls, their reporting, and the notifications of
// pressed controls, raw motion and key events.
class IFeature1B04SpecialKeys {
  public:
    static constexpr int FEATURE_ID = 0x1B04;

    virtual ~IFeature1B04SpecialKeys() = default;
    virtual bool GetCount(unsigned int* count) = 0;
    // Control id, a second id, bytes 4-7 of the control information and the capability byte.
    virtual bool GetCtrlIdInfo(unsigned int index, unsigned int* controlId, unsigned int* secondId,
                               Byte* byte4, unsigned int* byte5, unsigned int* byte6, Byte* byte7,
                               Byte* capabilities) = 0;
    virtual bool GetCtrlIdReporting(unsigned int controlId, Byte* reporting, unsigned int* remap,
                                    Byte* analytics) = 0;
    // Kept and sent again at the next connection when the remote is away.
    virtual bool SetCtrlIdReporting(unsigned int controlId, Byte reporting, unsigned int remap,
                                    Byte analytics) = 0;

    class KeyReport {
      public:
        virtual ~KeyReport() = default;
        // Always four entries, 0 where no control is pressed.
        virtual void onKeyChange(std::vector<unsigned int> /*controlIds*/) {}
        // Another program set a control's reporting.
        virtual void OnKeyDiverted(unsigned int /*softwareId*/, unsigned int /*controlId*/,
                                   bool /*divertChanged*/, bool /*diverted*/, unsigned int /*remap*/) {}
        // The remote's own list of control/event pairs, five of each.
        virtual void onAnalyticsKeyEvents(std::vector<unsigned int> /*controlIds*/,
                                          std::vector<unsigned int> /*events*/) {}
    };
    class RawXYReport {
      public:
        virtual ~RawXYReport() = default;
        virtual void onRawXY(int /*x*/, int /*y*/) {}
    };
};

class IFeatureForceInclusion1B04 {
  public:
    IFeatureForceInclusion1B04();
};
static IFeatureForceInclusion1B04 ForceInclusion1B04;

}  // namespace devio

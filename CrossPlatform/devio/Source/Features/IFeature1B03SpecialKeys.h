#pragma once

#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x1B03: a device's special controls and their diversion to software.
class IFeature1B03SpecialKeys {
  public:
    static constexpr int FEATURE_ID = 0x1B03;

    virtual ~IFeature1B03SpecialKeys() = default;
    virtual bool GetCount(unsigned int* count) = 0;
    virtual bool GetCtrlIdInfo(unsigned int index, unsigned int* controlId, unsigned int* taskId,
                               Byte* flags) = 0;
    virtual bool GetCtrlIdReporting(unsigned int controlId, Byte* flags) = 0;
    // Kept and sent again at the next connection when the device is away.
    virtual bool SetCtrlIdReporting(unsigned int controlId, Byte flags) = 0;

    class KeyReport {
      public:
        virtual ~KeyReport() = default;
        // The four reported controls, 0 where a position is empty.
        virtual void onKeyChange(std::vector<unsigned int> /*controlIds*/) {}
        // Another program changed a control's divert bit.
        virtual void OnKeyDiverted(unsigned int /*softwareId*/, unsigned int /*controlId*/,
                                   bool /*diverted*/) {}
    };
};

class IFeatureForceInclusion1B03 {
  public:
    IFeatureForceInclusion1B03();
};
static IFeatureForceInclusion1B03 ForceInclusion1B03;

}  // namespace devio

#pragma once

#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x1B00: the older special keys: the list of controls and which of them are held down.
class IFeature1B00SpecialKeys {
  public:
    static constexpr int FEATURE_ID = 0x1B00;

    virtual ~IFeature1B00SpecialKeys() = default;
    virtual bool GetCount(unsigned int* count) = 0;
    virtual bool GetCtrlIdInfo(unsigned int index, unsigned int* controlId, unsigned int* secondId,
                               Byte* flags) = 0;

    class KeyReport {
      public:
        // Always four entries, 0 where no control is held.
        virtual void onKeyChange(std::vector<unsigned int> /*controlIds*/) {}
        virtual ~KeyReport() = default;
    };
};

class IFeatureForceInclusion1B00 {
  public:
    IFeatureForceInclusion1B00();
};
static IFeatureForceInclusion1B00 ForceInclusion1B00;

}  // namespace devio

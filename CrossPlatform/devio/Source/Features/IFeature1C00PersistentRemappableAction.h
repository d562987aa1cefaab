#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x1C00: the actions a device stores for its remappable controls, carried as bytes.
class IFeature1C00PersistentRemappableAction {
  public:
    static constexpr int FEATURE_ID = 0x1C00;

    // The stored action of one control, field by field as the device sends it.
    struct PersistentAction {
        unsigned int cid;
        Byte byte2;
        Byte byte3;
        unsigned int word4;
        Byte byte6;
        Byte byte7;
    };

    virtual ~IFeature1C00PersistentRemappableAction() = default;
    virtual bool getFeatureInfo(unsigned int& info) = 0;
    virtual bool getCount(int& first, int& second) = 0;
    virtual bool getCidInfo(Byte b1, Byte b2, unsigned int& cid) = 0;
    virtual bool getPersistentAction(unsigned int cid, Byte b, PersistentAction& action) = 0;
    virtual bool setPersistentAction(unsigned int cid, Byte b2, Byte b3, unsigned int w4, Byte b6) = 0;
    virtual bool resetPersistentAction(unsigned int cid, Byte b) = 0;
    virtual bool resetToFactorySettings(Byte b) = 0;
};

class IFeatureForceInclusion1C00 {
  public:
    IFeatureForceInclusion1C00();
};
static IFeatureForceInclusion1C00 ForceInclusion1C00;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x4521: five keys that can be switched off, one bit each (key1 in bit 4, key5 in bit 0). A
// setting made while the device is away is kept and sent at the next connection.
class IFeature4521DisableKeys {
  public:
    static constexpr int FEATURE_ID = 0x4521;

    virtual ~IFeature4521DisableKeys() = default;
    virtual bool GetCapabilities(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5) = 0;
    virtual bool GetDisabledKeys(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5) = 0;
    virtual bool SetDisabledKeys(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5) = 0;

    class SettingChange {
      public:
        virtual ~SettingChange() = default;
        virtual void onSettingChange(unsigned int /*softwareId*/, bool /*key1*/, bool /*key2*/, bool /*key3*/,
                                     bool /*key4*/, bool /*key5*/) {}
    };
};

class IFeatureForceInclusion4521 {
  public:
    IFeatureForceInclusion4521();
};
static IFeatureForceInclusion4521 ForceInclusion4521;

}  // namespace devio

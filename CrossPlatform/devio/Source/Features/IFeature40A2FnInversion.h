#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x40A2: the global Fn inversion with a second flag; a setting made while the device is away is
// kept and sent at the next connection, and other programs' settings are reported.
class IFeature40A2FnInversion {
  public:
    static constexpr int FEATURE_ID = 0x40A2;

    virtual ~IFeature40A2FnInversion() = default;
    virtual bool GetGlobalFnInversion(bool& firstFlag, bool& secondFlag) = 0;
    virtual bool SetGlobalFnInversion(bool value) = 0;

    class SettingChange {
      public:
        virtual ~SettingChange() = default;
        virtual void onSettingChange(unsigned int /*softwareId*/, bool /*value*/) {}
    };
};

class IFeatureForceInclusion40A2 {
  public:
    IFeatureForceInclusion40A2();
};
static IFeatureForceInclusion40A2 ForceInclusion40A2;

}  // namespace devio

#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x0020: the configuration cookie a program leaves on the device.
class IFeature0020ConfigChange {
  public:
    static constexpr int FEATURE_ID = 0x0020;

    virtual ~IFeature0020ConfigChange() = default;
    virtual bool GetConfigurationCookie(unsigned short* cookie) = 0;
    virtual bool SetConfigurationComplete(unsigned short cookie) = 0;

    class ConfigReport {
      public:
        virtual ~ConfigReport() = default;
        // Another program wrote a cookie.
        virtual void onCookieSet(unsigned int /*softwareId*/, unsigned short /*cookie*/) {}
    };
};

class IFeatureForceInclusion0020 {
  public:
    IFeatureForceInclusion0020();
};
static IFeatureForceInclusion0020 ForceInclusion0020;

}  // namespace devio

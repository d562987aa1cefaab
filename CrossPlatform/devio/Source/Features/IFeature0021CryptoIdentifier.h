#pragma once

#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x0021: a 32-byte identifier of the device, which the device can be asked to renew.
class IFeature0021CryptoIdentifier {
  public:
    static constexpr int FEATURE_ID = 0x0021;

    virtual ~IFeature0021CryptoIdentifier() = default;
    virtual bool GetIdentifier(std::vector<unsigned char>& identifier) = 0;
    virtual bool RegenerateIdentifier() = 0;

    class RegenDetect {
      public:
        virtual ~RegenDetect() = default;
        // Another program asked for a new identifier.
        virtual void onRegenerateIdentifier(unsigned int /*softwareId*/) {}
    };
};

class IFeatureForceInclusion0021 {
  public:
    IFeatureForceInclusion0021();
};
static IFeatureForceInclusion0021 ForceInclusion0021;

}  // namespace devio

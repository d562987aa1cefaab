#pragma once

#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x4522: keys switched off and on by their usage codes (the low byte of each goes out).
class IFeature4522DKU {
  public:
    static constexpr int FEATURE_ID = 0x4522;

    virtual ~IFeature4522DKU() = default;
    virtual bool GetCapabilities(int& maxKeys) = 0;
    // Sent in commands of at most 15 usages.
    virtual bool DisableKeys(const std::vector<int>& usages) = 0;
    // At most as many usages as the device takes, in one command.
    virtual bool EnableKeys(const std::vector<int>& usages) = 0;
    virtual bool EnableAllKeys() = 0;
};

class IFeatureForceInclusion4522 {
  public:
    IFeatureForceInclusion4522();
};
static IFeatureForceInclusion4522 ForceInclusion4522;

}  // namespace devio

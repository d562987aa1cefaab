#pragma once

#include "Basics.h"

namespace devio {

// Feature 0x2005: whether the remote cancels the computer's swap of the left and right buttons.
class IFeature2005ButtonSwapCancel {
  public:
    static constexpr int FEATURE_ID = 0x2005;

    virtual ~IFeature2005ButtonSwapCancel() = default;
    virtual bool GetSwapMode(bool* swapMode) = 0;
    // Kept and sent again at the next connection when the remote is away.
    virtual bool SetSwapMode(bool swapMode) = 0;

    class SettingChange {
      public:
        virtual ~SettingChange() = default;
        // Another program set the swap mode.
        virtual void onSettingChange(unsigned int /*softwareId*/, bool /*swapMode*/) {}
    };
};

class IFeatureForceInclusion2005 {
  public:
    IFeatureForceInclusion2005();
};
static IFeatureForceInclusion2005 ForceInclusion2005;

}  // namespace devio

#pragma once

#include <string>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x0007: a name software may change, with a default and a maximum length.
class IFeature0007DeviceFriendlyName {
  public:
    static constexpr int FEATURE_ID = 0x0007;

    virtual ~IFeature0007DeviceFriendlyName() = default;
    virtual bool GetFriendlyNameLen(unsigned short* length, unsigned short* maxLength,
                                    unsigned short* defaultLength) = 0;
    // One chunk from a byte offset (the reply without its offset byte).
    virtual bool GetFriendlyName(unsigned short offset, std::vector<Byte>* chunk) = 0;
    virtual bool GetDefaultFriendlyName(unsigned short offset, std::vector<Byte>* chunk) = 0;
    virtual bool SetFriendlyName(unsigned short offset, const std::vector<Byte>& chunk) = 0;
    virtual bool ResetFriendlyName() = 0;
    // Whole names.
    virtual bool GetFriendlyName(std::string* name) = 0;
    virtual bool GetDefaultFriendlyName(std::string* name) = 0;
    virtual bool SetFriendlyName(const std::string& name) = 0;
};

class IFeatureForceInclusion0007 {
  public:
    IFeatureForceInclusion0007();
};
static IFeatureForceInclusion0007 ForceInclusion0007;

}  // namespace devio

#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

struct OnboardProfilesInfo {
    std::uint32_t bytes[7] = {};  // reply bytes 0 to 6
    std::uint32_t word = 0;       // reply bytes 7-8
    bool flagA = false;           // byte 9 AND 0x03 is 0x02
    bool flagB = false;           // byte 9 AND 0x0C is 0x08
};
using ProfileId = std::uint16_t;

// Feature 0x8100: profiles kept in the device's own memory: the memory description, onboard mode, the
// active profile and its resolution, memory reads and writes, a check value and stored macros. The
// feature keeps no copy of the memory and checks nothing: that is the caller's business.
class IFeature8100OnboardProfiles {
  public:
    static constexpr int FEATURE_ID = 0x8100;

    virtual ~IFeature8100OnboardProfiles() = default;
    virtual bool GetOnboardProfilesInfo(OnboardProfilesInfo& info) = 0;
    virtual bool SetOnboardMode(bool onboard) = 0;
    virtual bool IsOnboardMode(bool& onboard) = 0;
    virtual bool SetActiveProfile(ProfileId id) = 0;
    virtual bool GetActiveProfile(ProfileId& id) = 0;
    virtual bool ReadData(int first, int second, std::vector<Byte>& data) = 0;
    virtual bool BeginWrite(int first, int second, int third) = 0;
    // A chunk of 1 to 16 bytes, sent as 16.
    virtual bool WriteData(const std::vector<Byte>& chunk, int& status) = 0;
    virtual bool EndWrite() = 0;
    virtual bool ExecuteMacro(int first, int second) = 0;
    virtual bool GetCRC(int first, std::vector<Byte>& value) = 0;
    virtual bool GetActiveProfileResolution(int& value) = 0;
    virtual bool SetActiveProfileResolution(int value) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onProfileActivated(ProfileId) {}
        virtual void onActiveProfileResolutionChanged(int) {}
    };
};

class IFeatureForceInclusion8100 {
  public:
    IFeatureForceInclusion8100();
};
static IFeatureForceInclusion8100 ForceInclusion8100;

}  // namespace devio

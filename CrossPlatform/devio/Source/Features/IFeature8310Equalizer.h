#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x8310: a headset's equaliser (bands, frequencies and gains) and microphone noise reduction.
class IFeature8310Equalizer {
  public:
    static constexpr int FEATURE_ID = 0x8310;

    struct EQInfo {
        std::uint32_t bandCount = 0;
        std::uint32_t field1 = 0;
        std::uint32_t field2 = 0;
        std::uint8_t field3 = 0;
        std::uint8_t field4 = 0;
    };

    virtual ~IFeature8310Equalizer() = default;
    virtual bool getEQInfo(EQInfo& info) = 0;
    // Up to seven frequencies from firstBand on; call again from the next band for the rest.
    virtual bool getFrequencies(int firstBand, std::vector<int>& frequencies) = 0;
    // Appends one gain per band.
    virtual bool getFrequencyGains(std::vector<int>& gains) = 0;
    virtual bool setFrequencyGains(const int& first, const std::vector<int>& gains) = 0;
    virtual bool getMicNoiseReduction(int& value) = 0;
    // 0 or 1.
    virtual bool setMicNoiseReduction(const int& value) = 0;
};

class IFeatureForceInclusion8310 {
  public:
    IFeatureForceInclusion8310();
};
static IFeatureForceInclusion8310 ForceInclusion8310;

}  // namespace devio

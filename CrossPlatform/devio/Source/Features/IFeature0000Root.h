#pragma once

#include <cstdint>

#include "Basics.h"

namespace devio {

// Feature 0x0000: maps feature ids to indexes, reports the protocol version, answers pings.
class IFeature0000Root {
  public:
    static constexpr int FEATURE_ID = 0x0000;
    // The target-software byte of the protocol-version answer.
    enum class TargetSwBitValue : std::uint32_t {};

    virtual ~IFeature0000Root() = default;
    virtual bool GetFeature(unsigned int featureId, unsigned int* featureIndex, bool* obsolete,
                            bool* swHidden, bool* engHidden, unsigned int* version, Cached cached) = 0;
    virtual bool GetProtocolVersion(Byte ping, Byte* protocol, Byte* targetSw, Byte* pingEcho) = 0;
    virtual bool TargetSw(Byte* protocol, TargetSwBitValue* targetSw) = 0;
    virtual bool Ping(Byte data) = 0;
};

// Keeps the feature's unit (and its registration) in every program that includes this header.
class IFeatureForceInclusion0000 {
  public:
    IFeatureForceInclusion0000();
};
static IFeatureForceInclusion0000 ForceInclusion0000;

}  // namespace devio

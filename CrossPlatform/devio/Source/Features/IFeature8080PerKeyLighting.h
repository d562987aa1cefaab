#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x8080: the colours of individual keys by key type, read and written in pages of 14 (a full
// page needs the device's 64-byte report).
class IFeature8080PerKeyLighting {
  public:
    static constexpr int FEATURE_ID = 0x8080;

    using KeyType = std::uint16_t;
    using PersistenceOptions = Byte;
    struct LightingInfo {
        std::uint16_t field1 = 0, field2 = 0, field3 = 0;
    };
    struct KeyTypeInfo {
        std::uint32_t keyCount = 0;
        Byte byte2{}, byte3{}, byte4{};
    };
    struct KeyColorCombination {
        Byte key{}, red{}, green{}, blue{};
    };

    virtual ~IFeature8080PerKeyLighting() = default;
    virtual bool GetInfo(LightingInfo& info) = 0;
    virtual bool GetKeyTypeInfo(KeyType type, KeyTypeInfo& info) = 0;
    // Both append to colors.
    virtual bool GetKeyColors(KeyType type, std::vector<KeyColorCombination>& colors) = 0;
    virtual bool GetKeyColors(KeyType type, unsigned short unused, PersistenceOptions persistence,
                              std::vector<KeyColorCombination>& colors) = 0;
    virtual bool SetKeyColors(KeyType type, const std::vector<KeyColorCombination>& colors) = 0;
    virtual bool SetAllKeysToColor(KeyType type, Byte red, Byte green, Byte blue) = 0;
    virtual bool FlushLEDS() = 0;
    virtual bool FlushLEDS(PersistenceOptions persistence) = 0;
};

class IFeatureForceInclusion8080 {
  public:
    IFeatureForceInclusion8080();
};
static IFeatureForceInclusion8080 ForceInclusion8080;

}  // namespace devio

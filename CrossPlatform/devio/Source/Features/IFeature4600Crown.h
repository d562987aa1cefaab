#pragma once

#include <cstdint>

#include "Basics.h"

namespace devio {

// Feature 0x4600: a crown control's capabilities and mode, its events, and mode changes by other programs.
// Short replies read as zeros.
class IFeature4600Crown {
  public:
    static constexpr int FEATURE_ID = 0x4600;

    struct CrownInfo {
        bool flags0[6] = {};  // bits 0 to 5 of byte 0
        bool flags1[4] = {};  // bits 0 to 3 of byte 1
        std::uint32_t info1 = 0;
        std::uint32_t info2 = 0;
    };
    struct CrownMode {
        std::uint8_t mode0 = 0;
        std::uint8_t mode1 = 0;
        std::uint32_t value2 = 0;  // only the low byte goes to the device
        std::uint32_t value3 = 0;
        std::uint32_t value4 = 0;
    };
    struct CrownEventData {
        std::uint8_t event = 0;
        std::int32_t signed1 = 0;
        std::int32_t signed2 = 0;
        std::uint32_t word = 0;  // little-endian on the wire
        std::uint16_t trailing = 0;
    };

    virtual ~IFeature4600Crown() = default;
    virtual bool GetInfo(CrownInfo* info) = 0;
    virtual bool GetMode(CrownMode* mode) = 0;
    // The record receives the mode as the device answered it.
    virtual bool SetMode(CrownMode* mode) = 0;

    class CrownEvent {
      public:
        virtual ~CrownEvent() = default;
        virtual void onCrownEvent(CrownEventData) {}
        virtual void onModeChanged(unsigned int /*softwareId*/, CrownMode) {}
    };
};

class IFeatureForceInclusion4600 {
  public:
    IFeatureForceInclusion4600();
};
static IFeatureForceInclusion4600 ForceInclusion4600;

}  // namespace devio

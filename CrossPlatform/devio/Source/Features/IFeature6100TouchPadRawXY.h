#pragma once

#include <cstdint>

#include "Basics.h"

namespace devio {

// Feature 0x6100: the description of a touch surface, its raw report state, and raw reports carrying two
// touch points.
class IFeature6100TouchPadRawXY {
  public:
    static constexpr int FEATURE_ID = 0x6100;

    struct touchPadInfo_s {
        std::uint16_t info_word0 = 0;
        std::uint16_t info_word1 = 0;
        Byte info_byte4{};
        Byte info_byte5{};
        Byte info_byte6{};
        Byte info_byte7{};
        Byte info_byte8{};
        bool info_flag = false;
        Byte info_byte12{};
        std::uint16_t info_word13 = 0;
        Byte info_byte15{};
    };
    struct Point {
        std::int32_t lead0 = 0;  // always 0
        std::int32_t lead1 = 0;  // always 0
        std::int32_t x = 0;      // signed 14 bits
        std::int32_t y = 0;
        std::int32_t extra1 = 0;
        std::int32_t extra2 = 0;
        std::int32_t nibble = 0;
    };
    struct DualXYData {
        std::uint16_t leading_word = 0;
        Point first;
        Point second;
        bool flags[4] = {false, false, false, false};
        std::int32_t trailing_nibble = 0;
    };

    virtual ~IFeature6100TouchPadRawXY() = default;
    virtual bool GetTouchPadInfo(touchPadInfo_s* info) = 0;
    virtual bool GetRawReportState(Byte* state) = 0;
    // Nothing is kept while the device is away.
    virtual bool SetRawReportState(Byte state) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onDualXYData(DualXYData) {}
        // Another program changed the raw report state; read it for the new value.
        virtual void onModeChanged(unsigned int /*softwareId*/) {}
    };
};

class IFeatureForceInclusion6100 {
  public:
    IFeatureForceInclusion6100();
};
static IFeatureForceInclusion6100 ForceInclusion6100;

}  // namespace devio

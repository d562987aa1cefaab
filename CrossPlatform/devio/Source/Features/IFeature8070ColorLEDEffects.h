#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x8070: lighting zones and their effects; from version 1 on also non-volatile settings, LED bin
// data, software control, stored effect settings, colour cycling, the current colour and synchronisation.
class IFeature8070ColorLEDEffects {
  public:
    static constexpr int FEATURE_ID = 0x8070;

    using NvCapability = std::uint32_t;
    using ExtCapability = std::uint32_t;
    using LedBinIndex = Byte;
    using ZoneLocation = std::uint32_t;
    using EffectId = std::uint32_t;

    struct ZoneInfo {
        std::uint32_t zone = 0;
        std::uint32_t location = 0;
        std::uint32_t effectCount = 0;
        std::uint32_t attribute = 0;
    };
    struct EffectInfo {
        std::int32_t id = -1;  // -1 until a read succeeds
        std::uint16_t info1 = 0;
        std::uint16_t info2 = 0;
    };
    struct LedBinInfo {
        std::uint32_t value1 = 0, value2 = 0, value3 = 0, value4 = 0;
    };

    virtual ~IFeature8070ColorLEDEffects() = default;
    virtual bool GetInfo(int& zoneCount, NvCapability& nv, ExtCapability& ext) = 0;
    virtual bool GetZoneInfo(int zone, ZoneInfo& info) = 0;
    virtual bool GetZoneEffect(int zone, int& effect, std::vector<Byte>& params, bool flag) = 0;
    virtual bool GetZoneEffectInfo(int zone, int effect, EffectInfo& info) = 0;
    virtual bool SetZoneEffectByIndex(int zone, int effect, const std::vector<Byte>& params) = 0;
    virtual bool SetZoneEffect(const ZoneLocation& location, const EffectId& effect,
                               const std::vector<Byte>& params) = 0;
    virtual bool isVersion1OrLater() = 0;
    virtual bool GetNvConfig(NvCapability capability, unsigned char* a, unsigned char* b,
                             unsigned char* c) = 0;
    virtual bool SetNvConfig(NvCapability capability, unsigned char a, unsigned char b, unsigned char c) = 0;
    virtual bool GetLEDBinInfo(int zone, const LedBinIndex& bin, LedBinInfo& info) = 0;
    virtual bool GetSWControl(bool& first, bool& second) = 0;
    virtual bool SetSWControl(bool first, bool second) = 0;
    virtual bool GetEffectSettings(int zone, int& value, std::vector<Byte>& settings) = 0;
    virtual bool ClearEffectSettings(int zone) = 0;
    virtual bool SetCyclingSense(int sense) = 0;
    virtual bool GetCurrentColor(int zone, int& red, int& green, int& blue) = 0;
    virtual bool SynchronizeEffect(int zone, int value) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onSyncReport(const std::vector<Byte>& /*payload*/) {}
    };
};

class IFeatureForceInclusion8070 {
  public:
    IFeatureForceInclusion8070();
};
static IFeatureForceInclusion8070 ForceInclusion8070;

}  // namespace devio

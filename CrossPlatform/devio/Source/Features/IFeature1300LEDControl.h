#pragma once

#include <cstdint>
#include <string>

#include "Basics.h"

namespace devio {

// Feature 0x1300: a device's LEDs, their state and their non-volatile configuration.
class IFeature1300LEDControl {
  public:
    static constexpr int FEATURE_ID = 0x1300;

    enum LEDType : std::uint32_t { Battery = 1, DPI = 2, Profile = 3, Logo = 4, Cosmetic = 5 };
    // One bit per state; a single value names a state, an OR of values is a capability set.
    enum LEDCapability : std::uint32_t {
        Off = 0x01,
        On = 0x02,
        Blink = 0x04,
        Traveling = 0x08,
        RampUp = 0x10,
        RampDown = 0x20,
        HeartBeat = 0x40,
        Breathing = 0x80,
    };
    enum LEDNvConfig : std::uint32_t { AlwaysOff = 1, AlwaysOn = 2, None = 3, OnThenOff = 4 };
    struct LEDInfo {
        LEDType type;
        std::uint32_t value1;  // byte 1
        std::uint32_t value2;  // byte 2
        std::uint32_t capabilities;
        std::uint32_t value5;  // byte 5
    };

    virtual ~IFeature1300LEDControl() = default;
    virtual bool GetLEDCount(int& count) = 0;
    virtual bool GetLEDInfo(int led, LEDInfo& info) = 0;
    virtual bool HasSWControl(bool& on) = 0;
    virtual bool SetSWControl(bool on) = 0;
    virtual bool GetLEDState(int led, LEDCapability& state) = 0;
    virtual bool GetLEDStateAdditionalInfo(int led, LEDCapability& state, int& value, bool& hasExtra,
                                           int& extra) = 0;
    virtual bool SetLEDState(int led, LEDCapability state, int a, int b, int c) = 0;
    virtual bool GetNvConfig(int led, LEDNvConfig& config) = 0;
    virtual bool SetNvConfig(int led, LEDNvConfig config) = 0;
};

class IFeatureForceInclusion1300 {
  public:
    IFeatureForceInclusion1300();
};
static IFeatureForceInclusion1300 ForceInclusion1300;

}  // namespace devio

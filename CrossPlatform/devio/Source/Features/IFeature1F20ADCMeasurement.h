#pragma once

#include <cstdint>

#include "Basics.h"

namespace devio {

// Feature 0x1F20: a device's analogue measurement with its status bits, its non-volatile sleep time-out
// and (from feature version 4) its extended settings.
class IFeature1F20ADCMeasurement {
  public:
    static constexpr int FEATURE_ID = 0x1F20;

    struct DeviceState {
        unsigned short measurement;
        // Bits 1, 0, 2 and 3 of the status byte, in that order.
        bool statusBit1;
        bool statusBit0;
        bool statusBit2;
        bool statusBit3;
    };
    // Setting bits; bit 0 (value 1) is the only one read or written.
    using SettingsFlags = std::uint32_t;

    virtual ~IFeature1F20ADCMeasurement() = default;
    // Channels 0 to 15.
    virtual bool GetDeviceState(DeviceState& state, int channel) = 0;
    virtual bool GetNvSleepTimeout(unsigned char& timeout) = 0;
    virtual bool SetNvSleepTimeout(unsigned char timeout) = 0;
    virtual bool GetExtendedSettings(SettingsFlags& flags, unsigned char& value) = 0;
    virtual bool SetExtendedSetting(SettingsFlags flag, unsigned char value) = 0;

    class Report {
      public:
        virtual void onStatusChange(const DeviceState&) {}
        virtual ~Report() = default;
    };
};

class IFeatureForceInclusion1F20 {
  public:
    IFeatureForceInclusion1F20();
};
static IFeatureForceInclusion1F20 ForceInclusion1F20;

}  // namespace devio

#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Answer of the remote's bootloader to a transfer command (reply byte 4); 3 accepts the header.
using DfuStatus = std::uint32_t;

// Feature 0x00D0: the firmware transfer a remote offers while its bootloader runs.
class IFeature00d0DFU {
  public:
    static constexpr int FEATURE_ID = 0x00D0;

    virtual ~IFeature00d0DFU() = default;
    virtual bool DfuStart(std::vector<Byte> header, DfuStatus& status, std::vector<Byte>* reply) = 0;
    // Packet n goes with function (n + 1) mod 4; the answer becomes a status event for n + 1.
    virtual bool DFUSendPacket(unsigned int packet, std::vector<Byte> data) = 0;
    virtual bool Restart(int mode) = 0;

    class Report {
      public:
        virtual ~Report() = default;
        virtual void onDfuStatus(unsigned int /*packet*/, std::vector<Byte> /*status*/) {}
    };
};

class IFeatureForceInclusion00d0 {
  public:
    IFeatureForceInclusion00d0();
};
static IFeatureForceInclusion00d0 ForceInclusion00d0;

}  // namespace devio

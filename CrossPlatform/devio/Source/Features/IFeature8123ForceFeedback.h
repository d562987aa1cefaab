#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x8123: force-feedback effects loaded into slots of a device (constant, periodic, condition,
// ramp), their state, the aperture and two global gains, and the slots whose forces expired. The
// periodic, condition and ramp commands need the device's 64-byte report.
class IFeature8123ForceFeedback {
  public:
    static constexpr int FEATURE_ID = 0x8123;

    enum EffectType : std::uint32_t {};   // 4 bits on the wire
    enum ForceAxis : std::uint32_t {};    // 3 bits
    enum EffectState : std::uint32_t {};  // one byte

    virtual ~IFeature8123ForceFeedback() = default;
    virtual bool getInfo(unsigned* first, unsigned* second) = 0;
    virtual bool resetAll() = 0;
    // The slot goes out from *slot and comes back from the device; the arguments after the header go to
    // the wire in the order they are declared.
    virtual bool downloadEffectConstant(unsigned* slot, EffectType type, ForceAxis axis, bool flag,
                                        unsigned u1, unsigned u2, float f1, float f2, unsigned u3, float f3,
                                        unsigned u4) = 0;
    virtual bool downloadEffectPeriodic(unsigned* slot, EffectType type, ForceAxis axis, bool flag,
                                        unsigned u1, unsigned u2, float f1, float f2, unsigned u3, float f3,
                                        float f4, unsigned u4, float f5, unsigned u5) = 0;
    virtual bool downloadEffectCondition(unsigned* slot, EffectType type, ForceAxis axis, bool flag,
                                         unsigned u1, unsigned u2, float f1, float f2, float f3, float f4,
                                         float f5, float f6) = 0;
    virtual bool downloadEffectRamp(unsigned* slot, EffectType type, ForceAxis axis, bool flag, unsigned u1,
                                    unsigned u2, float f1, float f2, float f3, unsigned u3, float f4,
                                    unsigned u4) = 0;
    virtual bool setEffectState(unsigned slot, EffectState state) = 0;
    virtual bool destroyEffect(unsigned slot) = 0;
    virtual bool getAperture(unsigned* value) = 0;
    virtual bool setAperture(unsigned value) = 0;
    virtual bool getGlobalGains(float* first, float* second) = 0;
    virtual bool setGlobalGains(float first, float second) = 0;

    class ForceNotification {
      public:
        virtual ~ForceNotification() = default;
        virtual void onExpiredForces(const std::vector<unsigned>& /*slots*/) {}
    };
};

class IFeatureForceInclusion8123 {
  public:
    IFeatureForceInclusion8123();
};
static IFeatureForceInclusion8123 ForceInclusion8123;

}  // namespace devio

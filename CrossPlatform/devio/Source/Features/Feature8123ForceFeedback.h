#pragma once

#include "Feature.h"
#include "Features/IFeature8123ForceFeedback.h"

namespace devio {

class Feature8123ForceFeedback : public Feature,
                                 public IFeature8123ForceFeedback,
                                 public Producer<IFeature8123ForceFeedback::ForceNotification> {
  public:
    Feature8123ForceFeedback(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool getInfo(unsigned* first, unsigned* second) override;
    bool resetAll() override;
    bool downloadEffectConstant(unsigned* slot, EffectType type, ForceAxis axis, bool flag, unsigned u1,
                                unsigned u2, float f1, float f2, unsigned u3, float f3, unsigned u4) override;
    bool downloadEffectPeriodic(unsigned* slot, EffectType type, ForceAxis axis, bool flag, unsigned u1,
                                unsigned u2, float f1, float f2, unsigned u3, float f3, float f4, unsigned u4,
                                float f5, unsigned u5) override;
    bool downloadEffectCondition(unsigned* slot, EffectType type, ForceAxis axis, bool flag, unsigned u1,
                                 unsigned u2, float f1, float f2, float f3, float f4, float f5,
                                 float f6) override;
    bool downloadEffectRamp(unsigned* slot, EffectType type, ForceAxis axis, bool flag, unsigned u1,
                            unsigned u2, float f1, float f2, float f3, unsigned u3, float f4,
                            unsigned u4) override;
    bool setEffectState(unsigned slot, EffectState state) override;
    bool destroyEffect(unsigned slot) override;
    bool getAperture(unsigned* value) override;
    bool setAperture(unsigned value) override;
    bool getGlobalGains(float* first, float* second) override;
    bool setGlobalGains(float first, float second) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

    // Header and the two leading numbers into bytes 0 to 5 of params (which holds at least 6 bytes).
    void packEffectHeader(std::vector<Byte>& params, unsigned slot, EffectType type, ForceAxis axis,
                          bool flag, unsigned first, unsigned second);
    bool downloadEffect(unsigned* slot, const std::vector<Byte>& params);
};

}  // namespace devio

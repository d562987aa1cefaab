#pragma once

#include "Feature.h"
#include "Features/IFeature2121HiResWheel.h"

namespace devio {

class Feature2121HiResWheel : public Feature,
                              public IFeature2121HiResWheel,
                              public Producer<IFeature2121HiResWheel::Report>,
                              public Producer<IFeature2121HiResWheel::SettingChange>,
                              public Producer<IFeature2121HiResWheel::RatchetSwitch> {
  public:
    Feature2121HiResWheel(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;
    bool GetWheelCapability(unsigned int* value, bool* flag0, bool* flag1, bool* flag2, bool* flag3) override;
    bool GetWheelMode(bool* f1, bool* f2, bool* f3, unsigned int* m1, unsigned int* m2) override;
    bool GetWheelMode(bool* f1, bool* f2, unsigned int* m1, unsigned int* m2) override;
    bool SetWheelMode(bool f1, bool f2, bool f3, unsigned int m1, unsigned int m2, bool* o1, bool* o2,
                      bool* o3, unsigned int* o4, unsigned int* o5) override;
    bool SetWheelMode(bool f1, bool f2, unsigned int m1, unsigned int m2, bool* o1, bool* o2,
                      unsigned int* o4, unsigned int* o5) override;
    bool GetRatchetSwitchState(bool* state) override;
};

}  // namespace devio

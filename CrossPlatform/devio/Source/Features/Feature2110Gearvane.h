#pragma once

#include "Feature.h"
#include "Features/IFeature2110Gearvane.h"

namespace devio {

class Feature2110Gearvane : public Feature, public IFeature2110Gearvane {
  public:
    Feature2110Gearvane(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetRatchetControlMode(unsigned int* mode, Byte* setting) override;
    bool SetRatchetControlMode(unsigned int mode, Byte setting, unsigned int* modeOut,
                               Byte* settingOut) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature2130RatchetWheel.h"

namespace devio {

class Feature2130RatchetWheel : public Feature,
                                public IFeature2130RatchetWheel,
                                public Producer<IFeature2130RatchetWheel::Report> {
  public:
    Feature2130RatchetWheel(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool GetWheelMode(short* mode) override;
    bool SetWheelMode(short mode) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature1A013DSensor.h"

namespace devio {

class Feature1A013DSensor : public Feature,
                            public IFeature1A013DSensor,
                            public Producer<IFeature1A013DSensor::RawXYZReport>,
                            public Producer<IFeature1A013DSensor::Notif1Report>,
                            public Producer<IFeature1A013DSensor::Notif2Report> {
  public:
    Feature1A013DSensor(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool SetParameters(Byte p1, Byte p2, short p3, Byte p4, Byte p5, short p6, short p7, short p8) override;
    bool GetParameters(Byte* o1, short* o2, Byte* o3, Byte* o4, short* o5, short* o6, short* o7) override;
    bool GetNumOfModes(Byte* count) override;
    bool SetMode(Byte mode) override;
    bool Get3DSensorState(Byte* state) override;
};

}  // namespace devio

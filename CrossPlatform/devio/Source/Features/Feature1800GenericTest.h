#pragma once

#include "Feature.h"
#include "Features/IFeature1800GenericTest.h"

namespace devio {

class Feature1800GenericTest : public Feature,
                               public IFeature1800GenericTest,
                               public Producer<IFeature1800GenericTest::GenericResponse> {
  public:
    Feature1800GenericTest(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool sendCommand(Byte command, std::vector<Byte> data, std::vector<Byte>* reply) override;
};

}  // namespace devio

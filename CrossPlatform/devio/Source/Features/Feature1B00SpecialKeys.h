#pragma once

#include "Feature.h"
#include "Features/IFeature1B00SpecialKeys.h"

namespace devio {

class Feature1B00SpecialKeys : public Feature,
                               public IFeature1B00SpecialKeys,
                               public Producer<IFeature1B00SpecialKeys::KeyReport> {
  public:
    Feature1B00SpecialKeys(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool GetCount(unsigned int* count) override;
    bool GetCtrlIdInfo(unsigned int index, unsigned int* controlId, unsigned int* secondId,
                       Byte* flags) override;
};

}  // namespace devio

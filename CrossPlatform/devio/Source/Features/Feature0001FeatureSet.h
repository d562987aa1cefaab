#pragma once

#include "Feature.h"
#include "Features/IFeature0001FeatureSet.h"

namespace devio {

class Feature0001FeatureSet : public Feature, public IFeature0001FeatureSet {
  public:
    Feature0001FeatureSet(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetCount(unsigned int* count) override;
    bool GetFeatureID(unsigned int featureIndex, unsigned int* featureId, bool* engHidden, bool* swHidden,
                      bool* obsolete, unsigned int* version) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature1E00EnableHiddenFeatures.h"

namespace devio {

class Feature1E00EnableHiddenFeatures : public Feature, public IFeature1E00EnableHiddenFeatures {
  public:
    Feature1E00EnableHiddenFeatures(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetEnableHiddenFeatures(bool& enabled) override;
    bool SetEnableHiddenFeatures(bool enable) override;
};

}  // namespace devio

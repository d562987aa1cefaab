#pragma once

#include "Feature.h"
#include "Features/IFeature4522DisableKeysByUsage.h"

namespace devio {

class Feature4522DisableKeysByUsage : public Feature, public IFeature4522DKU {
  public:
    Feature4522DisableKeysByUsage(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetCapabilities(int& maxKeys) override;
    bool DisableKeys(const std::vector<int>& usages) override;
    bool EnableKeys(const std::vector<int>& usages) override;
    bool EnableAllKeys() override;
};

}  // namespace devio

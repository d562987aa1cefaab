#pragma once

#include "Feature.h"
#include "Features/IFeature4540KBLayout.h"

namespace devio {

class Feature4540KBLayout : public Feature, public IFeature4540KBLayout {
  public:
    Feature4540KBLayout(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetKeyboardLayout(int& layout) override;
};

}  // namespace devio

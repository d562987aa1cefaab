#pragma once

#include "Feature.h"
#include "Features/IFeature8300Sidetone.h"

namespace devio {

class Feature8300Sidetone : public Feature, public IFeature8300Sidetone {
  public:
    Feature8300Sidetone(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool getSidetoneLevel(int& level) override;
    bool setSidetoneLevel(const int& level) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature1C00PersistentRemappableAction.h"

namespace devio {

class Feature1C00PersistentRemappableAction : public Feature, public IFeature1C00PersistentRemappableAction {
  public:
    Feature1C00PersistentRemappableAction(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool getFeatureInfo(unsigned int& info) override;
    bool getCount(int& first, int& second) override;
    bool getCidInfo(Byte b1, Byte b2, unsigned int& cid) override;
    bool getPersistentAction(unsigned int cid, Byte b, PersistentAction& action) override;
    bool setPersistentAction(unsigned int cid, Byte b2, Byte b3, unsigned int w4, Byte b6) override;
    bool resetPersistentAction(unsigned int cid, Byte b) override;
    bool resetToFactorySettings(Byte b) override;
};

}  // namespace devio

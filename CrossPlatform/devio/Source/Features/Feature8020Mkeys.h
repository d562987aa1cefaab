#pragma once

#include "Feature.h"
#include "Features/IFeature8020Mkeys.h"

namespace devio {

class Feature8020Mkeys : public Feature,
                         public IFeature8020Mkeys,
                         public Producer<IFeature8020Mkeys::Report> {
  public:
    Feature8020Mkeys(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetCount(int& count) override;
    bool SetMkeyLED(Mkey mkey) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

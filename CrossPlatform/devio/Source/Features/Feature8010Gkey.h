#pragma once

#include "Feature.h"
#include "Features/IFeature8010Gkey.h"

namespace devio {

class Feature8010Gkey : public Feature, public IFeature8010Gkey, public Producer<IFeature8010Gkey::Report> {
  public:
    Feature8010Gkey(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetCount(int& count) override;
    bool GetPhysicalLayout(GkeyLayout& layout) override;
    bool EnableSoftwareControl(bool enable) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature4600Crown.h"

namespace devio {

class Feature4600Crown : public Feature,
                         public IFeature4600Crown,
                         public Producer<IFeature4600Crown::CrownEvent> {
  public:
    Feature4600Crown(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetInfo(CrownInfo* info) override;
    bool GetMode(CrownMode* mode) override;
    bool SetMode(CrownMode* mode) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature8090ModeStatus.h"

namespace devio {

class Feature8090ModeStatus : public Feature,
                              public IFeature8090ModeStatus,
                              public Producer<IFeature8090ModeStatus::Report> {
  public:
    Feature8090ModeStatus(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetModeStatus(ModeStatus& status) override;
    bool SetModeStatus(ModeStatus& status) override;
    bool GetDevConfig(DevCapability& config) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

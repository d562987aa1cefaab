#pragma once

#include "Feature.h"
#include "Features/IFeature8111LatencyMonitoring.h"

namespace devio {

class Feature8111LatencyMonitoring : public Feature,
                                     public IFeature8111LatencyMonitoring,
                                     public Producer<IFeature8111LatencyMonitoring::Report> {
  public:
    Feature8111LatencyMonitoring(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetCapabilities(Capabilities& capabilities) override;
    bool EnableNotifications(bool enable, unsigned char value, std::vector<unsigned> ids) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

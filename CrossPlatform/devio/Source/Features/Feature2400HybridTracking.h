#pragma once

#include "Feature.h"
#include "Features/IFeature2400HybridTracking.h"

namespace devio {

class Feature2400HybridTracking : public Feature,
                                  public IFeature2400HybridTracking,
                                  public Producer<IFeature2400HybridTracking::Report> {
  public:
    Feature2400HybridTracking(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool IsHybridEngineEnabled(bool& on) override;
    bool EnableHybridEngine(bool on) override;
    bool GetHybridReportingMode(HybridReporting::Mode& mode) override;
    bool SetHybridReportingMode(HybridReporting::Mode mode) override;

    // Decodes the first 16 bytes of a state notification.
    static HybridReporting::SpeedInfo speedReport(const std::vector<Byte>& payload);
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature1001BatteryVoltage.h"

namespace devio {

class Feature1001BatteryVoltage : public Feature,
                                  public IFeature1001BatteryVoltage,
                                  public Producer<IFeature1001BatteryVoltage::Report> {
  public:
    Feature1001BatteryVoltage(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool getBatteryInfo(BatteryInfo& info) override;
    bool showBatteryStatus() override;
};

}  // namespace devio

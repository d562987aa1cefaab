#pragma once

#include "Feature.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"

namespace devio {

class Feature1000BatteryUnifiedLeveStatus : public Feature,
                                            public IFeature1000BatteryUnifiedLevelStatus,
                                            public Producer<IFeature1000BatteryUnifiedLevelStatus::Report> {
  public:
    Feature1000BatteryUnifiedLeveStatus(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool GetBatteryLevelStatus(short* level, short* nextLevel, short* status) override;
    bool GetBatteryCapability(short* levels, short* flags, unsigned int* value,
                              unsigned int* criticalLevel) override;
};

}  // namespace devio

#pragma once

#include "Feature.h"
#include "Features/IFeature1BC0ReportHIDUsages.h"

namespace devio {

class Feature1BC0ReportHIDUsages : public Feature,
                                   public IFeature1BC0ReportHIDUsages,
                                   public Producer<IFeature1BC0ReportHIDUsages::Report> {
  public:
    Feature1BC0ReportHIDUsages(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool getInfo() override;
    bool reportUsages(Byte b, UsagePackage package) override;
    bool resetAllUsages() override;
};

}  // namespace devio

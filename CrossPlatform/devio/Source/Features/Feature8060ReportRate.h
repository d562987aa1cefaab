#pragma once

#include "Feature.h"
#include "Features/IFeature8060ReportRate.h"

namespace devio {

class Feature8060ReportRate : public Feature, public IFeature8060ReportRate {
  public:
    Feature8060ReportRate(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetReportRateList(unsigned char* list) override;
    bool GetReportRate(unsigned char* rate) override;
    bool SetReportRate(unsigned char rate) override;
};

}  // namespace devio

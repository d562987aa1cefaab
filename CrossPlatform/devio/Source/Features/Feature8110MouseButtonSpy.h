#pragma once

#include "Feature.h"
#include "Features/IFeature8110MouseButtonSpy.h"

namespace devio {

class Feature8110MouseButtonSpy : public Feature,
                                  public IFeature8110MouseButtonSpy,
                                  public Producer<IFeature8110MouseButtonSpy::Report> {
  public:
    Feature8110MouseButtonSpy(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetButtonCount(int* count) override;
    bool StartSpy() override;
    bool StopSpy() override;
    bool GetButtonMap(std::vector<Byte>& map) override;
    bool SetButtonMap(const std::vector<Byte>& map) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

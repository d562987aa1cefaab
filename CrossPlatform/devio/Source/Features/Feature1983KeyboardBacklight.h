#pragma once

#include "Feature.h"
#include "Features/IFeature1983KeyboardBacklight.h"

namespace devio {

class Feature1983KeyboardBacklight : public Feature,
                                     public IFeature1983KeyboardBacklight,
                                     public Producer<IFeature1983KeyboardBacklight::Report> {
  public:
    Feature1983KeyboardBacklight(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    bool GetBacklightCapabilities(bool* c0, bool* c1, bool* c2, bool* c3) override;
    bool GetBacklightConfig(short* value, bool* f0, bool* f1, bool* f2, bool* f3) override;
    bool SetBacklightConfig(short value, bool f0, bool f1, bool f2, bool f3) override;
    bool GetBacklightInfo(Byte* a, Byte* b, BacklightStatus* status) override;
};

}  // namespace devio

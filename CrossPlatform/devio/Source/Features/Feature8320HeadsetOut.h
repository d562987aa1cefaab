#pragma once

#include "Feature.h"
#include "Features/IFeature8320HeadsetOut.h"

namespace devio {

class Feature8320HeadsetOut : public Feature,
                              public IFeature8320HeadsetOut,
                              public Producer<IFeature8320HeadsetOut::Report> {
  public:
    Feature8320HeadsetOut(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool getConnectionState(bool& connected) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

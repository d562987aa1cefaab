#pragma once

#include "Feature.h"
#include "Features/IFeature1A00PresenterControl.h"

namespace devio {

// Commands only: nothing is kept, nothing is replayed after a reconnection.
class Feature1A00PresenterControl : public Feature, public IFeature1A00PresenterControl {
  public:
    Feature1A00PresenterControl(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetFeatureInfo(short* info) override;
    bool Vibrate(short duration, Byte intensity) override;
    bool SetPresenterSettings(Byte subCommand, Byte b1, short v2, Byte b4, short v5, Byte b7, Byte b8,
                              Byte b9, Byte b10) override;
    bool GetPresenterSettings(Byte* b0, short* v1, Byte* b3, short* v4, Byte* b6, Byte* b7, Byte* b8,
                              Byte* b9) override;
};

}  // namespace devio

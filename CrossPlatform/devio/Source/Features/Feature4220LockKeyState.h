#pragma once

#include "Feature.h"
#include "Features/IFeature4220LockKeyState.h"

namespace devio {

class Feature4220LockKeyState : public Feature,
                                public IFeature4220LockKeyState,
                                public Producer<IFeature4220LockKeyState::Report> {
  public:
    Feature4220LockKeyState(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetLockState(short* lockState) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

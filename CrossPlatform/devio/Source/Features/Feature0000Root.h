#pragma once

#include <atomic>
#include <mutex>

#include "Feature.h"
#include "Features/IFeature0000Root.h"

namespace devio {

class Feature0000Root : public Feature, public IFeature0000Root {
  public:
    Feature0000Root(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetFeature(unsigned int featureId, unsigned int* featureIndex, bool* obsolete, bool* swHidden,
                    bool* engHidden, unsigned int* version, Cached cached) override;
    bool GetProtocolVersion(Byte ping, Byte* protocol, Byte* targetSw, Byte* pingEcho) override;
    bool TargetSw(Byte* protocol, TargetSwBitValue* targetSw) override;
    bool Ping(Byte data) override;

  private:
    std::mutex versionLock_;
    bool versionKnown_ = false;
    Byte protocol_{};
    Byte targetSw_{};
};

}  // namespace devio

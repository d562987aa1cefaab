#pragma once

#include "Feature.h"
#include "Features/IFeature4531MultiPlatform.h"

namespace devio {

class Feature4531MultiPlatform : public Feature,
                                 public IFeature4531MultiPlatform,
                                 public Producer<IFeature4531MultiPlatform::Report> {
  public:
    Feature4531MultiPlatform(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetFeatureInfos(int* first, short* b2, short* b3, short* b4, short* b5, short* b6) override;
    bool GetPlatformDescriptor(short index, std::vector<Byte>* descriptor) override;
    bool GetHostPlatform(short host, short* b0, short* b1, short* b2, short* b3, short* b4,
                         short* b5) override;
    bool setHostPlatform(short host, short platform) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
};

}  // namespace devio

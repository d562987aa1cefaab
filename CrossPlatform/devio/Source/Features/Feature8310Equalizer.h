#pragma once

#include <atomic>

#include "Feature.h"
#include "Features/FeatureUnit.h"
#include "Features/IFeature8310Equalizer.h"

namespace devio {

class Feature8310Equalizer : public Feature, public IFeature8310Equalizer {
  public:
    Feature8310Equalizer(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    // Asked of the root feature by the first call.
    unsigned int version() override;

    bool getEQInfo(EQInfo& info) override;
    bool getFrequencies(int firstBand, std::vector<int>& frequencies) override;
    bool getFrequencyGains(std::vector<int>& gains) override;
    bool setFrequencyGains(const int& first, const std::vector<int>& gains) override;
    bool getMicNoiseReduction(int& value) override;
    bool setMicNoiseReduction(const int& value) override;

  private:
    LazyFeatureVersion version_;
};

}  // namespace devio

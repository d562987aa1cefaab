#pragma once

#include "Feature.h"
#include "Features/IFeature0021CryptoIdentifier.h"

namespace devio {

class Feature0021CryptoIdentifier : public Feature,
                                    public IFeature0021CryptoIdentifier,
                                    public Producer<IFeature0021CryptoIdentifier::RegenDetect> {
  public:
    Feature0021CryptoIdentifier(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;
    bool GetIdentifier(std::vector<unsigned char>& identifier) override;
    bool RegenerateIdentifier() override;
};

}  // namespace devio

#include "Features/Feature0021CryptoIdentifier.h"

#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_0021 = 0;
constexpr std::size_t kHalf = 16;  // bytes of the identifier per function
}  // namespace

IFeatureForceInclusion0021::IFeatureForceInclusion0021() {
    if (inclusion_0021 != 1) inclusion_0021 = 1;
}

Feature0021CryptoIdentifier::Feature0021CryptoIdentifier(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature0021CryptoIdentifier::create_feature(Byte index,
                                                                     std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature0021CryptoIdentifier>(index, std::move(device));
}

void Feature0021CryptoIdentifier::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                                       const std::vector<Byte>&) {
    if (function != 2) return;
    Producer<IFeature0021CryptoIdentifier::RegenDetect>::produce(
        [swid](IFeature0021CryptoIdentifier::RegenDetect* s) { s->onRegenerateIdentifier(swid); },
        "Feature0021CryptoIdentifier::RegenDetect::onRegenerateIdentifier");
}

bool Feature0021CryptoIdentifier::GetIdentifier(std::vector<unsigned char>& identifier) {
    identifier.clear();
    for (int function = 0; function <= 1; ++function) {
        std::vector<Byte> payload;
        if (!sendFeatureCommand(function, {}, payload, Cached::No)) return false;
        if (payload.size() < kHalf) {
            set_error(ERR_SHORT_REPLY);
            return false;
        }
        for (std::size_t i = 0; i < kHalf; ++i) identifier.push_back(static_cast<unsigned char>(payload[i]));
    }
    return true;
}

bool Feature0021CryptoIdentifier::RegenerateIdentifier() {
    std::vector<Byte> payload;
    return sendFeatureCommand(2, {}, payload, Cached::No);
}

DEVIO_REGISTER_FEATURE(0x0021, Feature0021CryptoIdentifier)

}  // namespace devio

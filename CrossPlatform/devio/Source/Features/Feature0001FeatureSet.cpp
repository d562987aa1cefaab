#include "Features/Feature0001FeatureSet.h"

namespace devio {

namespace {
unsigned char inclusion_0001 = 0;
}
IFeatureForceInclusion0001::IFeatureForceInclusion0001() {
    if (inclusion_0001 != 1) inclusion_0001 = 1;
}

Feature0001FeatureSet::Feature0001FeatureSet(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature0001FeatureSet::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature0001FeatureSet>(index, std::move(device));
}

bool Feature0001FeatureSet::GetCount(unsigned int* count) {
    return queryFirstByte(0, {}, Cached::Yes, count);
}

bool Feature0001FeatureSet::GetFeatureID(unsigned int featureIndex, unsigned int* featureId, bool* engHidden,
                                         bool* swHidden, bool* obsolete, unsigned int* version) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(1, {B(featureIndex)}, payload, Cached::Yes)) return false;
    const unsigned flags = byte_at(payload, 2);
    if (featureId) *featureId = (byte_at(payload, 0) << 8) | byte_at(payload, 1);
    if (engHidden) *engHidden = flags & 0x20;
    if (swHidden) *swHidden = flags & 0x40;
    if (obsolete) *obsolete = flags & 0x80;
    if (version) *version = byte_at(payload, 3);
    return true;
}

DEVIO_REGISTER_FEATURE(0x0001, Feature0001FeatureSet)

}  // namespace devio

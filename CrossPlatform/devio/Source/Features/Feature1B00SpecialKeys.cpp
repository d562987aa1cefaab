#include "Features/Feature1B00SpecialKeys.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

using reply::be16;

Feature1B00SpecialKeys::Feature1B00SpecialKeys(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1B00SpecialKeys::GetCount(unsigned int* count) {
    return queryFirstByte(0, {}, Cached::Yes, count);
}

bool Feature1B00SpecialKeys::GetCtrlIdInfo(unsigned int index, unsigned int* controlId,
                                           unsigned int* secondId, Byte* flags) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 1, {B(index)}, Cached::Yes, 5, payload)) return false;
    if (controlId) *controlId = be16(payload, 0);
    if (secondId) *secondId = be16(payload, 2);
    if (flags) *flags = payload[4];
    return true;
}

void Feature1B00SpecialKeys::onFeatureReport(int, const std::vector<Byte>& payload) {
    // Every notification of this feature is a key change, whatever its event number.
    if (payload.size() < 8) return;
    std::vector<unsigned int> ids{be16(payload, 0), be16(payload, 2), be16(payload, 4), be16(payload, 6)};
    Producer<KeyReport>::produce([ids](KeyReport* s) { s->onKeyChange(ids); },
                                 "Feature1B00SpecialKeys::KeyReport::onKeyChange");
}

DEVIO_FEATURE_UNIT(1B00, Feature1B00SpecialKeys)

}  // namespace devio

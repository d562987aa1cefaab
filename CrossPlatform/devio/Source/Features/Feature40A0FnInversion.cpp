#include "Features/Feature40A0FnInversion.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature40A0FnInversion::Feature40A0FnInversion(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature40A0FnInversion::GetGlobalFnInversion(bool& inverted) {
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::No, &value)) return false;
    inverted = (value & 0x0F) == 1;
    return true;
}

bool Feature40A0FnInversion::SetGlobalFnInversion(bool inverted) {
    std::vector<Byte> payload;
    return reply::query(*this, 1, {B(inverted ? 1 : 0)}, Cached::No, 1, payload);
}

DEVIO_FEATURE_UNIT(40A0, Feature40A0FnInversion)

}  // namespace devio

#include "Features/Feature1805OOBState.h"

#include "Features/FeatureUnit.h"

namespace devio {

Feature1805OOBState::Feature1805OOBState(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1805OOBState::SetOobState() {
    std::vector<Byte> payload;
    return sendFeatureCommand(0, {}, payload, Cached::No);
}

DEVIO_FEATURE_UNIT(1805, Feature1805OOBState)

}  // namespace devio

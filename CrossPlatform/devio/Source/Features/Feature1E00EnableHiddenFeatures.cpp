#include "Features/Feature1E00EnableHiddenFeatures.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature1E00EnableHiddenFeatures::Feature1E00EnableHiddenFeatures(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1E00EnableHiddenFeatures::GetEnableHiddenFeatures(bool& enabled) {
    return reply::querySwitch(*this, 0, enabled);
}

bool Feature1E00EnableHiddenFeatures::SetEnableHiddenFeatures(bool enable) {
    std::vector<Byte> payload;
    return reply::query(*this, 1, {B(enable ? 1 : 0)}, Cached::No, 1, payload);
}

DEVIO_FEATURE_UNIT(1e00, Feature1E00EnableHiddenFeatures)

}  // namespace devio

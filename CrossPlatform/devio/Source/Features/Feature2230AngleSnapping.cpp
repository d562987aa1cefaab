#include "Features/Feature2230AngleSnapping.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature2230AngleSnapping::Feature2230AngleSnapping(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature2230AngleSnapping::GetAngleSnapping(bool& on) {
    return reply::querySwitch(*this, 0, on);
}

bool Feature2230AngleSnapping::SetAngleSnapping(bool on) {
    return reply::sendSwitch(*this, 1, on);
}

DEVIO_FEATURE_UNIT(2230, Feature2230AngleSnapping)

}  // namespace devio

#include "Features/Feature1802DeviceReset.h"

#include "Features/FeatureUnit.h"

namespace devio {

Feature1802DeviceReset::Feature1802DeviceReset(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1802DeviceReset::forceDeviceReset() {
    std::vector<Byte> payload;
    return sendFeatureCommand(0, {}, payload, Cached::No);
}

DEVIO_FEATURE_UNIT(1802, Feature1802DeviceReset)

}  // namespace devio

#include "Features/Feature8300Sidetone.h"

#include "Features/FeatureUnit.h"

namespace devio {

Feature8300Sidetone::Feature8300Sidetone(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8300Sidetone::getSidetoneLevel(int& level) {
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::No, &value)) return false;
    level = static_cast<int>(value);
    return true;
}

bool Feature8300Sidetone::setSidetoneLevel(const int& level) {
    std::vector<Byte> p;
    return sendFeatureCommand(1, {B(static_cast<unsigned>(level))}, p, Cached::No);
}

DEVIO_FEATURE_UNIT(8300, Feature8300Sidetone)

}  // namespace devio

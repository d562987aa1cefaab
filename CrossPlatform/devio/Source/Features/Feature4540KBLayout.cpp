#include "Features/Feature4540KBLayout.h"

#include "Features/FeatureUnit.h"

namespace devio {

Feature4540KBLayout::Feature4540KBLayout(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature4540KBLayout::GetKeyboardLayout(int& layout) {
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::Yes, &value)) return false;
    layout = static_cast<int>(value);
    return true;
}

DEVIO_FEATURE_UNIT(4540, Feature4540KBLayout)

}  // namespace devio

#include "Features/Feature6010Gestures.h"

#include "Features/FeatureSwitchBits.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
using Gestures6010 = IFeature6010Gestures::Gestures6010;
bool Gestures6010::*const kItems6010[] = {&Gestures6010::item0, &Gestures6010::item1, &Gestures6010::item2, &Gestures6010::item3,
                                &Gestures6010::item4, &Gestures6010::item5, &Gestures6010::item6, &Gestures6010::item7};
}  // namespace

Feature6010Gestures::Feature6010Gestures(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature6010Gestures::GetTouchpadFWItems(Gestures6010& first, Gestures6010& second, Gestures6010& third,
                                             Gestures6010& fourth) {
    return switch_bits::read_four(*this, kItems6010, first, second, third, fourth);
}

bool Feature6010Gestures::SetTouchpadFWItems(Gestures6010 items) {
    return switch_bits::write_one(*this, kItems6010, items);
}

DEVIO_FEATURE_UNIT(6010, Feature6010Gestures)

}  // namespace devio

#include "Features/Feature6012Gestures.h"

#include "Features/FeatureSwitchBits.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
using Gestures6012 = IFeature6012Gestures::Gestures6012;
bool Gestures6012::*const kItems6012[] = {&Gestures6012::item0, &Gestures6012::item1, &Gestures6012::item2, &Gestures6012::item3};
}  // namespace

Feature6012Gestures::Feature6012Gestures(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature6012Gestures::GetTouchpadWin8FWItems(Gestures6012& first, Gestures6012& second,
                                                 Gestures6012& third, Gestures6012& fourth) {
    return switch_bits::read_four(*this, kItems6012, first, second, third, fourth);
}

bool Feature6012Gestures::SetTouchpadWin8FWItems(Gestures6012 items) {
    return switch_bits::write_one(*this, kItems6012, items);
}

DEVIO_FEATURE_UNIT(6012, Feature6012Gestures)

}  // namespace devio

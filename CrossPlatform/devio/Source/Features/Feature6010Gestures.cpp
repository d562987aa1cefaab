#include "Features/Feature6010Gestures.h"

#include "Features/FeatureSwitchBits.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
using Record = IFeature6010Gestures::Gestures6010;
bool Record::*const kItems[] = {&Record::item0, &Record::item1, &Record::item2, &Record::item3,
                                &Record::item4, &Record::item5, &Record::item6, &Record::item7};
}  // namespace

Feature6010Gestures::Feature6010Gestures(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature6010Gestures::GetTouchpadFWItems(Gestures6010& first, Gestures6010& second, Gestures6010& third,
                                             Gestures6010& fourth) {
    return switch_bits::read_four(*this, kItems, first, second, third, fourth);
}

bool Feature6010Gestures::SetTouchpadFWItems(Gestures6010 items) {
    return switch_bits::write_one(*this, kItems, items);
}

DEVIO_FEATURE_UNIT(6010, Feature6010Gestures)

}  // namespace devio

#include "Features/Feature2205PointerMotionScaling.h"

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_2205 = 0;
}
IFeatureForceInclusion2205::IFeatureForceInclusion2205() {
    if (inclusion_2205 != 1) inclusion_2205 = 1;
}

Feature2205PointerMotionScaling::Feature2205PointerMotionScaling(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature2205PointerMotionScaling::create_feature(Byte index,
                                                                         std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature2205PointerMotionScaling>(index, std::move(device));
}

bool Feature2205PointerMotionScaling::GetPointerScalingValue(int* value) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 2, payload)) return false;
    if (value) *value = static_cast<int>(reply::be16(payload, 0));
    return true;
}

bool Feature2205PointerMotionScaling::SetPointerScalingValue(int value) {
    if (!set_configured()) return false;
    const auto v = static_cast<unsigned int>(value);
    std::vector<Byte> payload;
    return sendFeatureCommand(1, {B(v >> 8), B(v)}, payload, Cached::No);
}

DEVIO_REGISTER_FEATURE(0x2205, Feature2205PointerMotionScaling)

}  // namespace devio

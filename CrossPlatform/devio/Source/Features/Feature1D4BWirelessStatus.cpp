#include "Features/Feature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_1D4B = 0;
}
IFeatureForceInclusion1D4B::IFeatureForceInclusion1D4B() {
    if (inclusion_1D4B != 1) inclusion_1D4B = 1;
}

Feature1D4BWirelessStatus::Feature1D4BWirelessStatus(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature1D4BWirelessStatus::create_feature(Byte index,
                                                                   std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature1D4BWirelessStatus>(index, std::move(device));
}

void Feature1D4BWirelessStatus::onFeatureReport(int, const std::vector<Byte>& payload) {
    if (payload.size() < 3) {
        set_error(ERR_SHORT_REPLY);
        return;
    }
    const bool first = U(payload[0]) == 1, second = U(payload[1]) == 1, third = U(payload[2]) == 1;
    Producer<IFeature1D4BWirelessStatus::Report>::produce(
        [=](IFeature1D4BWirelessStatus::Report* s) { s->onWirelessStatusEvent(first, second, third); },
        "Feature1D4BWirelessStatus::Report::onWirelessStatusEvent");
}

DEVIO_REGISTER_FEATURE(0x1D4B, Feature1D4BWirelessStatus)

}  // namespace devio

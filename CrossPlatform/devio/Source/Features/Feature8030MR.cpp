#include "Features/Feature8030MR.h"

#include "Features/FeatureUnit.h"

namespace devio {

Feature8030MR::Feature8030MR(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8030MR::SetLED(bool on) {
    std::vector<Byte> p;
    return sendFeatureCommand(0, {B(on ? 1 : 0)}, p, Cached::No);
}

void Feature8030MR::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.empty()) return;
    const bool value = (U(payload[0]) & 1u) != 0;
    Producer<Report>::produce([value](Report* s) { s->onButtonReport(value); },
                              "IFeature8030MR::Report::onButtonReport");
}

DEVIO_FEATURE_UNIT(8030, Feature8030MR)

}  // namespace devio

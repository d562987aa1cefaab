#include "Features/Feature1982Backlight.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature1982Backlight::Feature1982Backlight(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1982Backlight::GetBacklightConfig(Configuration* config, SupportedOptions* supported) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 3, payload)) return false;
    const unsigned b0 = U(payload[0]), b1 = U(payload[1]), b2 = U(payload[2]);
    if (config) *config = Configuration{(b0 & 1) != 0, (b1 & 1) != 0, (b1 & 2) != 0};
    if (supported) *supported = SupportedOptions{(b2 & 1) != 0, (b2 & 2) != 0};
    return true;
}

bool Feature1982Backlight::SetBacklightConfig(const Configuration& config) {
    std::vector<Byte> payload;
    return sendFeatureCommand(
        1, {B(config.enabled ? 1 : 0), B((config.option0 ? 1u : 0u) | (config.option1 ? 2u : 0u))}, payload,
        Cached::No);
}

bool Feature1982Backlight::GetBacklightInfo(Byte* a, Byte* b, BacklightStatus* status) {
    return reply::queryBytes(*this, 2, {}, Cached::No, a, b, status);
}

void Feature1982Backlight::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < 3) return;
    const Byte a = payload[0], b = payload[1], status = payload[2];
    Producer<Report>::produce([=](Report* s) { s->onBacklightInfoEvent(a, b, status); },
                              "Feature1982Backlight::Report::onBacklightInfoEvent");
}

DEVIO_FEATURE_UNIT(1982, Feature1982Backlight)

}  // namespace devio

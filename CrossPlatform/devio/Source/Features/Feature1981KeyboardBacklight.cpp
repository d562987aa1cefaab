#include "Features/Feature1981KeyboardBacklight.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature1981KeyboardBacklight::Feature1981KeyboardBacklight(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1981KeyboardBacklight::GetBacklightDuration(short* duration) {
    return reply::queryBytes(*this, 0, {}, Cached::No, duration);
}

bool Feature1981KeyboardBacklight::SetBacklightDuration(short duration) {
    std::vector<Byte> payload;
    return sendFeatureCommand(1, {B(static_cast<unsigned>(duration))}, payload, Cached::No);
}

void Feature1981KeyboardBacklight::onFeatureReport(int, const std::vector<Byte>& payload) {
    // Every event number is decoded alike.
    if (payload.size() < 3) {
        set_error(ERR_SHORT_REPLY);
        return;
    }
    const short a = static_cast<short>(U(payload[0])), b = static_cast<short>(U(payload[1])),
                c = static_cast<short>(U(payload[2]));
    Producer<Report>::produce([=](Report* s) { s->onBacklightChangeEvent(a, b, c); },
                              "Feature1981KeyboardBacklight::Report::onBacklightChangeEvent");
}

DEVIO_FEATURE_UNIT(1981, Feature1981KeyboardBacklight)

}  // namespace devio

#include "Features/Feature2130RatchetWheel.h"

#include <cstdint>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature2130RatchetWheel::Feature2130RatchetWheel(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature2130RatchetWheel::GetWheelMode(short* mode) {
    return reply::queryBytes(*this, 0, {}, Cached::No, mode);
}

bool Feature2130RatchetWheel::SetWheelMode(short mode) {
    if (!set_configured()) return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(1, {B(static_cast<unsigned>(mode))}, payload, Cached::No);
}

void Feature2130RatchetWheel::onFeatureReport(int, const std::vector<Byte>& payload) {
    // Every event number is decoded alike.
    if (payload.size() < 3) {
        set_error(ERR_SHORT_REPLY);
        return;
    }
    const int a = static_cast<std::int8_t>(U(payload[0])), b = static_cast<std::int8_t>(U(payload[1]));
    Producer<Report>::produce([=](Report* s) { s->onWheelMovement(a, b); },
                              "Feature2130RatchetWheel::Report::onWheelMovement");
}

DEVIO_FEATURE_UNIT(2130, Feature2130RatchetWheel)

}  // namespace devio

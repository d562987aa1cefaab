#include "Features/Feature4530DualPlatform.h"

#include "Features/FeatureUnit.h"

namespace devio {

Feature4530DualPlatform::Feature4530DualPlatform(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature4530DualPlatform::GetPlatform(short* platform) {
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::No, &value)) return false;
    if (platform) *platform = static_cast<short>(value);
    return true;
}

bool Feature4530DualPlatform::SetPlatform(short platform) {
    std::vector<Byte> payload;
    return sendFeatureCommand(1, {B(static_cast<unsigned>(platform))}, payload, Cached::No);
}

void Feature4530DualPlatform::onFeatureReport(int, const std::vector<Byte>& payload) {
    if (payload.empty()) {
        set_error(ERR_SHORT_REPLY);
        return;
    }
    const auto platform = static_cast<short>(U(payload[0]));
    Producer<Report>::produce([platform](Report* s) { s->onPlatformChangeEvent(platform); },
                              "Feature4530DualPlatform::Report::onPlatformChangeEvent");
}

DEVIO_FEATURE_UNIT(4530, Feature4530DualPlatform)

}  // namespace devio

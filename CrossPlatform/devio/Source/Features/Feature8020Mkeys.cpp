#include "Features/Feature8020Mkeys.h"

#include "Features/FeatureUnit.h"

namespace devio {

Feature8020Mkeys::Feature8020Mkeys(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8020Mkeys::GetCount(int& count) {
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::Yes, &value)) return false;
    count = static_cast<int>(value);
    return true;
}

bool Feature8020Mkeys::SetMkeyLED(Mkey mkey) {
    if (mkey < 1 || mkey > 3) return false;
    std::vector<Byte> p;
    return sendFeatureCommand(1, {B(1u << (mkey - 1))}, p, Cached::No);
}

void Feature8020Mkeys::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.empty()) return;
    const Byte value = payload[0];
    Producer<Report>::produce([value](Report* s) { s->onButtonReport(value); },
                              "IFeature8020Mkeys::Report::onButtonReport");
}

DEVIO_FEATURE_UNIT(8020, Feature8020Mkeys)

}  // namespace devio

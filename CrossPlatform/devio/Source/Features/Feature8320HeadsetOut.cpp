#include "Features/Feature8320HeadsetOut.h"

#include "Features/FeatureUnit.h"

namespace devio {

Feature8320HeadsetOut::Feature8320HeadsetOut(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8320HeadsetOut::getConnectionState(bool& connected) {
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::No, &value)) return false;
    connected = value == 1;
    return true;
}

void Feature8320HeadsetOut::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < 8) return;
    const bool connected = U(payload[0]) == 1;
    Producer<Report>::produce([connected](Report* s) { s->onConnectionChanged(connected); },
                              "Feature8320HeadsetOut::Report::onConnectionChanged");
}

DEVIO_FEATURE_UNIT(8320, Feature8320HeadsetOut)

}  // namespace devio

#include "Features/Feature40A3FnInversion.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature40A3FnInversion::Feature40A3FnInversion(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature40A3FnInversion::GetGlobalFnInversion(Byte& leadByte, bool& firstFlag, bool& secondFlag,
                                                  int* extraByte) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {leadByte}, Cached::No, 4, payload)) return false;
    leadByte = payload[0];
    firstFlag = U(payload[1]) != 0;
    secondFlag = U(payload[2]) != 0;
    if (extraByte) *extraByte = static_cast<int>(U(payload[3]));
    return true;
}

bool Feature40A3FnInversion::SetGlobalFnInversion(Byte leadByte, bool value) {
    std::vector<Byte> payload;
    return reply::query(*this, 1, {leadByte, B(value ? 1 : 0)}, Cached::No, 4, payload);
}

void Feature40A3FnInversion::onFeatureReport(int, const std::vector<Byte>& payload) {
    if (payload.size() < 4) {
        set_error(ERR_SHORT_REPLY);
        return;
    }
    const auto lead = static_cast<short>(U(payload[0]));
    const bool first = U(payload[1]) != 0, second = U(payload[2]) != 0;
    const int extra = static_cast<int>(U(payload[3]));
    Producer<Report>::produce([=](Report* s) { s->onFLockChange(lead, first, second, extra); },
                              "Feature40A3FnInversion::Report::onFLockChange");
}

DEVIO_FEATURE_UNIT(40A3, Feature40A3FnInversion)

}  // namespace devio

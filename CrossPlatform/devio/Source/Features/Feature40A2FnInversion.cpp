#include "Features/Feature40A2FnInversion.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature40A2FnInversion::Feature40A2FnInversion(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature40A2FnInversion::GetGlobalFnInversion(bool& firstFlag, bool& secondFlag) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {B(0)}, Cached::No, 2, payload)) return false;
    firstFlag = U(payload[0]) != 0;
    secondFlag = U(payload[1]) != 0;
    return true;
}

bool Feature40A2FnInversion::SetGlobalFnInversionNow(bool value) {
    if (!set_configured()) return false;
    std::vector<Byte> payload;
    return reply::query(*this, 1, {B(value ? 1 : 0)}, Cached::No, 2, payload);
}

bool Feature40A2FnInversion::SetGlobalFnInversion(bool value) {
    return pending_.store(*this, B(value ? 1 : 0),
                          [this](Byte v) { return SetGlobalFnInversionNow(U(v) != 0); });
}

bool Feature40A2FnInversion::process_pending_changes(bool) {
    return pending_.replay([this](Byte v) { return SetGlobalFnInversionNow(U(v) != 0); });
}

void Feature40A2FnInversion::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                                  const std::vector<Byte>& payload) {
    if (function != 1 || payload.empty()) return;
    const bool value = U(payload[0]) != 0;
    Producer<SettingChange>::produce([swid, value](SettingChange* s) { s->onSettingChange(swid, value); },
                                     "Feature40A2FnInversion::SettingChange::onSettingChange");
}

DEVIO_FEATURE_UNIT(40A2, Feature40A2FnInversion)

}  // namespace devio

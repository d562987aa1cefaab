#include "Features/Feature0020ConfigChange.h"

#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_0020 = 0;
}
IFeatureForceInclusion0020::IFeatureForceInclusion0020() {
    if (inclusion_0020 != 1) inclusion_0020 = 1;
}

Feature0020ConfigChange::Feature0020ConfigChange(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature0020ConfigChange::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature0020ConfigChange>(index, std::move(device));
}

void Feature0020ConfigChange::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                                   const std::vector<Byte>& payload) {
    // Another program wrote its cookie.
    if (function != 1 || payload.size() < 2) return;
    const auto cookie = static_cast<unsigned short>((U(payload[0]) << 8) | U(payload[1]));
    Producer<IFeature0020ConfigChange::ConfigReport>::produce(
        [swid, cookie](IFeature0020ConfigChange::ConfigReport* s) { s->onCookieSet(swid, cookie); },
        "Feature0020ConfigChange::ConfigReport::onCookieSet");
}

bool Feature0020ConfigChange::GetConfigurationCookie(unsigned short* cookie) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(0, {}, payload, Cached::No)) return false;
    if (payload.size() < 2) {
        set_error(ERR_SHORT_REPLY);
        return false;
    }
    if (cookie) *cookie = static_cast<unsigned short>((U(payload[0]) << 8) | U(payload[1]));
    return true;
}

bool Feature0020ConfigChange::SetConfigurationComplete(unsigned short cookie) {
    std::vector<Byte> payload;
    return sendFeatureCommand(1, {B(cookie >> 8), B(cookie)}, payload, Cached::No);
}

DEVIO_REGISTER_FEATURE(0x0020, Feature0020ConfigChange)

}  // namespace devio

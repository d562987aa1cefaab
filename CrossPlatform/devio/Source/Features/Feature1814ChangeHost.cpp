#include "Features/Feature1814ChangeHost.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature1814ChangeHost::Feature1814ChangeHost(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1814ChangeHost::GetHostInfo(short* a, short* b, short* c) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 2, payload)) return false;
    if (a) *a = static_cast<short>(byte_at(payload, 0));
    if (b) *b = static_cast<short>(byte_at(payload, 1));
    if (c) *c = static_cast<short>(byte_at(payload, 2));
    return true;
}

bool Feature1814ChangeHost::SetCurrentHost(short host, bool waitForReply) {
    const std::vector<Byte> params{B(static_cast<unsigned>(host))};
    if (!waitForReply) return sendFeatureCommand(1, params);
    std::vector<Byte> payload;
    return sendFeatureCommand(1, params, payload, Cached::No);
}

bool Feature1814ChangeHost::GetCookies(short* count, short* cookies) {
    if (!count || !cookies || *count <= 0) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> payload;
    if (!sendFeatureCommand(2, {}, payload, Cached::No)) return false;
    // The caller's array is too small for the answer: nothing is copied.
    if (payload.size() > static_cast<std::size_t>(*count)) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    *count = static_cast<short>(payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i) cookies[i] = static_cast<short>(U(payload[i]));
    return true;
}

bool Feature1814ChangeHost::SetCookie(short host, short cookie) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(3, {B(static_cast<unsigned>(host)), B(static_cast<unsigned>(cookie))}, payload,
                            Cached::No))
        return false;
    auto dev = device();
    Producer<CookieChange>::produce(
        [dev, host, cookie](CookieChange* s) { s->onCookieChange(dev, host, cookie); },
        "Feature1814ChangeHost::CookieChange::onCookieChange");
    return true;
}

DEVIO_FEATURE_UNIT(1814, Feature1814ChangeHost)

}  // namespace devio

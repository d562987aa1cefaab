#include "Features/Feature4521DisableKeys.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {

Byte keyByte(bool k1, bool k2, bool k3, bool k4, bool k5) {
    return B((k1 ? 0x10 : 0) | (k2 ? 0x08 : 0) | (k3 ? 0x04 : 0) | (k4 ? 0x02 : 0) | (k5 ? 0x01 : 0));
}

bool bit(Byte b, unsigned n) {
    return (U(b) >> n) & 1u;
}

}  // namespace

Feature4521DisableKeys::Feature4521DisableKeys(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature4521DisableKeys::readKeys(int function, Cached cached, bool& key1, bool& key2, bool& key3,
                                      bool& key4, bool& key5) {
    std::vector<Byte> payload;
    if (!reply::query(*this, function, {B(0)}, cached, 2, payload)) return false;
    key1 = bit(payload[0], 4);
    key2 = bit(payload[0], 3);
    key3 = bit(payload[0], 2);
    key4 = bit(payload[0], 1);
    key5 = bit(payload[0], 0);
    return true;
}

bool Feature4521DisableKeys::GetCapabilities(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5) {
    return readKeys(0, Cached::Yes, key1, key2, key3, key4, key5);
}

bool Feature4521DisableKeys::GetDisabledKeys(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5) {
    return readKeys(1, Cached::No, key1, key2, key3, key4, key5);
}

bool Feature4521DisableKeys::SetDisabledKeysNow(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5) {
    if (!set_configured()) return false;
    std::vector<Byte> payload;
    return reply::query(*this, 2, {keyByte(key1, key2, key3, key4, key5)}, Cached::No, 2, payload);
}

bool Feature4521DisableKeys::sendNow(const Keys& k) {
    bool k1 = U(k[0]), k2 = U(k[1]), k3 = U(k[2]), k4 = U(k[3]), k5 = U(k[4]);
    return SetDisabledKeysNow(k1, k2, k3, k4, k5);
}

bool Feature4521DisableKeys::SetDisabledKeys(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5) {
    const Keys keys{B(key1), B(key2), B(key3), B(key4), B(key5)};
    return pending_.store(*this, keys, [this](const Keys& k) { return sendNow(k); });
}

bool Feature4521DisableKeys::process_pending_changes(bool) {
    return pending_.replay([this](const Keys& k) { return sendNow(k); });
}

void Feature4521DisableKeys::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                                  const std::vector<Byte>& payload) {
    if (function != 2 || payload.empty()) return;
    const Byte b = payload[0];
    Producer<SettingChange>::produce(
        [=](SettingChange* s) {
            s->onSettingChange(swid, bit(b, 4), bit(b, 3), bit(b, 2), bit(b, 1), bit(b, 0));
        },
        "Feature4521DisableKeys::SettingChange::onSettingChange");
}

DEVIO_FEATURE_UNIT(4521, Feature4521DisableKeys)

}  // namespace devio

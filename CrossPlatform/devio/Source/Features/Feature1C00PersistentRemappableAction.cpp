#include "Features/Feature1C00PersistentRemappableAction.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

// A failed exchange keeps the engine's own code (not connected, time-out ...), so callers can tell a
// remote that is away from one that refused.

using reply::be16;

Feature1C00PersistentRemappableAction::Feature1C00PersistentRemappableAction(Byte index,
                                                                             std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1C00PersistentRemappableAction::getFeatureInfo(unsigned int& info) {
    info = 0;
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 2, payload)) return false;
    info = be16(payload, 0);
    return true;
}

bool Feature1C00PersistentRemappableAction::getCount(int& first, int& second) {
    first = second = -1;
    std::vector<Byte> payload;
    if (!reply::query(*this, 1, {}, Cached::No, 2, payload)) return false;
    first = static_cast<int>(U(payload[0]));
    second = static_cast<int>(U(payload[1]));
    return true;
}

bool Feature1C00PersistentRemappableAction::getCidInfo(Byte b1, Byte b2, unsigned int& cid) {
    cid = ~0u;
    std::vector<Byte> payload;
    if (!reply::query(*this, 2, {b1, b2}, Cached::No, 2, payload)) return false;
    cid = be16(payload, 0);
    return true;
}

bool Feature1C00PersistentRemappableAction::getPersistentAction(unsigned int cid, Byte b,
                                                                PersistentAction& action) {
    action = PersistentAction{~0u, B(0xFF), B(0xFF), ~0u, B(0xFF), B(0xFF)};
    std::vector<Byte> payload;
    if (!reply::query(*this, 3, {B(cid >> 8), B(cid), b}, Cached::No, 8, payload)) return false;
    action =
        PersistentAction{be16(payload, 0), payload[2], payload[3], be16(payload, 4), payload[6], payload[7]};
    return true;
}

bool Feature1C00PersistentRemappableAction::setPersistentAction(unsigned int cid, Byte b2, Byte b3,
                                                                unsigned int w4, Byte b6) {
    std::vector<Byte> payload;
    return sendFeatureCommand(4, {B(cid >> 8), B(cid), b2, b3, B(w4 >> 8), B(w4), b6}, payload, Cached::No);
}

bool Feature1C00PersistentRemappableAction::resetPersistentAction(unsigned int cid, Byte b) {
    std::vector<Byte> payload;
    return sendFeatureCommand(5, {B(cid >> 8), B(cid), b}, payload, Cached::No);
}

bool Feature1C00PersistentRemappableAction::resetToFactorySettings(Byte b) {
    std::vector<Byte> payload;
    return sendFeatureCommand(6, {b}, payload, Cached::No);
}

DEVIO_FEATURE_UNIT(1C00, Feature1C00PersistentRemappableAction)

}  // namespace devio

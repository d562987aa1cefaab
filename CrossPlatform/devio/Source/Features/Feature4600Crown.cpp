#include "Features/Feature4600Crown.h"

#include "Features/FeatureUnit.h"

namespace devio {

namespace {

// Bytes the reply does not carry read as 0.
IFeature4600Crown::CrownMode modeFrom(const std::vector<Byte>& p) {
    IFeature4600Crown::CrownMode m;
    m.mode0 = static_cast<std::uint8_t>(byte_at(p, 0));
    m.mode1 = static_cast<std::uint8_t>(byte_at(p, 1));
    m.value2 = byte_at(p, 2);
    m.value3 = byte_at(p, 3);
    m.value4 = byte_at(p, 4);
    return m;
}

}  // namespace

Feature4600Crown::Feature4600Crown(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature4600Crown::GetInfo(CrownInfo* info) {
    std::vector<Byte> p;
    if (!sendFeatureCommand(0, {}, p, Cached::Yes)) return false;
    for (unsigned i = 0; i < 6; ++i) info->flags0[i] = (byte_at(p, 0) >> i) & 1u;
    for (unsigned i = 0; i < 4; ++i) info->flags1[i] = (byte_at(p, 1) >> i) & 1u;
    info->info1 = (byte_at(p, 2) << 8) | byte_at(p, 3);
    info->info2 = (byte_at(p, 4) << 8) | byte_at(p, 5);
    return true;
}

bool Feature4600Crown::GetMode(CrownMode* mode) {
    std::vector<Byte> p;
    if (!sendFeatureCommand(1, {}, p, Cached::No)) return false;
    *mode = modeFrom(p);
    return true;
}

bool Feature4600Crown::SetMode(CrownMode* mode) {
    if (!set_configured()) return false;
    std::vector<Byte> p;
    if (!sendFeatureCommand(
            2, {B(mode->mode0), B(mode->mode1), B(mode->value2), B(mode->value3), B(mode->value4)}, p,
            Cached::No))
        return false;
    *mode = modeFrom(p);
    return true;
}

void Feature4600Crown::onFeatureReport(int function, const std::vector<Byte>& p) {
    if (function != 0 || p.size() < 16) return;
    CrownEventData e;
    e.event = static_cast<std::uint8_t>(U(p[0]));
    e.signed1 = static_cast<std::int8_t>(U(p[1]));
    e.signed2 = static_cast<std::int8_t>(U(p[2]));
    e.word = U(p[3]) | (U(p[4]) << 8) | (U(p[5]) << 16) | (std::uint32_t(U(p[6])) << 24);
    e.trailing = static_cast<std::uint16_t>((U(p[14]) << 8) | U(p[15]));
    Producer<CrownEvent>::produce([e](CrownEvent* s) { s->onCrownEvent(e); },
                                  "Feature4600Crown::CrownEvent::onCrownEvent");
}

void Feature4600Crown::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                            const std::vector<Byte>& payload) {
    if (function != 2) return;
    const CrownMode mode = modeFrom(payload);
    Producer<CrownEvent>::produce([swid, mode](CrownEvent* s) { s->onModeChanged(swid, mode); },
                                  "Feature4600Crown::CrownEvent::onModeChanged");
}

DEVIO_FEATURE_UNIT(4600, Feature4600Crown)

}  // namespace devio

#include "Features/Feature0000Root.h"

namespace devio {

namespace {
unsigned char inclusion_0000 = 0;
}
IFeatureForceInclusion0000::IFeatureForceInclusion0000() {
    if (inclusion_0000 != 1) inclusion_0000 = 1;
}

Feature0000Root::Feature0000Root(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature0000Root::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature0000Root>(index, std::move(device));
}

bool Feature0000Root::GetFeature(unsigned int featureId, unsigned int* featureIndex, bool* obsolete,
                                 bool* swHidden, bool* engHidden, unsigned int* version, Cached cached) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(0, {B(featureId >> 8), B(featureId)}, payload, cached)) return false;
    const unsigned flags = byte_at(payload, 1);
    if (featureIndex) *featureIndex = byte_at(payload, 0);
    if (obsolete) *obsolete = flags & 0x80;
    if (swHidden) *swHidden = flags & 0x40;
    if (engHidden) *engHidden = flags & 0x20;
    if (version) *version = byte_at(payload, 2);
    return true;
}

bool Feature0000Root::GetProtocolVersion(Byte ping, Byte* protocol, Byte* targetSw, Byte* pingEcho) {
    std::vector<Byte> payload;
    // Only the plain version query (ping 0) may come from the reply cache.
    const Cached cached = U(ping) == 0 ? Cached::Yes : Cached::No;
    if (!sendFeatureCommand(1, {B(0), B(0), ping}, payload, cached)) return false;
    if (payload.size() < 3) {
        set_error(ERR_SHORT_REPLY);
        return false;
    }
    if (protocol) *protocol = payload[0];
    if (targetSw) *targetSw = payload[1];
    if (pingEcho) *pingEcho = payload[2];
    return true;
}

bool Feature0000Root::TargetSw(Byte* protocol, TargetSwBitValue* targetSw) {
    Byte p{}, t{};
    bool known;
    {
        std::lock_guard<std::mutex> guard(versionLock_);
        known = versionKnown_;
        p = protocol_;
        t = targetSw_;
    }
    if (!known) {
        if (!GetProtocolVersion(B(0), &p, &t, nullptr)) return false;
        std::lock_guard<std::mutex> guard(versionLock_);
        protocol_ = p;
        targetSw_ = t;
        versionKnown_ = true;
    }
    if (protocol) *protocol = p;
    if (targetSw) *targetSw = static_cast<TargetSwBitValue>(U(t));
    return true;
}

bool Feature0000Root::Ping(Byte data) {
    std::vector<Byte> payload;
    if (!sendFeatureCommandWithMatch(1, {B(0), B(0), data}, payload, Cached::No, {2})) return false;
    if (payload.size() < 3) {
        set_error(ERR_SHORT_REPLY);
        return false;
    }
    if (payload[2] != data) {
        set_error(ERR_PING_DATA);
        return false;
    }
    return true;
}

DEVIO_REGISTER_FEATURE(0x0000, Feature0000Root)

}  // namespace devio

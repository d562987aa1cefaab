#include "Features/Feature1815HostsInfos.h"

#include <algorithm>
#include <cstdint>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
constexpr std::size_t kHostsChunk = 14;
constexpr std::size_t kLongPayload = 16;
}  // namespace

Feature1815HostsInfos::Feature1815HostsInfos(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1815HostsInfos::GetFeatureInfos(int* o1, short* o2, short* o3) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 4, payload)) return false;
    if (o1) *o1 = static_cast<std::int16_t>(reply::be16(payload, 0));
    if (o2) *o2 = static_cast<short>(U(payload[2]));
    if (o3) *o3 = static_cast<short>(U(payload[3]));
    return true;
}

bool Feature1815HostsInfos::GetHostInfos(short host, short* o1, short* o2, short* o3, short* o4, short* o5,
                                         short* o6) {
    return reply::queryBytes(*this, 1, {B(static_cast<unsigned>(host))}, Cached::No, o1, o2, o3, o4, o5, o6);
}

bool Feature1815HostsInfos::GetHostDescriptor(short host, short part, std::vector<Byte>* out) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 2, {B(static_cast<unsigned>(host)), B(static_cast<unsigned>(part))}, Cached::No,
                      kLongPayload, payload))
        return false;
    if (out) *out = std::move(payload);
    return true;
}

bool Feature1815HostsInfos::GetHostFriendlyName(short host, short position, std::vector<Byte>* out) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 3, {B(static_cast<unsigned>(host)), B(static_cast<unsigned>(position))},
                      Cached::No, 2, payload))
        return false;
    if (out) out->assign(payload.begin() + 2, payload.end());
    return true;
}

bool Feature1815HostsInfos::SetHostFriendlyName(short host, short position, std::vector<Byte> chunk) {
    if (chunk.empty()) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> params{B(static_cast<unsigned>(host)), B(static_cast<unsigned>(position))};
    params.insert(params.end(), chunk.begin(),
                  chunk.begin() + static_cast<long>(std::min(chunk.size(), kHostsChunk)));
    params.resize(kLongPayload, B(0));
    std::vector<Byte> payload;
    return sendFeatureCommand(4, params, payload, Cached::No);
}

bool Feature1815HostsInfos::MoveHost(short host, short p2) {
    std::vector<Byte> payload;
    return sendFeatureCommand(5, {B(static_cast<unsigned>(host)), B(static_cast<unsigned>(p2))}, payload,
                              Cached::No);
}

bool Feature1815HostsInfos::DeleteHost(short host) {
    std::vector<Byte> payload;
    return sendFeatureCommand(6, {B(static_cast<unsigned>(host))}, payload, Cached::No);
}

bool Feature1815HostsInfos::GetHostOSVersion(short host, short* o1, short* o2, short* o3, unsigned int* o4,
                                             unsigned int* o5) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 7, {B(static_cast<unsigned>(host))}, Cached::No, 7, payload)) return false;
    if (o1) *o1 = static_cast<short>(U(payload[0]));
    if (o2) *o2 = static_cast<short>(U(payload[1]));
    if (o3) *o3 = static_cast<short>(U(payload[2]));
    if (o4) *o4 = reply::be16(payload, 3);
    if (o5) *o5 = reply::be16(payload, 5);
    return true;
}

bool Feature1815HostsInfos::SetHostOSVersion(short host, short p2, short p3, unsigned int w1,
                                             unsigned int w2) {
    std::vector<Byte> params{B(static_cast<unsigned>(host)), B(static_cast<unsigned>(p2)),
                             B(static_cast<unsigned>(p3))};
    reply::putBe16(params, w1);
    reply::putBe16(params, w2);
    std::vector<Byte> payload;
    return sendFeatureCommand(8, params, payload, Cached::No);
}

bool Feature1815HostsInfos::assembleName(short host, CachedName& entry) {
    // Every assembly starts from an empty text, and a failed one leaves none behind: a later call must
    // not append to the chunks of an attempt that broke off.
    entry = CachedName{};
    short index = 0, length = 0;
    if (!GetHostInfos(host, &index, nullptr, nullptr, nullptr, &length, nullptr)) return false;
    std::string text;
    for (short position = 0; position < length;) {
        std::vector<Byte> chunk;
        if (!GetHostFriendlyName(index, position, &chunk)) return false;
        if (chunk.empty()) {
            set_error(ERR_EMPTY_CHUNK);
            return false;
        }
        for (Byte b : chunk) text.push_back(static_cast<char>(U(b)));
        position = static_cast<short>(position + static_cast<short>(chunk.size()));
    }
    text.resize(std::min(text.size(), static_cast<std::size_t>(length)));
    entry.text = std::move(text);
    entry.valid = true;
    return true;
}

bool Feature1815HostsInfos::GetHostFriendlyName(short host, std::string* name, bool use_cache) {
    const auto slot = static_cast<unsigned short>(host);
    if (slot >= kHosts) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    CachedName& entry = names_[slot];
    if (!use_cache) entry = CachedName{};
    if (!entry.valid && !assembleName(host, entry)) return false;
    if (name) *name = entry.text;
    return true;
}

DEVIO_FEATURE_UNIT(1815, Feature1815HostsInfos)

}  // namespace devio

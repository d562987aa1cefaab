#include "Features/Feature0003FirmwareInfo.h"

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_0003 = 0;

// Bytes of the entity-count answer: count, unit id, transport id, three model ids, extended model id.
constexpr std::size_t kEntityCountPayload = 14;
constexpr std::size_t kFwInfoPayload = 16;

std::string hex4(unsigned short v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i, v >>= 4) s[std::size_t(i)] = digits[v & 0xF];
    return s;
}

bool is_main_prefix(const std::string& p) {
    return p == "MPO" || p == "MPK" || p == "MPM";
}
// Bootloaders carry "BOT" or a prefix beginning with "BL".
bool is_bootloader_prefix(const std::string& p) {
    return p == "BOT" || p.compare(0, 2, "BL") == 0;
}
}  // namespace

IFeatureForceInclusion0003::IFeatureForceInclusion0003() {
    if (inclusion_0003 != 1) inclusion_0003 = 1;
}

Feature0003FirmwareInfo::Feature0003FirmwareInfo(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature0003FirmwareInfo::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature0003FirmwareInfo>(index, std::move(device));
}

bool Feature0003FirmwareInfo::GetEntityCount(unsigned int* count, unsigned int* unitId,
                                             unsigned int* transportId, unsigned int* modelId1,
                                             unsigned int* modelId2, unsigned int* modelId3,
                                             unsigned int* extendedModelId, Cached cached) {
    std::vector<Byte> p;
    if (!sendFeatureCommand(0, {}, p, cached)) return false;
    // A short answer lacks the ids; reading them would run past the payload.
    if (p.size() < kEntityCountPayload) {
        set_error(ERR_SHORT_REPLY);
        return false;
    }
    if (count) *count = U(p[0]);
    if (unitId) *unitId = (U(p[1]) << 24) | (U(p[2]) << 16) | (U(p[3]) << 8) | U(p[4]);
    if (transportId) *transportId = reply::be16(p, 5);
    if (modelId1) *modelId1 = reply::be16(p, 7);
    if (modelId2) *modelId2 = reply::be16(p, 9);
    if (modelId3) *modelId3 = reply::be16(p, 11);
    if (extendedModelId) *extendedModelId = U(p[13]);
    return true;
}

bool Feature0003FirmwareInfo::GetFwInfo(int entity, int* type, std::string* prefix, unsigned short* version,
                                        unsigned short* build, unsigned int* flags,
                                        std::vector<Byte>* further, Cached cached) {
    std::vector<Byte> p;
    if (!sendFeatureCommand(1, {B(static_cast<unsigned>(entity))}, p, cached)) return false;
    if (p.size() < kFwInfoPayload) {
        set_error(ERR_SHORT_REPLY);
        return false;
    }
    if (type) *type = static_cast<int>(U(p[0]) & 0x0F);
    if (prefix) {
        prefix->clear();
        for (std::size_t i = 1; i <= 3; ++i) {
            const unsigned c = U(p[i]);
            prefix->push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : ' ');
        }
    }
    if (version) *version = static_cast<unsigned short>(reply::be16(p, 4));
    if (build) *build = static_cast<unsigned short>(reply::be16(p, 6));
    if (flags) *flags = U(p[8]);
    if (further) further->assign(p.begin() + 9, p.begin() + 16);
    return true;
}

bool Feature0003FirmwareInfo::GetFwInfo(int entity, int* type, std::string* prefix, std::string* version,
                                        std::string* build, unsigned int* flags, std::vector<Byte>* further,
                                        Cached cached) {
    unsigned short v = 0, b = 0;
    if (!GetFwInfo(entity, type, prefix, &v, &b, flags, further, cached)) return false;
    if (version) *version = hex4(v);
    if (build) *build = hex4(b);
    return true;
}

unsigned short Feature0003FirmwareInfo::convertToBCDIfNeeded(unsigned short value) {
    bool bcd = true;
    for (unsigned v = value; v; v >>= 4)
        if ((v & 0xF) > 9) bcd = false;
    if (bcd) return value;
    const unsigned n = value > 9999 ? 9999u : value;
    return static_cast<unsigned short>(((n / 1000) << 12) | ((n / 100 % 10) << 8) | ((n / 10 % 10) << 4) |
                                       (n % 10));
}

std::string Feature0003FirmwareInfo::toBCDString(unsigned short value) {
    return hex4(value);
}

bool Feature0003FirmwareInfo::isUSBPrefix(const std::string& prefix) {
    return prefix.size() == 3 && prefix[0] == 'U' && prefix[2] == ' ' &&
           (prefix[1] == ' ' || (prefix[1] >= '0' && prefix[1] <= '9'));
}

std::string Feature0003FirmwareInfo::dotted(const std::string& prefix, unsigned short version,
                                            unsigned short build, bool usbMajor) {
    const std::string v = toBCDString(version), b = toBCDString(build);
    std::string major = v.substr(0, 2);
    if (usbMajor && isUSBPrefix(prefix) && prefix[1] != ' ') major = prefix[1] + major;
    return std::to_string(std::stoi(major)) + "." + std::to_string(std::stoi(v.substr(2, 2))) + "." +
           std::to_string(std::stoi(b));
}

bool Feature0003FirmwareInfo::entityCount(unsigned int* count) {
    return GetEntityCount(count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Cached::Yes) &&
           *count > 0;
}

bool Feature0003FirmwareInfo::GetFwFormattedVersion(std::string* text) {
    if (!text) return false;
    unsigned int count = 0;
    if (!entityCount(&count)) return false;
    for (unsigned int e = 0; e < count; ++e) {
        int type = 0;
        std::string prefix;
        unsigned short version = 0, build = 0;
        if (!GetFwInfo(int(e), &type, &prefix, &version, &build, nullptr, nullptr, Cached::Yes)) return false;
        if (type != 0) continue;
        *text = dotted(prefix, convertToBCDIfNeeded(version), convertToBCDIfNeeded(build), true);
        return true;
    }
    return false;
}

bool Feature0003FirmwareInfo::GetFwFormattedVersion(firmwareType kind, std::string* text,
                                                    unsigned short* build, unsigned short* version,
                                                    unsigned int* flags) {
    if (!text) return false;
    unsigned int count = 0;
    if (!entityCount(&count)) return false;
    for (unsigned int e = 0; e < count; ++e) {
        std::string prefix;
        unsigned short v = 0, b = 0;
        unsigned int f = 0;
        if (!GetFwInfo(int(e), nullptr, &prefix, &v, &b, &f, nullptr, Cached::Yes)) return false;
        const bool qualifies = (kind == MainFirmware && is_main_prefix(prefix)) ||
                               (kind == Bootloader && is_bootloader_prefix(prefix));
        if (!qualifies) continue;
        v = convertToBCDIfNeeded(v);
        b = convertToBCDIfNeeded(b);
        *text = dotted(prefix, v, b, false);
        if (build) *build = b;
        if (version) *version = v;
        if (flags) *flags = f;
        return true;
    }
    return false;
}

bool Feature0003FirmwareInfo::GetFwVersionInfo(int type, std::string* prefix, unsigned short* version,
                                               unsigned short* build, unsigned int* flags,
                                               std::vector<Byte>* further) {
    unsigned int count = 0;
    if (!entityCount(&count)) return false;
    for (unsigned int e = 0; e < count; ++e) {
        int t = 0;
        if (!GetFwInfo(int(e), &t, prefix, version, build, flags, further, Cached::Yes)) return false;
        if (t == type) return true;
    }
    return false;
}

bool Feature0003FirmwareInfo::GetModelId(unsigned int* modelId) {
    unsigned int transport = 0, model = 0;
    if (!GetEntityCount(nullptr, nullptr, &transport, &model, nullptr, nullptr, nullptr, Cached::Yes))
        return false;
    if (!modelId) return true;
    if (transport != 0) {
        *modelId = (transport << 16) | model;
        return true;
    }
    auto dev = device();
    if (!dev) {
        set_error(ERR_GONE);
        return false;
    }
    *modelId = static_cast<unsigned int>(dev->pid());
    return true;
}

bool Feature0003FirmwareInfo::GetExtendedModelId(unsigned int* extendedModelId, Cached cached) {
    return GetEntityCount(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, extendedModelId, cached);
}

DEVIO_REGISTER_FEATURE(0x0003, Feature0003FirmwareInfo)

}  // namespace devio

#include "Features/Feature0007DeviceFriendlyName.h"

#include <algorithm>

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_0007 = 0;

// Name bytes carried by one chunk write.
constexpr std::size_t kChunkSize = 15;

// Length of a UTF-8 character from its lead byte (both top bits set).
std::size_t characterLength(unsigned lead) {
    if ((lead & 0xFC) == 0xFC) return 6;
    if ((lead & 0xF8) == 0xF8) return 5;
    if ((lead & 0xF0) == 0xF0) return 4;
    if ((lead & 0xE0) == 0xE0) return 3;
    return 2;
}
}  // namespace

IFeatureForceInclusion0007::IFeatureForceInclusion0007() {
    if (inclusion_0007 != 1) inclusion_0007 = 1;
}

Feature0007DeviceFriendlyName::Feature0007DeviceFriendlyName(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature0007DeviceFriendlyName::create_feature(Byte index,
                                                                       std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature0007DeviceFriendlyName>(index, std::move(device));
}

bool Feature0007DeviceFriendlyName::GetFriendlyNameLen(unsigned short* length, unsigned short* maxLength,
                                                       unsigned short* defaultLength) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 3, payload)) return false;
    if (length) *length = static_cast<unsigned short>(U(payload[0]));
    if (maxLength) *maxLength = static_cast<unsigned short>(U(payload[1]));
    if (defaultLength) *defaultLength = static_cast<unsigned short>(U(payload[2]));
    return true;
}

bool Feature0007DeviceFriendlyName::GetNameHelper(int function, unsigned short offset,
                                                  std::vector<Byte>* chunk) {
    std::vector<Byte> payload;
    // Only a long report carries a chunk: its offset byte and the name bytes.
    if (!reply::query(*this, function, {B(offset)}, Cached::No, kChunkSize + 1, payload)) return false;
    if (chunk) chunk->assign(payload.begin() + 1, payload.end());
    return true;
}

bool Feature0007DeviceFriendlyName::GetNameHelper(unsigned short length, const ChunkReader& read,
                                                  std::string* name) {
    if (!name) return false;
    name->clear();
    unsigned int offset = 0;
    while (offset < length) {
        std::vector<Byte> chunk;
        if (!read(static_cast<unsigned short>(offset), &chunk)) return false;
        if (chunk.empty() || U(chunk[0]) == 0) break;
        // Kept whole: the last chunk's padding stays in the text.
        for (Byte b : chunk) name->push_back(static_cast<char>(U(b)));
        offset += static_cast<unsigned int>(chunk.size());
    }
    return true;
}

bool Feature0007DeviceFriendlyName::GetFriendlyName(unsigned short offset, std::vector<Byte>* chunk) {
    return GetNameHelper(1, offset, chunk);
}

bool Feature0007DeviceFriendlyName::GetDefaultFriendlyName(unsigned short offset, std::vector<Byte>* chunk) {
    return GetNameHelper(2, offset, chunk);
}

// gcc 12 at -O2 with debug information reports the vector insert below as a copy past the one-byte
// parameter block (false bounds reports inside the standard library).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
bool Feature0007DeviceFriendlyName::SetFriendlyName(unsigned short offset, const std::vector<Byte>& chunk) {
    std::vector<Byte> params{B(offset)};
    params.insert(params.end(), chunk.begin(), chunk.end());
    std::vector<Byte> payload;
    return reply::query(*this, 3, params, Cached::No, 1, payload);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool Feature0007DeviceFriendlyName::ResetFriendlyName() {
    std::vector<Byte> payload;
    return sendFeatureCommand(4, {}, payload, Cached::No);
}

bool Feature0007DeviceFriendlyName::GetFriendlyName(std::string* name) {
    unsigned short length = 0;
    if (!GetFriendlyNameLen(&length, nullptr, nullptr)) return false;
    return GetNameHelper(
        length,
        [this](unsigned short offset, std::vector<Byte>* chunk) { return GetNameHelper(1, offset, chunk); },
        name);
}

bool Feature0007DeviceFriendlyName::GetDefaultFriendlyName(std::string* name) {
    unsigned short length = 0;
    if (!GetFriendlyNameLen(nullptr, nullptr, &length)) return false;
    return GetNameHelper(
        length,
        [this](unsigned short offset, std::vector<Byte>* chunk) { return GetNameHelper(2, offset, chunk); },
        name);
}

std::size_t Feature0007DeviceFriendlyName::fittingLength(const std::string& name, std::size_t maxLength) {
    std::size_t n = std::min(maxLength, name.size());
    if (n == 0 || (static_cast<unsigned char>(name[n - 1]) & 0x80) == 0) return n;
    // Walk back to the lead byte of the last character; drop the character when it does not fit.
    for (std::size_t i = n; i-- > 0;) {
        const unsigned b = static_cast<unsigned char>(name[i]);
        if ((b & 0xC0) != 0xC0) continue;
        if (i + characterLength(b) > maxLength) n = i;
        break;
    }
    return n;
}

bool Feature0007DeviceFriendlyName::SetFriendlyName(const std::string& name) {
    unsigned short maxLength = 0;
    if (!GetFriendlyNameLen(nullptr, &maxLength, nullptr)) return false;
    const std::size_t length = fittingLength(name, maxLength);
    for (std::size_t offset = 0; offset < length; offset += kChunkSize) {
        std::vector<Byte> chunk(kChunkSize, B(0));
        const std::size_t count = std::min(kChunkSize, length - offset);
        for (std::size_t i = 0; i < count; ++i) chunk[i] = B(static_cast<unsigned char>(name[offset + i]));
        if (!SetFriendlyName(static_cast<unsigned short>(offset), chunk)) return false;
    }
    return true;
}

DEVIO_REGISTER_FEATURE(0x0007, Feature0007DeviceFriendlyName)

}  // namespace devio

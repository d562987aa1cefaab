#include "Features/Feature8080PerKeyLighting.h"

#include <algorithm>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
constexpr std::size_t kPageEntries = 14;
}

Feature8080PerKeyLighting::Feature8080PerKeyLighting(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8080PerKeyLighting::GetInfo(LightingInfo& info) {
    std::vector<Byte> p;
    if (!reply::query(*this, 0, {}, Cached::No, 7, p)) return false;
    info.field1 = static_cast<std::uint16_t>(reply::be16(p, 0));
    info.field2 = static_cast<std::uint16_t>(reply::be16(p, 3));
    info.field3 = static_cast<std::uint16_t>(reply::be16(p, 5));
    return true;
}

bool Feature8080PerKeyLighting::GetKeyTypeInfo(KeyType type, KeyTypeInfo& info) {
    std::vector<Byte> p;
    if (!reply::query(*this, 1, {B(type >> 8), B(type)}, Cached::No, 5, p)) return false;
    info.keyCount = reply::be16(p, 0);
    info.byte2 = p[2];
    info.byte3 = p[3];
    info.byte4 = p[4];
    return true;
}

bool Feature8080PerKeyLighting::readColors(KeyType type, std::optional<PersistenceOptions> persistence,
                                           std::vector<KeyColorCombination>& colors) {
    KeyTypeInfo info;
    if (!GetKeyTypeInfo(type, info)) return false;
    std::size_t remaining = info.keyCount, start = 0;
    while (remaining > 0) {
        const std::size_t page = std::min(kPageEntries, remaining);
        std::vector<Byte> params{B(type >> 8), B(type), B(start >> 8), B(start)};
        if (persistence) params.push_back(*persistence);
        std::vector<Byte> p;
        if (!reply::query(*this, 2, params, Cached::No, page * 4 + 4, p)) return false;
        for (std::size_t i = 0; i < page; ++i) {
            const std::size_t at = 4 + 4 * i;
            colors.push_back({p[at], p[at + 1], p[at + 2], p[at + 3]});
        }
        remaining -= page;
        start += page;
    }
    return true;
}

bool Feature8080PerKeyLighting::GetKeyColors(KeyType type, std::vector<KeyColorCombination>& colors) {
    return readColors(type, std::nullopt, colors);
}

bool Feature8080PerKeyLighting::GetKeyColors(KeyType type, unsigned short, PersistenceOptions persistence,
                                             std::vector<KeyColorCombination>& colors) {
    return readColors(type, persistence, colors);
}

bool Feature8080PerKeyLighting::SetKeyColors(KeyType type, const std::vector<KeyColorCombination>& colors) {
    const std::size_t n = std::min(kPageEntries, colors.size());
    std::vector<Byte> params{B(type >> 8), B(type), B(0), B(n)};
    for (std::size_t i = 0; i < n; ++i)
        params.insert(params.end(), {colors[i].key, colors[i].red, colors[i].green, colors[i].blue});
    std::vector<Byte> p;
    if (!sendFeatureCommand(3, params, p, Cached::No)) return false;
    if (colors.size() == n) return true;
    return SetKeyColors(
        type, std::vector<KeyColorCombination>(colors.begin() + static_cast<long>(n), colors.end()));
}

bool Feature8080PerKeyLighting::SetAllKeysToColor(KeyType type, Byte red, Byte green, Byte blue) {
    std::vector<Byte> p;
    return sendFeatureCommand(4, {B(type >> 8), B(type), red, green, blue}, p, Cached::No);
}

bool Feature8080PerKeyLighting::FlushLEDS() {
    std::vector<Byte> p;
    return sendFeatureCommand(5, {}, p, Cached::No);
}

bool Feature8080PerKeyLighting::FlushLEDS(PersistenceOptions persistence) {
    std::vector<Byte> p;
    return sendFeatureCommand(5, {persistence}, p, Cached::No);
}

DEVIO_FEATURE_UNIT(8080, Feature8080PerKeyLighting)

}  // namespace devio

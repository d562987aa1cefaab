#include "Features/Feature4522DisableKeysByUsage.h"

#include <algorithm>

#include "Features/FeatureUnit.h"

namespace devio {

namespace {

constexpr std::size_t kUsagesPerCommand = 15;

// The low bytes of the first n usages, then the closing 0.
std::vector<Byte> usageBytes(const std::vector<int>& usages, std::size_t n) {
    std::vector<Byte> params;
    for (std::size_t i = 0; i < n; ++i) params.push_back(B(static_cast<unsigned>(usages[i])));
    params.push_back(B(0));
    return params;
}

}  // namespace

Feature4522DisableKeysByUsage::Feature4522DisableKeysByUsage(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature4522DisableKeysByUsage::GetCapabilities(int& maxKeys) {
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::No, &value)) return false;
    maxKeys = static_cast<int>(value);
    return true;
}

bool Feature4522DisableKeysByUsage::DisableKeys(const std::vector<int>& usages) {
    const std::size_t n = std::min(usages.size(), kUsagesPerCommand);
    std::vector<Byte> payload;
    if (!sendFeatureCommand(1, usageBytes(usages, n), payload, Cached::No)) return false;
    if (usages.size() == n) return true;
    return DisableKeys(std::vector<int>(usages.begin() + static_cast<long>(n), usages.end()));
}

bool Feature4522DisableKeysByUsage::EnableKeys(const std::vector<int>& usages) {
    int maxKeys = 0;
    if (!GetCapabilities(maxKeys)) return false;
    const std::size_t n = std::min(usages.size(), static_cast<std::size_t>(maxKeys));
    std::vector<Byte> payload;
    return sendFeatureCommand(2, usageBytes(usages, n), payload, Cached::No);
}

bool Feature4522DisableKeysByUsage::EnableAllKeys() {
    std::vector<Byte> payload;
    return sendFeatureCommand(3, {}, payload, Cached::No);
}

DEVIO_FEATURE_UNIT(4522, Feature4522DisableKeysByUsage)

}  // namespace devio

#include "Features/Feature1806ConfigurableDeviceProperties.h"

#include <algorithm>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
constexpr std::size_t kNamePiece = 15;
}

Feature1806ConfigurableDeviceProperties::Feature1806ConfigurableDeviceProperties(
    Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1806ConfigurableDeviceProperties::getDeviceNameMaxCount(unsigned int& max) {
    max = 0;
    return queryFirstByte(0, {}, Cached::Yes, &max);
}

// gcc 12 at -O2/-O3 reports the vector insert below as a copy past the one-byte parameter block
// (false bounds reports inside the standard library).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
bool Feature1806ConfigurableDeviceProperties::setDeviceName(unsigned int offset, std::vector<Byte> name,
                                                            unsigned int chunk) {
    const std::size_t n = std::min(name.size(), kNamePiece);
    std::vector<Byte> params{B(offset)};
    params.insert(params.end(), name.begin(), name.begin() + static_cast<long>(n));
    std::vector<Byte> payload;
    if (!sendFeatureCommand(1, params, payload, Cached::No)) return false;
    if (name.size() == n) return true;
    // The next piece goes right after this one, wherever the name started.
    return setDeviceName(offset + static_cast<unsigned int>(n),
                         std::vector<Byte>(name.begin() + static_cast<long>(n), name.end()), chunk + 1);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool Feature1806ConfigurableDeviceProperties::setDeviceNameCommit(unsigned int length) {
    unsigned int max = 0;
    if (!getDeviceNameMaxCount(max)) return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(2, {B(std::min(length, max))}, payload, Cached::No);
}

bool Feature1806ConfigurableDeviceProperties::setDeviceProperties(unsigned int value) {
    std::vector<Byte> payload;
    return sendFeatureCommand(3, {B(value)}, payload, Cached::No);
}

DEVIO_FEATURE_UNIT(1806, Feature1806ConfigurableDeviceProperties)

}  // namespace devio

#include "Features/Feature8310Equalizer.h"

#include <algorithm>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature8310Equalizer::Feature8310Equalizer(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

unsigned int Feature8310Equalizer::version() {
    return version_.get(*this);
}

bool Feature8310Equalizer::getEQInfo(EQInfo& info) {
    std::vector<Byte> p;
    if (!reply::query(*this, 0, {}, Cached::Yes, 5, p)) return false;
    info.bandCount = U(p[0]);
    info.field1 = U(p[1]);
    info.field2 = U(p[2]);
    info.field3 = static_cast<std::uint8_t>(U(p[3]));
    info.field4 = static_cast<std::uint8_t>(U(p[4]));
    return true;
}

bool Feature8310Equalizer::getFrequencies(int firstBand, std::vector<int>& frequencies) {
    EQInfo info;
    if (!getEQInfo(info)) return false;
    if (firstBand < 0 || static_cast<std::uint32_t>(firstBand) >= info.bandCount) return false;
    std::vector<Byte> p;
    if (!reply::query(*this, 1, {B(static_cast<unsigned>(firstBand))}, Cached::Yes, 2, p)) return false;
    const std::size_t n =
        std::min<std::size_t>((p.size() - 1) / 2, info.bandCount - std::uint32_t(firstBand));
    frequencies.clear();
    for (std::size_t i = 0; i < n; ++i) frequencies.push_back(static_cast<int>(reply::be16(p, 2 * i + 1)));
    return true;
}

bool Feature8310Equalizer::getFrequencyGains(std::vector<int>& gains) {
    EQInfo info;
    if (!getEQInfo(info)) return false;
    std::vector<Byte> p;
    if (!reply::query(*this, 2, {}, Cached::No, 1, p)) return false;
    const std::size_t n = std::min<std::size_t>(p.size(), info.bandCount);
    for (std::size_t i = 0; i < n; ++i) gains.push_back(static_cast<std::int8_t>(U(p[i])));
    return true;
}

bool Feature8310Equalizer::setFrequencyGains(const int& first, const std::vector<int>& gains) {
    std::vector<Byte> params{B(static_cast<unsigned>(first))};
    for (int g : gains) params.push_back(B(static_cast<unsigned>(g)));
    std::vector<Byte> p;
    return sendFeatureCommand(3, params, p, Cached::No);
}

bool Feature8310Equalizer::getMicNoiseReduction(int& value) {
    unsigned int v = 0;
    if (!queryFirstByte(4, {}, Cached::No, &v)) return false;
    value = static_cast<int>(v);
    return true;
}

bool Feature8310Equalizer::setMicNoiseReduction(const int& value) {
    if (value != 0 && value != 1) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> p;
    return sendFeatureCommand(5, {B(static_cast<unsigned>(value))}, p, Cached::No);
}

DEVIO_FEATURE_UNIT(8310, Feature8310Equalizer)

}  // namespace devio

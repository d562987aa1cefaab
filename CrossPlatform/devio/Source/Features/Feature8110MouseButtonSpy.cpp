#include "Features/Feature8110MouseButtonSpy.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
constexpr std::size_t kMapSize = 16;
}

Feature8110MouseButtonSpy::Feature8110MouseButtonSpy(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8110MouseButtonSpy::GetButtonCount(int* count) {
    if (!count) return false;
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::No, &value)) return false;
    *count = static_cast<int>(value);
    return true;
}

bool Feature8110MouseButtonSpy::StartSpy() {
    std::vector<Byte> p;
    return reply::query(*this, 1, {}, Cached::No, 1, p);
}

bool Feature8110MouseButtonSpy::StopSpy() {
    std::vector<Byte> p;
    return reply::query(*this, 2, {}, Cached::No, 1, p);
}

bool Feature8110MouseButtonSpy::GetButtonMap(std::vector<Byte>& map) {
    std::vector<Byte> p;
    if (!reply::query(*this, 3, {}, Cached::No, kMapSize, p)) return false;
    map.assign(p.begin(), p.begin() + kMapSize);
    return true;
}

bool Feature8110MouseButtonSpy::SetButtonMap(const std::vector<Byte>& map) {
    std::vector<Byte> params;
    for (std::size_t i = 0; i < kMapSize; ++i) params.push_back(i < map.size() ? map[i] : B(i));
    std::vector<Byte> p;
    return reply::query(*this, 4, params, Cached::No, kMapSize, p);
}

void Feature8110MouseButtonSpy::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < 8) return;
    const auto buttons = static_cast<unsigned short>(reply::be16(payload, 0));
    Producer<Report>::produce([buttons](Report* s) { s->onButtonReport(buttons); },
                              "Feature8110MouseButtonSpy::Report::onButtonReport");
}

DEVIO_FEATURE_UNIT(8110, Feature8110MouseButtonSpy)

}  // namespace devio

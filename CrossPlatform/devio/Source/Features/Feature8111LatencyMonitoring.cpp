#include "Features/Feature8111LatencyMonitoring.h"

#include <algorithm>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
constexpr std::size_t kIds = 6;
}

Feature8111LatencyMonitoring::Feature8111LatencyMonitoring(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8111LatencyMonitoring::GetCapabilities(Capabilities& capabilities) {
    std::vector<Byte> p;
    if (!reply::query(*this, 0, {}, Cached::No, 3, p)) return false;
    capabilities = {p[0], p[1], p[2]};
    return true;
}

bool Feature8111LatencyMonitoring::EnableNotifications(bool enable, unsigned char value,
                                                       std::vector<unsigned> ids) {
    // The command holds six identifier bytes: a longer list is refused rather than cut.
    if (enable ? ids.size() != kIds : ids.size() > kIds) return false;
    if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<unsigned>()) != ids.end()) return false;
    std::vector<Byte> params{B(enable ? 1 : 0), B(value)};
    for (unsigned id : ids) params.push_back(B(id));
    params.resize(2 + kIds, B(0));
    std::vector<Byte> p;
    return sendFeatureCommand(1, params, p, Cached::No);
}

void Feature8111LatencyMonitoring::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < 16) return;
    LatencyEventInfo info;
    for (std::size_t k = 0; k < 8; ++k)
        info.values[k] = static_cast<std::uint16_t>(reply::be16(payload, 2 * k));
    Producer<Report>::produce([info](Report* s) { s->onLatencyEvent(info); },
                              "Feature8111LatencyMonitoring::Report::onLatencyEvent");
}

DEVIO_FEATURE_UNIT(8111, Feature8111LatencyMonitoring)

}  // namespace devio

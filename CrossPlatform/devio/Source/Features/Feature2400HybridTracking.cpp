#include "Features/Feature2400HybridTracking.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
constexpr std::size_t kNotification = 16;
}

Feature2400HybridTracking::Feature2400HybridTracking(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature2400HybridTracking::IsHybridEngineEnabled(bool& on) {
    return reply::querySwitch(*this, 0, on);
}

bool Feature2400HybridTracking::EnableHybridEngine(bool on) {
    return reply::sendSwitch(*this, 1, on);
}

bool Feature2400HybridTracking::GetHybridReportingMode(HybridReporting::Mode& mode) {
    unsigned int byte = 0;
    if (!reply::queryBytes(*this, 2, {}, Cached::No, &byte)) return false;
    switch (byte) {
        case 0xFF:
            mode = -1;
            return true;
        case 0x00:
            mode = 0;
            return true;
        case 0x01:
            mode = 1;
            return true;
        default:
            set_error(ERR_ECHO_MISMATCH);
            return false;
    }
}

bool Feature2400HybridTracking::SetHybridReportingMode(HybridReporting::Mode mode) {
    std::vector<Byte> payload;
    return sendFeatureCommand(3, {B(static_cast<unsigned>(mode))}, payload, Cached::No);
}

HybridReporting::SpeedInfo Feature2400HybridTracking::speedReport(const std::vector<Byte>& p) {
    auto s16 = [&](std::size_t at) {
        return static_cast<std::int32_t>(static_cast<std::int16_t>(reply::be16(p, at)));
    };
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(reply::be16(p, at)); };
    return HybridReporting::SpeedInfo{
        static_cast<std::uint16_t>(U(p[0])), s16(1), s16(3), s16(5), s16(7), u16(9), u16(11), u16(14)};
}

void Feature2400HybridTracking::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (payload.size() < kNotification) return;
    if (function == 15) {
        Producer<Report>::produce([payload](Report* s) { s->onHybridRawData(payload); },
                                  "Feature2400HybridTracking::Report::onHybridRawData");
    } else if (function == 1) {
        const auto info = speedReport(payload);
        Producer<Report>::produce([info](Report* s) { s->onHybridStateChange(info); },
                                  "Feature2400HybridTracking::Report::onHybridStateChange");
    }
}

DEVIO_FEATURE_UNIT(2400, Feature2400HybridTracking)

}  // namespace devio

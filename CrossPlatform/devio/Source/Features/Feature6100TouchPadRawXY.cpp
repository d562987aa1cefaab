#include "Features/Feature6100TouchPadRawXY.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {

// Two top bits dropped, bit 13 the sign.
std::int32_t coordinate(const std::vector<Byte>& p, std::size_t at) {
    const auto v = static_cast<std::int32_t>(reply::be16(p, at) & 0x3FFF);
    return (v & 0x2000) ? v - 0x4000 : v;
}

IFeature6100TouchPadRawXY::Point point(const std::vector<Byte>& p, std::size_t at, std::size_t nibbleAt) {
    IFeature6100TouchPadRawXY::Point pt;
    pt.x = coordinate(p, at);
    pt.y = coordinate(p, at + 2);
    pt.extra1 = U(p[at + 4]);
    pt.extra2 = U(p[at + 5]);
    pt.nibble = static_cast<std::int32_t>(U(p[nibbleAt]) >> 4);
    return pt;
}

}  // namespace

Feature6100TouchPadRawXY::Feature6100TouchPadRawXY(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature6100TouchPadRawXY::GetTouchPadInfo(touchPadInfo_s* info) {
    std::vector<Byte> p;
    if (!reply::query(*this, 0, {}, Cached::No, 16, p)) return false;
    if (!info) return true;
    info->info_word0 = static_cast<std::uint16_t>(reply::be16(p, 0));
    info->info_word1 = static_cast<std::uint16_t>(reply::be16(p, 2));
    info->info_byte4 = p[4];
    info->info_byte5 = p[5];
    info->info_byte6 = p[6];
    info->info_byte7 = p[7];
    info->info_byte8 = p[8];
    info->info_flag = (U(p[9]) & 1u) != 0;
    info->info_byte12 = p[12];
    info->info_word13 = static_cast<std::uint16_t>(reply::be16(p, 13));
    info->info_byte15 = p[15];
    return true;
}

bool Feature6100TouchPadRawXY::GetRawReportState(Byte* state) {
    unsigned int value = 0;
    if (!queryFirstByte(1, {}, Cached::No, &value)) return false;
    if (state) *state = B(value);
    return true;
}

bool Feature6100TouchPadRawXY::SetRawReportState(Byte state) {
    return SetRawReportStateNow(state);
}

bool Feature6100TouchPadRawXY::SetRawReportStateNow(Byte state) {
    if (!set_configured()) return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(2, {state}, payload, Cached::No);
}

IFeature6100TouchPadRawXY::DualXYData Feature6100TouchPadRawXY::decode(const std::vector<Byte>& p) {
    DualXYData d;
    d.leading_word = static_cast<std::uint16_t>(reply::be16(p, 0));
    d.first = point(p, 2, 8);
    d.second = point(p, 9, 15);
    for (unsigned i = 0; i < 4; ++i) d.flags[i] = (U(p[8]) >> i) & 1u;
    d.trailing_nibble = static_cast<std::int32_t>(U(p[15]) & 0x0F);
    return d;
}

void Feature6100TouchPadRawXY::onFeatureReport(int, const std::vector<Byte>& payload) {
    if (payload.size() < 16) return;
    const DualXYData d = decode(payload);
    Producer<Report>::produce([d](Report* s) { s->onDualXYData(d); },
                              "Feature6100TouchPadRawXY::Report::onDualXYData");
}

void Feature6100TouchPadRawXY::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                                    const std::vector<Byte>&) {
    if (function != 2) return;
    Producer<Report>::produce([swid](Report* s) { s->onModeChanged(swid); },
                              "Feature6100TouchPadRawXY::Report::onModeChanged");
}

DEVIO_FEATURE_UNIT(6100, Feature6100TouchPadRawXY)

}  // namespace devio

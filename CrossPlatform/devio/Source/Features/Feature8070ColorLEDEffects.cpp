#include "Features/Feature8070ColorLEDEffects.h"

#include <algorithm>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
constexpr std::size_t kMaxEffectParams = 10;
}

Feature8070ColorLEDEffects::Feature8070ColorLEDEffects(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

unsigned int Feature8070ColorLEDEffects::version() {
    return version_.get(*this);
}

bool Feature8070ColorLEDEffects::isVersion1OrLater() {
    const unsigned int v = version();
    return v >= 1 && v <= 254;
}

std::vector<Feature8070ColorLEDEffects::ZoneItem> Feature8070ColorLEDEffects::zones() {
    std::lock_guard<std::mutex> guard(lock_);
    return zones_;
}

bool Feature8070ColorLEDEffects::command(int function, const std::vector<Byte>& params) {
    std::vector<Byte> p;
    return sendFeatureCommand(function, params, p, Cached::No);
}

// The table is built aside and published whole, so that no caller sees a half-read one.
bool Feature8070ColorLEDEffects::enumerate_zones() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!zones_.empty()) return true;
    }
    int count = 0;
    NvCapability nv = 0;
    ExtCapability ext = 0;
    if (!GetInfo(count, nv, ext)) return false;
    std::vector<ZoneItem> table;
    for (int zone = 0; zone < count; ++zone) {
        ZoneInfo info;
        if (!zone_info(zone, info)) return false;
        ZoneItem item;
        item.location = info.location;
        for (std::uint32_t effect = 0; effect < info.effectCount; ++effect) {
            EffectInfo e;
            if (!GetZoneEffectInfo(zone, static_cast<int>(effect), e)) return false;
            item.effects.push_back(e);
        }
        table.push_back(std::move(item));
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (zones_.empty()) zones_ = std::move(table);
    return true;
}

bool Feature8070ColorLEDEffects::known_zone(int zone) {
    if (!enumerate_zones()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    return zone < static_cast<int>(zones_.size());
}

bool Feature8070ColorLEDEffects::GetInfo(int& zoneCount, NvCapability& nv, ExtCapability& ext) {
    zoneCount = 0;
    std::vector<Byte> p;
    if (!reply::query(*this, 0, {}, Cached::No, 5, p)) return false;
    zoneCount = static_cast<int>(U(p[0]));
    nv = reply::be16(p, 1);
    ext = reply::be16(p, 3);
    return true;
}

bool Feature8070ColorLEDEffects::zone_info(int zone, ZoneInfo& info) {
    info.zone = static_cast<std::uint32_t>(zone);
    info.location = 0;
    info.effectCount = 0;
    std::vector<Byte> p;
    if (!reply::query(*this, 1, {B(static_cast<unsigned>(zone)), B(0)}, Cached::No, 5, p)) return false;
    if (U(p[0]) != (static_cast<unsigned>(zone) & 0xFFu)) {
        set_error(ERR_ECHO_MISMATCH);
        return false;
    }
    info.location = reply::be16(p, 1);
    info.effectCount = U(p[3]);
    info.attribute = U(p[4]);
    return true;
}

bool Feature8070ColorLEDEffects::GetZoneInfo(int zone, ZoneInfo& info) {
    return known_zone(zone) && zone_info(zone, info);
}

bool Feature8070ColorLEDEffects::GetZoneEffectInfo(int zone, int effect, EffectInfo& info) {
    info.id = -1;
    std::vector<Byte> p;
    if (!reply::query(*this, 2,
                      {B(static_cast<unsigned>(zone)), B(static_cast<unsigned>(effect)), B(0), B(0)},
                      Cached::No, 8, p))
        return false;
    info.id = static_cast<std::int32_t>(reply::be16(p, 2));
    info.info1 = static_cast<std::uint16_t>(reply::be16(p, 4));
    info.info2 = static_cast<std::uint16_t>(reply::be16(p, 6));
    return true;
}

bool Feature8070ColorLEDEffects::SetZoneEffectByIndex(int zone, int effect, const std::vector<Byte>& params) {
    std::vector<Byte> out{B(static_cast<unsigned>(zone)), B(static_cast<unsigned>(effect))};
    out.insert(out.end(), params.begin(), params.end());
    return command(3, out);
}

bool Feature8070ColorLEDEffects::SetZoneEffect(const ZoneLocation& location, const EffectId& effect,
                                               const std::vector<Byte>& params) {
    if (!enumerate_zones()) return false;
    int zoneIndex = -1, effectIndex = -1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (std::size_t z = 0; z < zones_.size() && zoneIndex < 0; ++z) {
            if (zones_[z].location != location) continue;
            const auto& effects = zones_[z].effects;
            for (std::size_t e = 0; e < effects.size(); ++e) {
                if (static_cast<EffectId>(effects[e].id) == effect) {
                    zoneIndex = static_cast<int>(z);
                    effectIndex = static_cast<int>(e);
                    break;
                }
            }
        }
    }
    if (zoneIndex < 0) return false;
    return SetZoneEffectByIndex(zoneIndex, effectIndex, params);
}

bool Feature8070ColorLEDEffects::GetNvConfig(NvCapability capability, unsigned char* a, unsigned char* b,
                                             unsigned char* c) {
    if (!isVersion1OrLater()) return false;
    std::vector<Byte> p;
    if (!sendFeatureCommand(4, {B(capability >> 8), B(capability)}, p, Cached::No)) return false;
    if (p.size() < 5) return false;
    if (a) *a = static_cast<unsigned char>(U(p[2]));
    if (b) *b = static_cast<unsigned char>(U(p[3]));
    if (c) *c = static_cast<unsigned char>(U(p[4]));
    return true;
}

bool Feature8070ColorLEDEffects::SetNvConfig(NvCapability capability, unsigned char a, unsigned char b,
                                             unsigned char c) {
    return isVersion1OrLater() && command(5, {B(capability >> 8), B(capability), B(a), B(b), B(c)});
}

bool Feature8070ColorLEDEffects::GetLEDBinInfo(int zone, const LedBinIndex& bin, LedBinInfo& info) {
    if (!isVersion1OrLater()) return false;
    std::vector<Byte> p;
    if (!reply::query(*this, 6, {B(static_cast<unsigned>(zone)), bin}, Cached::No, 10, p)) return false;
    info.value1 = reply::be16(p, 2);
    info.value2 = reply::be16(p, 4);
    info.value3 = reply::be16(p, 6);
    info.value4 = reply::be16(p, 8);
    return true;
}

bool Feature8070ColorLEDEffects::GetSWControl(bool& first, bool& second) {
    if (!isVersion1OrLater()) return false;
    std::vector<Byte> p;
    if (!reply::query(*this, 7, {}, Cached::No, 2, p)) return false;
    first = U(p[0]) != 0;
    second = U(p[1]) != 0;
    return true;
}

bool Feature8070ColorLEDEffects::SetSWControl(bool first, bool second) {
    return isVersion1OrLater() && command(8, {B(first ? 1 : 0), B(second ? 1 : 0)});
}

bool Feature8070ColorLEDEffects::GetEffectSettings(int zone, int& value, std::vector<Byte>& settings) {
    if (!isVersion1OrLater() || !known_zone(zone)) return false;
    std::vector<Byte> p;
    if (!reply::query(*this, 9, {B(static_cast<unsigned>(zone)), B(0)}, Cached::No, 1, p)) return false;
    value = static_cast<int>(U(p[0]));
    settings.insert(settings.end(), p.begin() + 1, p.end());
    return true;
}

bool Feature8070ColorLEDEffects::ClearEffectSettings(int zone) {
    return isVersion1OrLater() && known_zone(zone) && command(10, {B(static_cast<unsigned>(zone)), B(0)});
}

bool Feature8070ColorLEDEffects::SetCyclingSense(int sense) {
    return isVersion1OrLater() && command(11, {B(static_cast<unsigned>(sense)), B(0)});
}

bool Feature8070ColorLEDEffects::GetCurrentColor(int zone, int& red, int& green, int& blue) {
    if (!isVersion1OrLater() || !known_zone(zone)) return false;
    std::vector<Byte> p;
    if (!reply::query(*this, 12, {B(static_cast<unsigned>(zone)), B(0)}, Cached::No, 4, p)) return false;
    red = static_cast<int>(U(p[1]));
    green = static_cast<int>(U(p[2]));
    blue = static_cast<int>(U(p[3]));
    return true;
}

bool Feature8070ColorLEDEffects::SynchronizeEffect(int zone, int value) {
    const auto v = static_cast<unsigned>(value);
    return isVersion1OrLater() && known_zone(zone) &&
           command(13, {B(static_cast<unsigned>(zone)), B(v >> 8), B(v)});
}

bool Feature8070ColorLEDEffects::GetZoneEffect(int zone, int& effect, std::vector<Byte>& params, bool flag) {
    if (!known_zone(zone)) return false;
    params.clear();
    std::vector<Byte> p;
    if (!reply::query(*this, 14, {B(static_cast<unsigned>(zone)), B(flag ? 1 : 0)}, Cached::No, 2, p))
        return false;
    effect = static_cast<int>(U(p[1]));
    const std::size_t n = std::min(kMaxEffectParams, p.size() - 2);
    params.assign(p.begin() + 2, p.begin() + 2 + static_cast<long>(n));
    return true;
}

void Feature8070ColorLEDEffects::onFeatureReport(int function, const std::vector<Byte>& payload) {
    // Only the version already held counts here: this thread must not send a command.
    const unsigned int v = version_.held();
    if (function != 0 || payload.size() < 4 || v < 1 || v > 254) return;
    Producer<Report>::produce([payload](Report* s) { s->onSyncReport(payload); },
                              "IFeature8070ColorLEDEffects::Report::onSyncReport");
}

DEVIO_FEATURE_UNIT(8070, Feature8070ColorLEDEffects)

}  // namespace devio

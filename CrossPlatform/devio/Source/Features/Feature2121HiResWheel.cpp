#include "Features/Feature2121HiResWheel.h"

#include <cstdint>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {

void put(bool* out, unsigned byte, unsigned bit) {
    if (out) *out = ((byte >> bit) & 1) != 0;
}
void put(unsigned int* out, unsigned value) {
    if (out) *out = value;
}
// The mode layout of requests and replies: flags in byte 0, then the two mode values.
void readMode(const std::vector<Byte>& p, bool* f1, bool* f2, bool* f3, unsigned int* m1, unsigned int* m2) {
    put(f1, U(p[0]), 0);
    put(f2, U(p[0]), 1);
    put(f3, U(p[0]), 2);
    put(m1, U(p[1]));
    put(m2, U(p[2]));
}

}  // namespace

Feature2121HiResWheel::Feature2121HiResWheel(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature2121HiResWheel::GetWheelCapability(unsigned int* value, bool* flag0, bool* flag1, bool* flag2,
                                               bool* flag3) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::Yes, 2, payload)) return false;
    put(value, U(payload[0]));
    bool* flags[] = {flag0, flag1, flag2, flag3};
    for (unsigned i = 0; i < 4; ++i) put(flags[i], U(payload[1]), i);
    return true;
}

bool Feature2121HiResWheel::GetWheelMode(bool* f1, bool* f2, bool* f3, unsigned int* m1, unsigned int* m2) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 1, {}, Cached::No, 3, payload)) return false;
    readMode(payload, f1, f2, f3, m1, m2);
    return true;
}

bool Feature2121HiResWheel::GetWheelMode(bool* f1, bool* f2, unsigned int* m1, unsigned int* m2) {
    return GetWheelMode(f1, f2, nullptr, m1, m2);
}

bool Feature2121HiResWheel::SetWheelMode(bool f1, bool f2, bool f3, unsigned int m1, unsigned int m2,
                                         bool* o1, bool* o2, bool* o3, unsigned int* o4, unsigned int* o5) {
    if (!set_configured()) return false;
    std::vector<Byte> payload;
    const unsigned flags = unsigned(f1) | unsigned(f2) << 1 | unsigned(f3) << 2;
    if (!reply::query(*this, 2, {B(flags), B(m1), B(m2)}, Cached::No, 3, payload)) return false;
    readMode(payload, o1, o2, o3, o4, o5);
    return true;
}

bool Feature2121HiResWheel::SetWheelMode(bool f1, bool f2, unsigned int m1, unsigned int m2, bool* o1,
                                         bool* o2, unsigned int* o4, unsigned int* o5) {
    return SetWheelMode(f1, f2, false, m1, m2, o1, o2, nullptr, o4, o5);
}

bool Feature2121HiResWheel::GetRatchetSwitchState(bool* state) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 3, {}, Cached::No, 1, payload)) return false;
    put(state, U(payload[0]), 0);
    return true;
}

void Feature2121HiResWheel::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function == 0) {
        if (payload.size() < 5) return;
        const bool flag = (U(payload[0]) & 0x10) != 0;
        const unsigned count = U(payload[0]) & 0x0F;
        const int v1 = static_cast<std::int16_t>(reply::be16(payload, 1));
        const int v2 = static_cast<std::int16_t>(reply::be16(payload, 3));
        Producer<Report>::produce([=](Report* s) { s->onWheelMovement(flag, count, v1, v2); },
                                  "Feature2121HiResWheel::Report::onWheelMovement");
    } else if (function == 1) {
        if (payload.empty()) return;
        const bool state = (U(payload[0]) & 1) != 0;
        Producer<RatchetSwitch>::produce([=](RatchetSwitch* s) { s->onRatchetSwitch(state); },
                                         "Feature2121HiResWheel::RatchetSwitch::onRatchetSwitch");
    }
}

void Feature2121HiResWheel::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                                 const std::vector<Byte>& payload) {
    // Another program set the wheel mode: its reply states the new mode.
    if (function != 2 || payload.size() < 3) return;
    bool f1, f2, f3;
    unsigned m1, m2;
    readMode(payload, &f1, &f2, &f3, &m1, &m2);
    Producer<SettingChange>::produce([=](SettingChange* s) { s->onSettingChange(swid, f1, f2, f3, m1, m2); },
                                     "Feature2121HiResWheel::SettingChange::onSettingChange");
}

DEVIO_FEATURE_UNIT(2121, Feature2121HiResWheel)

}  // namespace devio

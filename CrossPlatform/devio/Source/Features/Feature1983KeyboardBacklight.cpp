#include "Features/Feature1983KeyboardBacklight.h"

#include <cstdint>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
// Bits 0 to 3 of a flags byte, each to its output when given.
void bits4(unsigned flags, bool* b0, bool* b1, bool* b2, bool* b3) {
    bool* out[] = {b0, b1, b2, b3};
    for (unsigned i = 0; i < 4; ++i)
        if (out[i]) *out[i] = ((flags >> i) & 1) != 0;
}
}  // namespace

Feature1983KeyboardBacklight::Feature1983KeyboardBacklight(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1983KeyboardBacklight::GetBacklightCapabilities(bool* c0, bool* c1, bool* c2, bool* c3) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 1, payload)) return false;
    bits4(U(payload[0]), c0, c1, c2, c3);
    return true;
}

bool Feature1983KeyboardBacklight::GetBacklightConfig(short* value, bool* f0, bool* f1, bool* f2, bool* f3) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 1, {}, Cached::No, 3, payload)) return false;
    if (value) *value = static_cast<std::int16_t>(reply::be16(payload, 0));
    bits4(U(payload[2]), f0, f1, f2, f3);
    return true;
}

bool Feature1983KeyboardBacklight::SetBacklightConfig(short value, bool f0, bool f1, bool f2, bool f3) {
    std::vector<Byte> params;
    reply::putBe16(params, static_cast<unsigned short>(value));
    params.push_back(B(unsigned(f0) | unsigned(f1) << 1 | unsigned(f2) << 2 | unsigned(f3) << 3));
    std::vector<Byte> payload;
    return sendFeatureCommand(2, params, payload, Cached::No);
}

bool Feature1983KeyboardBacklight::GetBacklightInfo(Byte* a, Byte* b, BacklightStatus* status) {
    return reply::queryBytes(*this, 3, {}, Cached::No, a, b, status);
}

void Feature1983KeyboardBacklight::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < 3) return;
    const Byte a = payload[0], b = payload[1], status = payload[2];
    Producer<Report>::produce([=](Report* s) { s->onBacklightEventChange(a, b, status); },
                              "Feature1983KeyboardBacklight::Report::onBacklightEventChange");
}

DEVIO_FEATURE_UNIT(1983, Feature1983KeyboardBacklight)

}  // namespace devio

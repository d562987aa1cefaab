#include "Features/Feature1A013DSensor.h"

#include <cstdint>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
short sensor16(const std::vector<Byte>& p, std::size_t at) {
    return static_cast<std::int16_t>(reply::be16(p, at));
}
// One query byte 0x00, answered in payload byte 0.
bool byteQuery(Feature& f, int function, Byte* out) {
    std::vector<Byte> payload;
    if (!reply::query(f, function, {B(0)}, Cached::No, 1, payload)) return false;
    if (out) *out = payload[0];
    return true;
}
}  // namespace

Feature1A013DSensor::Feature1A013DSensor(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1A013DSensor::SetParameters(Byte p1, Byte p2, short p3, Byte p4, Byte p5, short p6, short p7,
                                        short p8) {
    std::vector<Byte> params{p1, p2};
    reply::putBe16(params, static_cast<unsigned short>(p3));
    params.push_back(p4);
    params.push_back(p5);
    for (short v : {p6, p7, p8}) reply::putBe16(params, static_cast<unsigned short>(v));
    std::vector<Byte> payload;
    return reply::query(*this, 0, params, Cached::No, 12, payload);
}

bool Feature1A013DSensor::GetParameters(Byte* o1, short* o2, Byte* o3, Byte* o4, short* o5, short* o6,
                                        short* o7) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 1, {B(0)}, Cached::No, 11, payload)) return false;
    if (o1) *o1 = payload[0];
    if (o2) *o2 = sensor16(payload, 1);
    if (o3) *o3 = payload[3];
    if (o4) *o4 = payload[4];
    if (o5) *o5 = sensor16(payload, 5);
    if (o6) *o6 = sensor16(payload, 7);
    if (o7) *o7 = sensor16(payload, 9);
    return true;
}

bool Feature1A013DSensor::GetNumOfModes(Byte* count) {
    return byteQuery(*this, 2, count);
}

bool Feature1A013DSensor::SetMode(Byte mode) {
    std::vector<Byte> payload;
    return sendFeatureCommand(3, {mode}, payload, Cached::No);
}

bool Feature1A013DSensor::Get3DSensorState(Byte* state) {
    return byteQuery(*this, 4, state);
}

void Feature1A013DSensor::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (payload.size() < 8) return;
    const short x = sensor16(payload, 0), y = sensor16(payload, 2), z = sensor16(payload, 4);
    if (function == 0) {
        Producer<RawXYZReport>::produce([=](RawXYZReport* s) { s->onRawXYZReport(x, y, z); },
                                        "Feature1A013DSensor::RawXYZReport::onRawXYZReport");
    } else if (function == 1) {
        Producer<Notif1Report>::produce([=](Notif1Report* s) { s->onNotif1(x, y, z); },
                                        "Feature1A013DSensor::Notif1Report::onNotif1");
    }
}

DEVIO_FEATURE_UNIT(1A01, Feature1A013DSensor)

}  // namespace devio

#include "Features/Feature6500Gestures.h"

#include <cstdlib>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"
#include "platform/core/Log.h"

namespace devio {

namespace {

// A signed 16-bit field of an entry's data; bytes the entry does not carry read as 0.
int s16(const std::vector<Byte>& data, std::size_t at) {
    return static_cast<std::int16_t>((byte_at(data, at) << 8) | byte_at(data, at + 1));
}

}  // namespace

Feature6500Gestures::Feature6500Gestures(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature6500Gestures::GetGestureCount(int* count) {
    if (!count) return false;
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::Yes, &value)) return false;
    *count = static_cast<int>(value);
    return true;
}

bool Feature6500Gestures::GetGestureIDInfo(int index, int* a, int* b, int* c) {
    if (!a || !b || !c) return false;
    std::vector<Byte> payload;
    if (!reply::query(*this, 1, {B(static_cast<unsigned>(index)), B(0)}, Cached::Yes, 5, payload))
        return false;
    *a = reply::sbe16(payload, 0);
    *b = reply::sbe16(payload, 2);
    *c = static_cast<int>(U(payload[4]));
    return true;
}

bool Feature6500Gestures::IsEnabled(short id, short* enabled) {
    const auto v = static_cast<unsigned short>(id);
    std::vector<Byte> payload;
    if (!reply::query(*this, 2, {B(v >> 8), B(v)}, Cached::No, 3, payload)) return false;
    if (enabled) *enabled = static_cast<short>(U(payload[2]));
    return true;
}

bool Feature6500Gestures::Enable(short id, int value) {
    const auto v = static_cast<unsigned short>(id);
    std::vector<Byte> payload;
    return sendFeatureCommand(3, {B(v >> 8), B(v), B(static_cast<unsigned>(value))}, payload, Cached::No);
}

bool Feature6500Gestures::GetGestureParam(int, int, int*) {
    return true;
}

bool Feature6500Gestures::GetGestureParam(int id, int param, std::vector<Byte>* value) {
    if (!value) return false;
    const auto i = static_cast<unsigned>(id), p = static_cast<unsigned>(param);
    std::vector<Byte> payload;
    if (!reply::query(*this, 4, {B(i >> 8), B(i), B(p >> 8), B(p)}, Cached::No, 1, payload)) return false;
    // The value starts at reply byte 4; only what fits in the caller's vector is copied.
    for (std::size_t at = 4, out = 0; at < payload.size() && out < value->size(); ++at, ++out)
        (*value)[out] = payload[at];
    return true;
}

bool Feature6500Gestures::SetGestureParam(int, int, int) {
    return true;
}

void Feature6500Gestures::handle(unsigned int id, unsigned int type, const std::vector<Byte>& data) {
    const auto gid = Report::GestureId(id);
    const auto et = Report::EventType(type);
    if (id == 0x7101) {
        Producer<Report>::produce([=](Report* s) { s->OnGestureTapEvent(gid, et); },
                                  "Feature6500Gestures::Report::OnGestureTapEvent");
        return;
    }
    const bool scroll = id == 0x7801 || id == 0x7802;
    const bool swipe = (id >= 0x7902 && id <= 0x7904) || id == 0x7A41;
    if (scroll || swipe) {
        int x = 0, y = 0, k = 0;
        if (type != 3) {
            x = s16(data, 0);
            y = s16(data, 2);
            k = static_cast<int>(byte_at(data, 4));
        }
        if (scroll) {
            Producer<Report>::produce([=](Report* s) { s->OnGestureScrollEvent(gid, et, x, y, k); },
                                      "Feature6500Gestures::Report::OnGestureScrollEvent");
            return;
        }
        if (type == 1) {
            if (std::abs(x) < std::abs(y)) {
                swipe_direction = y < 0 ? Report::Down : Report::Up;
                platform::log(platform::LogLevel::Debug,
                              y < 0 ? "=> starting a down swipe" : "=> starting an up swipe");
            } else {
                swipe_direction = x < 0 ? Report::Left : Report::Right;
                platform::log(platform::LogLevel::Debug,
                              x < 0 ? "=> starting a left swipe" : "=> starting a right swipe");
            }
        }
        const auto direction = Report::Direction(swipe_direction);
        Producer<Report>::produce([=](Report* s) { s->OnGestureSwipeEvent(gid, et, x, y, k, direction); },
                                  "Feature6500Gestures::Report::OnGestureSwipeEvent");
        return;
    }
    const bool zoom = id == 0x7B02;
    if (zoom || id == 0x7C02) {
        int& start = zoom ? zoom_start : rotate_start;
        int& value = zoom ? zoom_value : rotate_value;
        if (type == 1) start = value = s16(data, 0);
        if (type == 2) value += s16(data, 0);
        const int a = start, b = value;
        if (zoom)
            Producer<Report>::produce([=](Report* s) { s->OnGestureZoomEvent(gid, et, 0, 0, a, b); },
                                      "Feature6500Gestures::Report::OnGestureZoomEvent");
        else
            Producer<Report>::produce([=](Report* s) { s->OnGestureRotateEvent(gid, et, 0, 0, a, b); },
                                      "Feature6500Gestures::Report::OnGestureRotateEvent");
    }
}

void Feature6500Gestures::onFeatureReport(int, const std::vector<Byte>& payload) {
    if (payload.size() < 4) return;
    std::size_t p = 0;
    for (;;) {
        const unsigned int id = (byte_at(payload, p) << 8) | byte_at(payload, p + 1);
        const unsigned int header = byte_at(payload, p + 2);
        const std::size_t n = header & 0x0F;
        // An entry's data are bounded by the notification; bytes it does not carry read as 0.
        std::vector<Byte> data;
        for (std::size_t i = p + 3; i < p + 3 + n && i < payload.size(); ++i) data.push_back(payload[i]);
        handle(id, header >> 4, data);
        p += 3 + n;
        if (p > 15 || byte_at(payload, p) == 0) break;
        platform::log(platform::LogLevel::Debug, "additional uncompressed packet coming up!");
    }
}

DEVIO_FEATURE_UNIT(6500, Feature6500Gestures)

}  // namespace devio

#include "Features/Feature2201AdjustableDPI.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
constexpr unsigned kStepMarker = 0xE0;
}

Feature2201AdjustableDPI::Feature2201AdjustableDPI(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature2201AdjustableDPI::GetSensorCount(unsigned int& count) {
    return queryFirstByte(0, {}, Cached::Yes, &count);
}

bool Feature2201AdjustableDPI::GetSensorDPIList(std::vector<unsigned short>& list, unsigned int& step,
                                                unsigned int sensor) {
    list.clear();
    step = 0;
    std::vector<Byte> payload;
    if (!reply::query(*this, 1, {B(sensor)}, Cached::Yes, 5, payload)) return false;
    if (U(payload[0]) != (sensor & 0xFF)) {
        set_error(ERR_ECHO_MISMATCH);
        return false;
    }
    for (std::size_t at = 1; at < payload.size(); at += 2) {
        // An odd byte left at the end: the list did not end with its 0 entry.
        if (at + 1 == payload.size()) {
            set_error(ERR_ECHO_MISMATCH);
            return false;
        }
        const unsigned value = reply::be16(payload, at);
        if (value == 0) return true;
        if ((value >> 8) == kStepMarker) {
            step = value & 0xFF;
        } else {
            list.push_back(static_cast<unsigned short>(value));
        }
    }
    return true;
}

bool Feature2201AdjustableDPI::GetSensorDPI(unsigned short& dpi, unsigned int sensor) {
    dpi = 0;
    std::vector<Byte> payload;
    if (!reply::query(*this, 2, {B(sensor)}, Cached::No, 3, payload)) return false;
    dpi = static_cast<unsigned short>(reply::be16(payload, 1));
    return true;
}

bool Feature2201AdjustableDPI::GetDefaultDPI(unsigned short& dpi, unsigned int sensor) {
    dpi = 0;
    std::vector<Byte> payload;
    if (!sendFeatureCommand(2, {B(sensor)}, payload, Cached::Yes)) return false;
    dpi = static_cast<unsigned short>((byte_at(payload, 3) << 8) | byte_at(payload, 4));
    return true;
}

bool Feature2201AdjustableDPI::SetSensorDPI(unsigned short dpi, unsigned int sensor) {
    std::vector<Byte> params{B(sensor)};
    reply::putBe16(params, dpi);
    std::vector<Byte> payload;
    return sendFeatureCommand(3, params, payload, Cached::No);
}

bool Feature2201AdjustableDPI::SetSensorDPIwithClamping(unsigned short dpi, unsigned int sensor) {
    std::vector<unsigned short> list;
    unsigned int step = 0;
    if (!GetSensorDPIList(list, step, sensor)) return false;
    // A sensor that lists nothing gives no range: the device judges the value itself.
    if (!list.empty()) {
        if (dpi < list.front()) {
            dpi = list.front();
        } else if (dpi > list.back()) {
            dpi = list.back();
        }
    }
    return SetSensorDPI(dpi, sensor);
}

DEVIO_FEATURE_UNIT(2201, Feature2201AdjustableDPI)

}  // namespace devio

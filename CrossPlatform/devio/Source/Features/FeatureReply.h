#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "Feature.h"

namespace devio::reply {

// Sends a feature command and checks that its answer holds the bytes the caller reads: a shorter one
// fails with errcode 2.
inline bool query(Feature& feature, int function, const std::vector<Byte>& params, Cached cached,
                  std::size_t minBytes, std::vector<Byte>& payload) {
    if (!feature.sendFeatureCommand(function, params, payload, cached)) return false;
    if (payload.size() >= minBytes) return true;
    set_error(ERR_SHORT_REPLY);
    return false;
}

// A query whose answer is read byte by byte: payload byte i goes to the i-th output (as its number),
// null outputs are skipped; a payload shorter than the outputs fails with errcode 2.
template <class... Out>
bool queryBytes(Feature& feature, int function, const std::vector<Byte>& params, Cached cached,
                Out*... outs) {
    std::vector<Byte> payload;
    if (!query(feature, function, params, cached, sizeof...(Out), payload)) return false;
    std::size_t i = 0;
    auto put = [&](auto* out) {
        if (out) *out = static_cast<std::remove_pointer_t<decltype(out)>>(U(payload[i]));
        ++i;
    };
    (put(outs), ...);
    return true;
}

// A switch read from payload byte 0: on only when it is exactly 1.
inline bool querySwitch(Feature& feature, int function, bool& on) {
    unsigned int value = 0;
    if (!queryBytes(feature, function, {}, Cached::No, &value)) return false;
    on = value == 1;
    return true;
}

// A switch written as one byte, 1 or 0; the reply is not read.
inline bool sendSwitch(Feature& feature, int function, bool on) {
    std::vector<Byte> payload;
    return feature.sendFeatureCommand(function, {B(on ? 1 : 0)}, payload, Cached::No);
}

// A 16-bit big-endian field; the caller has checked the length.
inline unsigned be16(const std::vector<Byte>& payload, std::size_t at) {
    return (U(payload[at]) << 8) | U(payload[at + 1]);
}

// A 16-bit big-endian field read as a signed number; the caller has checked the length.
inline int sbe16(const std::vector<Byte>& payload, std::size_t at) {
    return static_cast<std::int16_t>(be16(payload, at));
}

// The two bytes of a 16-bit value, high byte first.
inline void putBe16(std::vector<Byte>& params, unsigned value) {
    params.push_back(B(value >> 8));
    params.push_back(B(value));
}

}  // namespace devio::reply

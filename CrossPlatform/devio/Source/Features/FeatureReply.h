#pragma once

#include <cstddef>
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

// A 16-bit big-endian field; the caller has checked the length.
inline unsigned be16(const std::vector<Byte>& payload, std::size_t at) {
    return (U(payload[at]) << 8) | U(payload[at + 1]);
}

// The two bytes of a 16-bit value, high byte first.
inline void putBe16(std::vector<Byte>& params, unsigned value) {
    params.push_back(B(value >> 8));
    params.push_back(B(value));
}

}  // namespace devio::reply

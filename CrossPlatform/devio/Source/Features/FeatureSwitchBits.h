#pragma once

#include <cstddef>

#include "Feature.h"
#include "Features/FeatureReply.h"

namespace devio::switch_bits {

// A record of N boolean switches packed into the N low bits of one byte, the first switch highest.
template <class Record, std::size_t N>
Byte pack(const Record& r, bool Record::*const (&items)[N]) {
    unsigned b = 0;
    for (std::size_t k = 0; k < N; ++k) b |= unsigned(r.*items[k]) << (N - 1 - k);
    return B(b);
}

template <class Record, std::size_t N>
Record unpack(Byte value, bool Record::*const (&items)[N]) {
    Record r;
    for (std::size_t k = 0; k < N; ++k) r.*items[k] = (U(value) >> (N - 1 - k)) & 1u;
    return r;
}

// Function 0 (parameter 0x00) answers four records; outputs stay as they were on a failure.
template <class Record, std::size_t N>
bool read_four(Feature& feature, bool Record::*const (&items)[N], Record& first, Record& second,
               Record& third, Record& fourth) {
    std::vector<Byte> payload;
    if (!reply::query(feature, 0, {B(0)}, Cached::No, 4, payload)) return false;
    first = unpack(payload[0], items);
    second = unpack(payload[1], items);
    third = unpack(payload[2], items);
    fourth = unpack(payload[3], items);
    return true;
}

// Function 1 takes one record; its answer must be a full one, though nothing in it is read.
template <class Record, std::size_t N>
bool write_one(Feature& feature, bool Record::*const (&items)[N], const Record& record) {
    std::vector<Byte> payload;
    return reply::query(feature, 1, {pack(record, items)}, Cached::No, 4, payload);
}

}  // namespace devio::switch_bits

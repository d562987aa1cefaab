#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reading serialised gesture events: field entries with a big-endian header (count, kind, field) and
// values, the HID records inside field 109 in little-endian order.
using Bytes = std::vector<std::uint8_t>;

// Offset of a field entry, or npos; `from` skips a prefix that is not made of field entries.
inline std::size_t findField(const Bytes& data, std::uint8_t kind, std::uint8_t field, std::size_t from = 4) {
    std::size_t i = from;
    while (i + 4 <= data.size()) {
        const std::size_t count = (std::size_t(data[i]) << 8) | data[i + 1];
        if (data[i + 2] == kind && data[i + 3] == field) return i;
        const std::size_t size = data[i + 2] == 0x10 ? count : data[i + 2] == 0x00 ? 8 * count : 4 * count;
        i += 4 + size;
    }
    return std::string::npos;
}

inline std::int32_t be32(const Bytes& d, std::size_t at) {
    return static_cast<std::int32_t>((std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) |
                                     (std::uint32_t(d[at + 2]) << 8) | d[at + 3]);
}
inline std::uint32_t le32(const Bytes& d, std::size_t at) {
    return d[at] | (std::uint32_t(d[at + 1]) << 8) | (std::uint32_t(d[at + 2]) << 16) |
           (std::uint32_t(d[at + 3]) << 24);
}
// An int32 field's value; -12345 when the event has no such field.
inline std::int32_t intField(const Bytes& d, std::uint8_t field) {
    auto at = findField(d, 0x40, field);
    return at == std::string::npos ? -12345 : be32(d, at + 4);
}

#pragma once

#include <cstdint>

namespace devio {

// The maker's USB receivers: product id, protocol byte and slot count handed to the receiver object.
struct ReceiverInfo {
    std::uint16_t pid;
    unsigned char protocol;
    unsigned char slots;
};

inline constexpr ReceiverInfo kReceiverTable[] = {
    {0xC510, 4, 6},  {0xC511, 4, 2},  {0xC512, 10, 2}, {0xC513, 12, 1}, {0xC514, 12, 7},
    {0xC515, 12, 1}, {0xC518, 13, 1}, {0xC51A, 13, 1}, {0xC520, 4, 1},  {0xC521, 4, 1},
};

inline const ReceiverInfo* find_receiver(unsigned int pid) {
    for (const auto& r : kReceiverTable)
        if (r.pid == pid) return &r;
    return nullptr;
}

// Any product id in the maker's receiver range.
inline bool is_receiver_range(unsigned int pid) {
    return pid >= 0xC500 && pid <= 0xC5FF;
}

}  // namespace devio

#pragma once

#include <string_view>
#include <utility>
#include <vector>

// The reporting writes (control id, flags), in the order sent, that set up a remote's keys for the
// default actions of its model ("Lumenor" or "Corvex"; none for another name).
using DiversionWrites = std::vector<std::pair<unsigned, int>>;

inline DiversionWrites defaultDiversionWrites(std::string_view model) {
    if (model == "Lumenor")
        return {{0xD8, 0x33}, {0xDA, 0x33}, {0xDC, 0x33}, {0xD9, 0x03}, {0xDB, 0x03}, {0xDF, 0x03}};
    if (model == "Corvex")
        return {{0xDA, 0x03}, {0xDC, 0x03}, {0xFB, 0x00}, {0xFC, 0x00}, {0xD9, 0x03}, {0xDB, 0x03}, {0xDF, 0x03}};
    return {};
}

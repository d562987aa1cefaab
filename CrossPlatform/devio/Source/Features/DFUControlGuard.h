#pragma once

#include <array>

#include "Basics.h"

namespace devio {

// The three constant bytes every enter-update-mode command carries (0x00C0, 0x00C1, 0x00C2), always in
// this order; the remote obeys only a command that holds them.
inline constexpr std::array<Byte, 3> kDFUControlGuard{B(0x56), B(0x4C), B(0x4D)};

// Appends the guard to a command's parameters.
inline void appendDFUControlGuard(std::vector<Byte>& params) {
    params.insert(params.end(), kDFUControlGuard.begin(), kDFUControlGuard.end());
}

}  // namespace devio

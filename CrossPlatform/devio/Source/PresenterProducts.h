#pragma once

#include <cstdint>

#include "ReceiverTable.h"

// The product values of the two presenter remotes and their receivers: each model's channel behind a
// receiver, its Bluetooth LE channel and its model id. The one list of them, below the application
// (which maps a product id to its model) and the simulator (which plays the remotes).
namespace devio::presenter {

// Model ids as the firmware information composes them: transport id << 16 | first model product id.
inline constexpr std::uint32_t kLumenorModelId = 0x4C2E1;
inline constexpr std::uint32_t kCorvexModelId = 0x4C2E3;
// Product ids of the remotes' own channels: behind a receiver (wireless) and over Bluetooth LE.
inline constexpr std::uint16_t kLumenorWirelessPid = 0x6A51;
inline constexpr std::uint16_t kLumenorBlePid = 0xB3A1;
inline constexpr std::uint16_t kCorvexWirelessPid = 0x6A53;
inline constexpr std::uint16_t kCorvexBlePid = 0xB3A3;
// The presenter receivers: the two one-slot receivers of the receiver table.
inline constexpr std::uint16_t kLumenorReceiverPid = kReceiverTable[8].pid;
inline constexpr std::uint16_t kCorvexReceiverPid = kReceiverTable[9].pid;
static_assert(kReceiverTable[8].slots == 1 && kReceiverTable[9].slots == 1,
              "a presenter receiver pairs one remote");

}  // namespace devio::presenter

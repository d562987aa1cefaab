#pragma once

#include <cstdint>

#include "ReceiverTable.h"

namespace sim::products {

// Receivers: the library's receiver table is the one list of receiver product ids with their protocol
// byte and slot count; the simulated receivers take theirs from it.
inline const devio::ReceiverInfo* receiver(std::uint32_t pid) {
    return devio::find_receiver(pid);
}
inline constexpr const devio::ReceiverInfo& kSixSlotReceiver = devio::kReceiverTable[0];
inline constexpr const devio::ReceiverInfo& kTwoSlotReceiver = devio::kReceiverTable[1];
inline constexpr const devio::ReceiverInfo& kOneSlotReceiver = devio::kReceiverTable[8];
static_assert(kSixSlotReceiver.slots == 6 && kTwoSlotReceiver.slots == 2 && kOneSlotReceiver.slots == 1,
              "the named receivers must follow the receiver table");

// The two presenter remotes and their receivers. Model ids are fixed; the product ids are chosen together
// with the application's device identification and filled in here then (0 until they are).
struct RemoteProduct {
    const char* name;
    std::uint32_t modelId;
    std::uint32_t wirelessPid;  // as it appears behind a receiver
    std::uint32_t blePid;       // over Bluetooth LE
    std::uint32_t receiverPid;  // its own receiver
};

inline constexpr RemoteProduct kLumenor{"Lumenor", 0x4C2E1, 0, 0, 0};
inline constexpr RemoteProduct kCorvex{"Corvex", 0x4C2E3, 0, 0, 0};

}  // namespace sim::products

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

// The presenter remotes' own values (product and model ids, names, firmware) are in RemoteProducts.h.

}  // namespace sim::products

// Distributed notifications arrive from any program of the user's session: arbitrary message
// bytes must decode to a notification or to nothing, and whatever decodes must encode again to
// the same notification.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ipc/BusCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto n = platform::decodeBusNotificationBytes(data, size, nullptr)) {
        auto bytes = platform::encodeBusNotificationBytes(*n);
        auto again = platform::decodeBusNotificationBytes(bytes.data(), bytes.size(), nullptr);
        if (!again || !(*again == *n)) std::abort();
    }
    return 0;
}

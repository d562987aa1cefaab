// The daemon's device notification as another program of the session may post it: any user info
// under its name is either refused or read, and what is read posts again as the same notification.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Devices/ZRDaemonNotification.h"

using platform::NotificationValue;

namespace {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    unsigned byte() { return at_ < size_ ? data_[at_++] : 0u; }
    std::uint64_t number() {
        std::uint64_t v = 0;
        for (unsigned n = byte() % 9; n > 0; --n) v = v << 8 | byte();
        return v;
    }
    std::string text() {
        std::string s;
        for (unsigned n = byte() % 24; n > 0 && !empty(); --n) s += static_cast<char>(byte());
        return s;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

NotificationValue value(Input& in, int depth) {
    const std::uint64_t n = in.number();
    switch (in.byte() % 8) {
        case 0: return NotificationValue(static_cast<std::uint32_t>(n));
        case 1: return NotificationValue(static_cast<std::int32_t>(n));
        case 2: return NotificationValue(n);
        case 3: return NotificationValue(static_cast<std::int64_t>(n));
        case 4: return NotificationValue((n & 1) != 0);
        case 5:
            if (depth < 3) {
                NotificationValue::Dictionary d;
                for (unsigned k = in.byte() % 4; k > 0 && !in.empty(); --k) d[in.text()] = value(in, depth + 1);
                return NotificationValue(std::move(d));
            }
            [[fallthrough]];
        default: return NotificationValue(in.text());
    }
}

const char* const kKeys[] = {kZRDaemonNotifKeyType, kZRDaemonNotifKeyProductId, kZRDaemonNotifKeyAddress,
                             kZRDaemonNotifKeyBusType, kZRDaemonNotifKeyData};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    platform::DistributedNotification n;
    n.name = (in.byte() & 0x0F) == 0 ? std::string("com.velmora.other") : std::string(kZRDaemonDeviceNotification);
    while (!in.empty()) {
        const unsigned k = in.byte();
        const std::string key = k % 6 < 5 ? kKeys[k % 6] : in.text();
        n.userInfo[key] = value(in, 0);
    }
    const auto parsed = ZRParseDaemonDeviceNotification(n);
    if (!parsed || parsed->data) return 0;
    platform::DistributedNotification again;
    again.name = kZRDaemonDeviceNotification;
    again.userInfo =
        ZRDaemonNotificationUserInfo(parsed->notificationType, parsed->productId, parsed->deviceAddress, parsed->busType);
    const auto reread = ZRParseDaemonDeviceNotification(again);
    if (!reread || !(*reread == *parsed)) std::abort();
    return 0;
}

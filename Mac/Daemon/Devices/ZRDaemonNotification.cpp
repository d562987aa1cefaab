#include "Devices/ZRDaemonNotification.h"

#include <limits>

using platform::NotificationValue;

platform::UserInfo ZRDaemonNotificationUserInfo(std::int32_t code, std::uint32_t productId,
                                                const std::string& address,
                                                std::optional<std::uint32_t> busType) {
    platform::UserInfo info{{kZRDaemonNotifKeyType, NotificationValue(code)},
                            {kZRDaemonNotifKeyProductId, NotificationValue(productId)},
                            {kZRDaemonNotifKeyAddress, NotificationValue(address)}};
    if (busType) info[kZRDaemonNotifKeyBusType] = NotificationValue(*busType);
    return info;
}

namespace {

// An integer of any width whose value lies in [lo, hi]; booleans and texts are not numbers here.
template <class T>
std::optional<T> integerIn(const platform::UserInfo& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end() || !it->second.isNumber()) return std::nullopt;
    const NotificationValue& v = it->second;
    const bool isUnsigned =
        v.type() == NotificationValue::Type::UInt32 || v.type() == NotificationValue::Type::UInt64;
    if (isUnsigned) {
        const std::uint64_t u = v.unsignedValue();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(u);
    }
    const std::int64_t s = v.integerValue();
    if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(s);
}

}  // namespace

std::optional<ZRDaemonDeviceNotification> ZRParseDaemonDeviceNotification(
    const platform::DistributedNotification& n) {
    if (n.name != kZRDaemonDeviceNotification) return std::nullopt;
    const auto& info = n.userInfo;
    ZRDaemonDeviceNotification out;
    auto type = integerIn<std::int32_t>(info, kZRDaemonNotifKeyType);
    auto pid = integerIn<std::uint32_t>(info, kZRDaemonNotifKeyProductId);
    if (!type || !pid) return std::nullopt;
    out.notificationType = *type;
    out.productId = *pid;
    auto address = info.find(kZRDaemonNotifKeyAddress);
    auto data = info.find(kZRDaemonNotifKeyData);
    if (address != info.end()) {
        if (!address->second.isText()) return std::nullopt;
        out.deviceAddress = address->second.text();
    } else if (data != info.end()) {
        out.data = data->second;
    } else {
        return std::nullopt;
    }
    if (info.count(kZRDaemonNotifKeyBusType)) {
        out.busType = integerIn<std::uint32_t>(info, kZRDaemonNotifKeyBusType);
        if (!out.busType) return std::nullopt;
    }
    const bool needsBus = *type == ZRDaemonNotifNewDeviceArrived || *type == ZRDaemonNotifConnStateChanged ||
                          *type == ZRDaemonNotifBatteryStateChanged;
    if (needsBus && !out.busType) return std::nullopt;
    return out;
}

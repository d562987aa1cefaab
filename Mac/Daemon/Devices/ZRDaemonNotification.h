#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ipc/DistributedNotification.h"

// The daemon's device notification, distributed to every process of the user.
inline constexpr const char* kZRDaemonDeviceNotification = "com.velmora.presenter.daemon.device_notification";
inline constexpr const char* kZRDaemonNotifKeyType = "notificationType";  // signed 32-bit
inline constexpr const char* kZRDaemonNotifKeyProductId = "productId";    // unsigned 32-bit
inline constexpr const char* kZRDaemonNotifKeyAddress = "deviceAddress";  // text
inline constexpr const char* kZRDaemonNotifKeyBusType = "busType";        // unsigned 32-bit; codes 1, 3, 4
inline constexpr const char* kZRDaemonNotifKeyData = "data";              // in place of the address

// The onboarding program's result, passed on by the daemon API to the application delegate.
inline constexpr const char* kAZOnboardingDoneNotification = "com.velmora.presenter.daemon.onboarding_done";

// Notification codes (6 is unused; 17 and 18 each name two events).
enum ZRDaemonNotificationType : std::int32_t {
    ZRDaemonNotifUnknown = 0,
    ZRDaemonNotifNewDeviceArrived = 1,
    ZRDaemonNotifDeviceRemoved = 2,
    ZRDaemonNotifConnStateChanged = 3,
    ZRDaemonNotifBatteryStateChanged = 4,
    ZRDaemonNotifStop = 5,
    ZRDaemonPresenterNextKeyDown = 7,
    ZRDaemonPresenterNextKeyUp = 8,
    ZRDaemonPresenterNextKeyLongPressDown = 9,
    ZRDaemonPresenterNextKeyLongPressUp = 10,
    ZRDaemonPresenterBackKeyDown = 11,
    ZRDaemonPresenterBackKeyUp = 12,
    ZRDaemonPresenterBackKeyLongPressDown = 13,
    ZRDaemonPresenterBackKeyLongPressUp = 14,
    ZRDaemonPresenterPointKeyDown = 15,
    ZRDaemonPresenterPointKeyUp = 16,
    ZRDaemonPresenterLeftClickDown = 17,
    ZRDaemonNotifBLEDeviceDiscovered = 17,
    ZRDaemonPresenterPLeftClickUp = 18,
    ZRDaemonNotifBLEDevicePaired = 18,
    ZRDaemonNotifBLEDeviceFailedToPair = 19,
    ZRDaemonNotifUnpairedRcvrArrived = 20,
    ZRDaemonNotifUnpairedRcvrRemoved = 21,
    ZRDaemonNotifPairedRcvrArrived = 22,
    ZRDaemonPresenterLaserKeyDown = 23,
    ZRDaemonPresenterLaserKeyUp = 24,
    ZRDaemonPresenterLaserKeyLongPressDown = 25,
    ZRDaemonPresenterLaserKeyLongPressUp = 26,
};

// A device notification as an observer reads it.
struct ZRDaemonDeviceNotification {
    std::int32_t notificationType = 0;
    std::uint32_t productId = 0;
    std::string deviceAddress;  // empty in the data variant
    std::optional<std::uint32_t> busType;
    std::optional<platform::NotificationValue> data;
    bool operator==(const ZRDaemonDeviceNotification&) const = default;
};

// The user info of a post: type, product id and address, plus the bus type when given.
platform::UserInfo ZRDaemonNotificationUserInfo(std::int32_t code, std::uint32_t productId,
                                                const std::string& address,
                                                std::optional<std::uint32_t> busType = std::nullopt);

// Reads a received notification; empty (to be ignored) when it is another notification or a key is
// missing or of the wrong type: a signed 32-bit type, an unsigned 32-bit product id, a text address
// (or "data"), and an unsigned 32-bit bus type, which codes 1, 3 and 4 must carry.
std::optional<ZRDaemonDeviceNotification> ZRParseDaemonDeviceNotification(
    const platform::DistributedNotification& notification);

#pragma once

// System power notifications (sleep and wake), shaped like the system's power-management calls,
// with hooks that let tests put the virtual system to sleep and wake it.

#include <cstdint>

#include "platform/hid/HID.h"

namespace platform::hid {

inline constexpr natural_t kIOMessageCanSystemSleep = 0xE0000270;
inline constexpr natural_t kIOMessageSystemWillSleep = 0xE0000280;
inline constexpr natural_t kIOMessageSystemHasPoweredOn = 0xE0000300;

class NotificationPort;
using IONotificationPortRef = NotificationPort*;
using IOServiceInterestCallback = void (*)(void* refcon, io_service_t service, natural_t messageType,
                                           void* messageArgument);

// Registers for power messages; answers the root port (0 on failure) and fills the notification
// port and the notifier. The callback runs on the loop the port's source is added to.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier);
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef port);
IOReturn IODeregisterForSystemPower(io_object_t* notifier);
kern_return_t IOServiceClose(io_connect_t connect);
void IONotificationPortDestroy(IONotificationPortRef port);
// Acknowledges a will-sleep or can-sleep message (the message argument is its id).
IOReturn IOAllowPowerChange(io_connect_t kernelPort, long notificationID);

namespace power {
// Sends "will sleep" to every registration and answers the notification id.
long injectSleep();
// Sends "can sleep"; answers the notification id.
long injectCanSleep();
// Sends "has powered on".
void injectWake();
// Whether the notification was acknowledged with IOAllowPowerChange.
bool acknowledged(long notificationID);
// Registrations still live.
int registrationCount();
// Makes the next registrations fail (no root port).
void failRegistration(bool fail);
void resetForTesting();
}  // namespace power

}  // namespace platform::hid

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ipc/DistributedNotification.h"

struct DBusMessage;

namespace platform {

// The bus form of a distributed notification: a signal on kBusPath / kBusInterface / kBusMember
// with the arguments (name, has object, object, deliver immediately, user info as a{sv}).
// Numbers keep their width: u, i, t, x; booleans b; texts s; dictionaries a{sv}.
inline constexpr const char* kBusPath = "/com/velmora/DistributedNotificationCenter";
inline constexpr const char* kBusInterface = "com.velmora.DistributedNotificationCenter";
inline constexpr const char* kBusMember = "Notification";
inline constexpr const char* kBusSignature = "sbsba{sv}";

// A new signal message (the caller unrefs it), or null with a reason when the notification is
// invalid or too large.
DBusMessage* encodeBusNotification(const DistributedNotification& n, std::string* why);
// The notification a bus signal carries, or empty with a reason when it is not one of ours, is
// malformed or exceeds the limits.
std::optional<DistributedNotification> decodeBusNotification(DBusMessage* message, std::string* why);

// The same for a whole message in the bus's wire format (fuzzing and tests).
std::optional<DistributedNotification> decodeBusNotificationBytes(const std::uint8_t* data, std::size_t size,
                                                                  std::string* why);
std::vector<std::uint8_t> encodeBusNotificationBytes(const DistributedNotification& n);

}  // namespace platform

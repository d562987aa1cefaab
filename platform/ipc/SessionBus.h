#pragma once

#include <optional>
#include <string>

struct DBusConnection;

namespace platform {

// The session bus named by $DBUS_SESSION_BUS_ADDRESS, or the socket $XDG_RUNTIME_DIR/bus.
std::optional<std::string> sessionBusAddress();

// A private, registered connection to the bus at `address` (the environment's when empty), made
// only when the address is a local socket and the bus daemon behind it runs as this user: such a
// bus admits only its owner's connections, so every peer on it is this user. Null with a reason
// otherwise. `socket` receives the connection's descriptor. The caller closes and unrefs it.
DBusConnection* openUserBusConnection(const std::optional<std::string>& address, int* socket,
                                      std::string* why);

// The user that a session bus daemon must run as (tests pretend to be someone else).
void setExpectedBusOwner(std::optional<unsigned> uid);

}  // namespace platform

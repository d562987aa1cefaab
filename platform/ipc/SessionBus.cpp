#include "platform/ipc/SessionBus.h"

#include <dbus/dbus.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::mutex g_ownerMutex;
std::optional<unsigned> g_expectedOwner;

unsigned expectedBusOwner() {
    std::lock_guard<std::mutex> lock(g_ownerMutex);
    return g_expectedOwner ? *g_expectedOwner : static_cast<unsigned>(::getuid());
}

// Only local sockets: their peer's user can be checked, and no address may make us start a
// program (the bus library would run one for some transports).
bool isLocalSocketAddress(const std::string& address) {
    std::size_t start = 0;
    while (start <= address.size()) {
        std::size_t end = address.find(';', start);
        if (end == std::string::npos) end = address.size();
        if (end > start && address.compare(start, 5, "unix:") != 0) return false;
        start = end + 1;
    }
    return !address.empty();
}

std::string takeError(DBusError& error) {
    std::string text = error.message ? error.message : "unknown error";
    dbus_error_free(&error);
    return text;
}

}  // namespace

std::optional<std::string> sessionBusAddress() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return std::string(a);
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
        const std::string path = std::string(dir) + "/bus";
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            char* escaped = dbus_address_escape_value(path.c_str());
            std::string address = std::string("unix:path=") + (escaped ? escaped : "");
            dbus_free(escaped);
            return address;
        }
    }
    return std::nullopt;
}

void setExpectedBusOwner(std::optional<unsigned> uid) {
    std::lock_guard<std::mutex> lock(g_ownerMutex);
    g_expectedOwner = uid;
}

DBusConnection* openUserBusConnection(const std::optional<std::string>& requested, int* socket,
                                      std::string* why) {
    const auto address = requested && !requested->empty() ? requested : sessionBusAddress();
    if (!address) {
        *why = "no session bus address in the environment";
        return nullptr;
    }
    dbus_threads_init_default();
    if (!isLocalSocketAddress(*address)) {
        *why = "bus address \"" + *address + "\" is not a local socket";
        return nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* conn = dbus_connection_open_private(address->c_str(), &error);
    if (!conn) {
        *why = takeError(error);
        return nullptr;
    }
    auto fail = [&](std::string reason) -> DBusConnection* {
        *why = std::move(reason);
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        return nullptr;
    };
    dbus_connection_set_exit_on_disconnect(conn, FALSE);
    // The bus admits only its owner's connections, so a bus daemon of this user means every
    // peer is this user. Check it before saying anything on the bus.
    int fd = -1;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (!dbus_connection_get_socket(conn, &fd) || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return fail("cannot identify the owner of the bus at \"" + *address + "\"");
    if (cred.uid != expectedBusOwner())
        return fail("the bus at \"" + *address + "\" belongs to user " + std::to_string(cred.uid) +
                    ", not to this user");
    if (!dbus_bus_register(conn, &error)) return fail(takeError(error));
    *socket = fd;
    return conn;
}

}  // namespace platform

#pragma once

#include <dbus/dbus.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ipc/BusCodec.h"

// Notification signals built argument by argument, as a foreign or faulty poster could send them.

// A connection of its own to the session bus, as any program of the user could open; null when the
// bus cannot be reached. Closed when it goes.
class RawBusConnection {
  public:
    RawBusConnection() {
        DBusError error;
        dbus_error_init(&error);
        if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            conn_ = dbus_connection_open_private(address, &error);
        if (conn_ && !dbus_bus_register(conn_, &error)) close();
        dbus_error_free(&error);
    }
    ~RawBusConnection() { close(); }
    RawBusConnection(const RawBusConnection&) = delete;
    RawBusConnection& operator=(const RawBusConnection&) = delete;
    DBusConnection* get() const { return conn_; }

  private:
    void close() {
        if (!conn_) return;
        dbus_connection_close(conn_);
        dbus_connection_unref(conn_);
        conn_ = nullptr;
    }
    DBusConnection* conn_ = nullptr;
};

// A signal of our kind with the arguments `fill` appends.
inline DBusMessage* handBuilt(const std::function<void(DBusMessageIter*)>& fill) {
    DBusMessage* m =
        dbus_message_new_signal(platform::kBusPath, platform::kBusInterface, platform::kBusMember);
    DBusMessageIter it;
    dbus_message_iter_init_append(m, &it);
    fill(&it);
    return m;
}

// Name, no object, not immediate.
inline void appendHeader(DBusMessageIter* it, const char* name) {
    dbus_bool_t no = 0;
    const char* empty = "";
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &name);
    dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &no);
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &empty);
    dbus_message_iter_append_basic(it, DBUS_TYPE_BOOLEAN, &no);
}

struct RawEntry {
    std::string key;
    const char* signature;                        // of the variant's content
    std::function<void(DBusMessageIter*)> value;  // appends the content
};

inline RawEntry rawText(std::string key, std::string text) {
    return {std::move(key), "s", [text = std::move(text)](DBusMessageIter* v) {
                const char* p = text.c_str();
                dbus_message_iter_append_basic(v, DBUS_TYPE_STRING, &p);
            }};
}

// The user info as an a{sv} of the given entries, in order (duplicates kept).
inline void appendUserInfo(DBusMessageIter* it, const std::vector<RawEntry>& entries) {
    DBusMessageIter array;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &array);
    for (const auto& e : entries) {
        DBusMessageIter entry, var;
        const char* key = e.key.c_str();
        dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, e.signature, &var);
        e.value(&var);
        dbus_message_iter_close_container(&entry, &var);
        dbus_message_iter_close_container(&array, &entry);
    }
    dbus_message_iter_close_container(it, &array);
}

inline DBusMessage* rawNotification(const char* name, const std::vector<RawEntry>& entries) {
    return handBuilt([&](DBusMessageIter* it) {
        appendHeader(it, name);
        appendUserInfo(it, entries);
    });
}

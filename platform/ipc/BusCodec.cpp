#include "platform/ipc/BusCodec.h"

#include <dbus/dbus.h>

#include <cstring>
#include <memory>

namespace platform {

namespace {

constexpr const char* kDictSignature = "a{sv}";

struct MessageUnref {
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

bool appendText(DBusMessageIter* it, const std::string& s) {
    const char* p = s.c_str();
    return dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

template <typename T>
bool appendVariant(DBusMessageIter* it, int type, const char* signature, T value) {
    DBusMessageIter var;
    if (!dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, signature, &var)) return false;
    if (!dbus_message_iter_append_basic(&var, type, &value)) {
        dbus_message_iter_abandon_container(it, &var);
        return false;
    }
    return dbus_message_iter_close_container(it, &var);
}

bool appendDictionary(DBusMessageIter* it, const UserInfo& d);

bool appendValue(DBusMessageIter* it, const NotificationValue& v) {
    using T = NotificationValue::Type;
    switch (v.type()) {
        case T::UInt32:
            return appendVariant<dbus_uint32_t>(it, DBUS_TYPE_UINT32, "u",
                                                static_cast<dbus_uint32_t>(v.unsignedValue()));
        case T::Int32:
            return appendVariant<dbus_int32_t>(it, DBUS_TYPE_INT32, "i",
                                               static_cast<dbus_int32_t>(v.integerValue()));
        case T::UInt64:
            return appendVariant<dbus_uint64_t>(it, DBUS_TYPE_UINT64, "t", v.unsignedValue());
        case T::Int64:
            return appendVariant<dbus_int64_t>(it, DBUS_TYPE_INT64, "x", v.integerValue());
        case T::Bool:
            return appendVariant<dbus_bool_t>(it, DBUS_TYPE_BOOLEAN, "b", v.boolValue() ? 1 : 0);
        case T::Text:
            return appendVariant<const char*>(it, DBUS_TYPE_STRING, "s", v.text().c_str());
        case T::Dictionary: {
            DBusMessageIter var;
            if (!dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, kDictSignature, &var)) return false;
            if (!appendDictionary(&var, v.dictionary())) {
                dbus_message_iter_abandon_container(it, &var);
                return false;
            }
            return dbus_message_iter_close_container(it, &var);
        }
    }
    return false;
}

bool appendEntry(DBusMessageIter* array, const std::string& key, const NotificationValue& value) {
    DBusMessageIter entry;
    if (!dbus_message_iter_open_container(array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry)) return false;
    if (!appendText(&entry, key) || !appendValue(&entry, value)) {
        dbus_message_iter_abandon_container(array, &entry);
        return false;
    }
    return dbus_message_iter_close_container(array, &entry);
}

bool appendDictionary(DBusMessageIter* it, const UserInfo& d) {
    DBusMessageIter array;
    if (!dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &array)) return false;
    for (const auto& [key, value] : d) {
        if (!appendEntry(&array, key, value)) {
            dbus_message_iter_abandon_container(it, &array);
            return false;
        }
    }
    return dbus_message_iter_close_container(it, &array);
}

template <typename Wire, typename Stored>
NotificationValue readBasic(DBusMessageIter* it) {
    Wire v{};
    dbus_message_iter_get_basic(it, &v);
    return NotificationValue(static_cast<Stored>(v));
}

// Reads an a{sv} the iterator points at. Duplicate keys and unsupported value types make the
// whole notification malformed rather than silently losing a value.
bool readDictionary(DBusMessageIter* it, int depth, UserInfo& out, std::size_t& size, std::string* why) {
    if (depth > kMaxUserInfoDepth) {
        *why = "user info nested deeper than " + std::to_string(kMaxUserInfoDepth);
        return false;
    }
    DBusMessageIter array;
    dbus_message_iter_recurse(it, &array);
    for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&array)) {
        DBusMessageIter entry, var;
        dbus_message_iter_recurse(&array, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &var);
        NotificationValue value;
        switch (dbus_message_iter_get_arg_type(&var)) {
            case DBUS_TYPE_UINT32:
                value = readBasic<dbus_uint32_t, std::uint32_t>(&var);
                break;
            case DBUS_TYPE_INT32:
                value = readBasic<dbus_int32_t, std::int32_t>(&var);
                break;
            case DBUS_TYPE_UINT64:
                value = readBasic<dbus_uint64_t, std::uint64_t>(&var);
                break;
            case DBUS_TYPE_INT64:
                value = readBasic<dbus_int64_t, std::int64_t>(&var);
                break;
            case DBUS_TYPE_BOOLEAN:
                value = readBasic<dbus_bool_t, bool>(&var);
                break;
            case DBUS_TYPE_STRING:
                value = readBasic<const char*, std::string>(&var);
                break;
            case DBUS_TYPE_ARRAY: {
                char* sig = dbus_message_iter_get_signature(&var);
                const bool isDict = sig && std::strcmp(sig, kDictSignature) == 0;
                dbus_free(sig);
                if (!isDict) {
                    *why = std::string("user info \"") + key + "\" holds an unsupported array";
                    return false;
                }
                UserInfo nested;
                if (!readDictionary(&var, depth + 1, nested, size, why)) return false;
                value = NotificationValue(std::move(nested));
                break;
            }
            default:
                *why = std::string("user info \"") + key + "\" holds an unsupported type '" +
                       static_cast<char>(dbus_message_iter_get_arg_type(&var)) + "'";
                return false;
        }
        // Stop early on a huge message instead of building all of it first.
        size += userInfoEntrySize(key, value);
        if (size > kMaxNotificationBytes) {
            *why = "notification larger than " + std::to_string(kMaxNotificationBytes) + " bytes";
            return false;
        }
        if (!out.emplace(key, std::move(value)).second) {
            *why = std::string("user info key \"") + key + "\" appears twice";
            return false;
        }
    }
    return true;
}

}  // namespace

DBusMessage* encodeBusNotification(const DistributedNotification& n, std::string* why) {
    std::string reason;
    if (!validateNotification(n, &reason)) {
        if (why) *why = reason;
        return nullptr;
    }
    MessagePtr msg(dbus_message_new_signal(kBusPath, kBusInterface, kBusMember));
    if (!msg) {
        if (why) *why = "out of memory";
        return nullptr;
    }
    DBusMessageIter it;
    dbus_message_iter_init_append(msg.get(), &it);
    const std::string noObject;
    dbus_bool_t hasObject = n.object ? 1 : 0;
    dbus_bool_t immediate = n.deliverImmediately ? 1 : 0;
    if (!appendText(&it, n.name) || !dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &hasObject) ||
        !appendText(&it, n.object ? *n.object : noObject) ||
        !dbus_message_iter_append_basic(&it, DBUS_TYPE_BOOLEAN, &immediate) ||
        !appendDictionary(&it, n.userInfo)) {
        if (why) *why = "out of memory";
        return nullptr;
    }
    return msg.release();
}

std::optional<DistributedNotification> decodeBusNotification(DBusMessage* message, std::string* why) {
    std::string scratch;
    std::string& reason = why ? *why : scratch;
    if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL ||
        !dbus_message_is_signal(message, kBusInterface, kBusMember) ||
        !dbus_message_has_path(message, kBusPath)) {
        reason = "not a distributed notification";
        return std::nullopt;
    }
    if (!dbus_message_has_signature(message, kBusSignature)) {
        const char* sig = dbus_message_get_signature(message);
        reason = std::string("malformed notification: arguments \"") + (sig ? sig : "") + "\"";
        return std::nullopt;
    }
    DistributedNotification n;
    DBusMessageIter it;
    dbus_message_iter_init(message, &it);
    const char* text = nullptr;
    dbus_bool_t flag = 0;
    dbus_message_iter_get_basic(&it, &text);
    n.name = text ? text : "";
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &flag);
    const bool hasObject = flag != 0;
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &text);
    if (hasObject) n.object = std::string(text ? text : "");
    dbus_message_iter_next(&it);
    dbus_message_iter_get_basic(&it, &flag);
    n.deliverImmediately = flag != 0;
    dbus_message_iter_next(&it);
    std::size_t size = 0;
    if (!readDictionary(&it, 1, n.userInfo, size, &reason) || !validateNotification(n, &reason)) {
        reason = "notification \"" + n.name.substr(0, 200) + "\" refused: " + reason;
        return std::nullopt;
    }
    return n;
}

std::optional<DistributedNotification> decodeBusNotificationBytes(const std::uint8_t* data, std::size_t size,
                                                                  std::string* why) {
    // The bus never carries messages this large; checking first keeps the length an int.
    if (size > 128u * 1024 * 1024) {
        if (why) *why = "message too large";
        return std::nullopt;
    }
    DBusError error;
    dbus_error_init(&error);
    MessagePtr msg(
        dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), &error));
    if (!msg) {
        if (why) *why = std::string("malformed message: ") + (error.message ? error.message : "unknown");
        dbus_error_free(&error);
        return std::nullopt;
    }
    return decodeBusNotification(msg.get(), why);
}

std::vector<std::uint8_t> encodeBusNotificationBytes(const DistributedNotification& n) {
    MessagePtr msg(encodeBusNotification(n, nullptr));
    if (!msg) return {};
    // Marshalling wants a serial, as a sent message would have.
    dbus_message_set_serial(msg.get(), 1);
    char* bytes = nullptr;
    int length = 0;
    if (!dbus_message_marshal(msg.get(), &bytes, &length)) return {};
    std::vector<std::uint8_t> out(bytes, bytes + length);
    dbus_free(bytes);
    return out;
}

}  // namespace platform

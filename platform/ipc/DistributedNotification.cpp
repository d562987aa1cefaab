#include "platform/ipc/DistributedNotification.h"

#include <dbus/dbus.h>

#include "platform/core/Value.h"

namespace platform {

namespace {
const std::string kEmptyText;
const NotificationValue::Dictionary kEmptyDictionary;

// What libdbus accepts as a string argument; anything else would make it abort.
bool isBusText(const std::string& s) {
    return s.find('\0') == std::string::npos && dbus_validate_utf8(s.c_str(), nullptr);
}

// Adds the encoded size of a dictionary to `size`.
bool checkDictionary(const UserInfo& d, int depth, std::size_t& size, std::string* why) {
    if (depth > kMaxUserInfoDepth) {
        if (why) *why = "user info nested deeper than " + std::to_string(kMaxUserInfoDepth);
        return false;
    }
    for (const auto& [key, value] : d) {
        if (!isBusText(key)) {
            if (why) *why = "user info key is not valid UTF-8 text";
            return false;
        }
        if (value.isText() && !isBusText(value.text())) {
            if (why) *why = "user info text of \"" + key + "\" is not valid UTF-8 text";
            return false;
        }
        size += userInfoEntrySize(key, value);
        if (value.isDictionary() && !checkDictionary(value.dictionary(), depth + 1, size, why)) return false;
        if (size > kMaxNotificationBytes) {
            if (why) *why = "notification larger than " + std::to_string(kMaxNotificationBytes) + " bytes";
            return false;
        }
    }
    return true;
}
}  // namespace

std::size_t userInfoEntrySize(const std::string& key, const NotificationValue& value) {
    std::size_t size = 16 + key.size() + 5;
    if (value.isText()) return size + value.text().size() + 5;
    return value.isDictionary() ? size : size + 8;
}

std::int64_t NotificationValue::integerValue() const {
    return std::visit(
        [](const auto& v) -> std::int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_integral_v<T>) return static_cast<std::int64_t>(v);
            return 0;
        },
        v_);
}

std::uint64_t NotificationValue::unsignedValue() const {
    return static_cast<std::uint64_t>(integerValue());
}

bool NotificationValue::boolValue() const {
    return integerValue() != 0;
}

const std::string& NotificationValue::text() const {
    auto* s = std::get_if<std::string>(&v_);
    return s ? *s : kEmptyText;
}

const NotificationValue::Dictionary& NotificationValue::dictionary() const {
    auto* d = std::get_if<Dictionary>(&v_);
    return d ? *d : kEmptyDictionary;
}

const NotificationValue* NotificationValue::find(const std::string& key) const {
    auto* d = std::get_if<Dictionary>(&v_);
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

Value NotificationValue::toValue() const {
    switch (type()) {
        case Type::Bool:
            return Value(boolValue());
        case Type::Text:
            return Value(text());
        case Type::Dictionary: {
            Value::Dictionary out;
            for (const auto& [k, v] : dictionary()) out.emplace(k, v.toValue());
            return Value(std::move(out));
        }
        default:
            return Value(static_cast<long long>(integerValue()));
    }
}

std::optional<NotificationValue> NotificationValue::fromValue(const Value& value) {
    switch (value.type()) {
        case Value::Type::Bool:
            return std::optional<NotificationValue>(std::in_place, value.boolValue());
        case Value::Type::Integer:
            return std::optional<NotificationValue>(std::in_place, value.integer());
        case Value::Type::String:
            return std::optional<NotificationValue>(std::in_place, value.string());
        case Value::Type::Dictionary: {
            Dictionary out;
            for (const auto& [k, v] : value.dictionary()) {
                auto converted = fromValue(v);
                if (!converted) return std::nullopt;
                out.emplace(k, std::move(*converted));
            }
            return std::optional<NotificationValue>(std::in_place, std::move(out));
        }
        default:
            return std::nullopt;
    }
}

bool validateNotification(const DistributedNotification& n, std::string* why) {
    if (n.name.empty()) {
        if (why) *why = "notification without a name";
        return false;
    }
    for (const std::string* s : {&n.name, n.object ? &*n.object : nullptr}) {
        if (!s) continue;
        if (s->size() > kMaxNotificationTextBytes) {
            if (why)
                *why = "notification name or object longer than " +
                       std::to_string(kMaxNotificationTextBytes) + " bytes";
            return false;
        }
        if (!isBusText(*s)) {
            if (why) *why = "notification name or object is not valid UTF-8 text";
            return false;
        }
    }
    std::size_t size = n.name.size() + (n.object ? n.object->size() : 0) + 64;
    return checkDictionary(n.userInfo, 1, size, why);
}

}  // namespace platform

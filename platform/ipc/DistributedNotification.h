#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace platform {

class Value;

// One value of a distributed notification's user info. The width and signedness of numbers
// survive the trip between processes: a reader that checks for an unsigned 32-bit number gets one.
class NotificationValue {
  public:
    enum class Type { UInt32, Int32, UInt64, Int64, Bool, Text, Dictionary };
    using Dictionary = std::map<std::string, NotificationValue>;

    NotificationValue() : v_(std::int32_t{0}) {}
    NotificationValue(std::uint32_t v) : v_(v) {}
    NotificationValue(std::int32_t v) : v_(v) {}
    NotificationValue(std::uint64_t v) : v_(v) {}
    NotificationValue(std::int64_t v) : v_(v) {}
    NotificationValue(bool v) : v_(v) {}
    NotificationValue(std::string v) : v_(std::move(v)) {}
    NotificationValue(const char* v) : v_(std::string(v ? v : "")) {}
    NotificationValue(Dictionary v) : v_(std::move(v)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNumber() const { return type() <= Type::Int64; }
    bool isBool() const { return type() == Type::Bool; }
    bool isText() const { return type() == Type::Text; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Any number (or a boolean as 0/1) as a signed integer; other kinds answer 0. A 64-bit
    // unsigned value above the signed range wraps, as a cast would.
    std::int64_t integerValue() const;
    // A number as unsigned (negative values wrap); other kinds answer 0.
    std::uint64_t unsignedValue() const;
    // A boolean, or whether a number is non-zero; other kinds answer false.
    bool boolValue() const;
    // Text, or an empty text for other kinds.
    const std::string& text() const;
    // Members, or an empty dictionary for other kinds.
    const Dictionary& dictionary() const;
    // Member or nullptr (also when this is no dictionary).
    const NotificationValue* find(const std::string& key) const;

    // The property-list form (numbers become integers). An unsigned 64-bit value above the
    // signed range wraps.
    Value toValue() const;
    // Booleans, integers (as 64-bit), strings and dictionaries of them convert; reals, data,
    // dates, arrays and null do not (empty result).
    static std::optional<NotificationValue> fromValue(const Value& value);

    bool operator==(const NotificationValue& other) const { return v_ == other.v_; }

  private:
    std::variant<std::uint32_t, std::int32_t, std::uint64_t, std::int64_t, bool, std::string, Dictionary> v_;
};

using UserInfo = NotificationValue::Dictionary;

// A notification between the processes of the user's session.
struct DistributedNotification {
    std::string name;
    std::optional<std::string> object;  // empty: posted without an object
    UserInfo userInfo;
    // Posted for delivery also to observers whose application is suspended.
    bool deliverImmediately = false;
    bool operator==(const DistributedNotification&) const = default;
};

// Limits on what travels over the bus; larger or deeper notifications are refused when posted
// and dropped when received.
inline constexpr std::size_t kMaxNotificationTextBytes = 1024;   // name and object
inline constexpr std::size_t kMaxNotificationBytes = 64 * 1024;  // everything, as encoded
inline constexpr int kMaxUserInfoDepth = 8;                      // nested dictionaries

// Encoded size of one user-info entry, not counting the members of a nested dictionary: key and
// text with their length word and terminator, numbers as eight bytes, signature and alignment.
std::size_t userInfoEntrySize(const std::string& key, const NotificationValue& value);

// Checks text encoding (UTF-8 without NUL bytes), sizes and nesting. False with a reason.
bool validateNotification(const DistributedNotification& n, std::string* why);

}  // namespace platform

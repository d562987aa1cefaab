#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// A property-list value: what the system's property lists, preferences and HID properties hold.
class Value {
  public:
    enum class Type { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };

    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;
    // Seconds since 2001-01-01 00:00:00 UTC, the property-list epoch.
    struct Date {
        double seconds = 0;
        bool operator==(const Date&) const = default;
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isString() const { return type() == Type::String; }
    bool isData() const { return type() == Type::Data; }
    bool isDate() const { return type() == Type::Date; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }

    // Typed reads; a value of another type answers the default.
    bool boolValue(bool def = false) const;
    // Reals are truncated; one outside the integer range is clamped to its end (a NaN gives 0).
    std::int64_t integer(std::int64_t def = 0) const;
    double real(double def = 0) const;
    const std::string& string() const;
    const Data& data() const;
    Date date() const;
    const Array& array() const;
    const Dictionary& dictionary() const;

    // Any value read as an integer, the way the system's "integerValue" reads it: numbers
    // (reals truncated), booleans as 0/1, strings by their leading digits; anything else 0.
    std::int64_t integerValue() const;

    // Mutable access; turns a null value into an empty container first.
    Array& mutableArray();
    Dictionary& mutableDictionary();

    // Dictionary member or nullptr (also when this is no dictionary).
    const Value* find(const std::string& key) const;

    bool operator==(const Value& other) const { return v_ == other.v_; }

  private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Date, Array, Dictionary> v_;
};

// A value as a failed test shows it (the test framework finds the function by its name), on one
// line with its type plain: true, 1 and 1.0 read apart; texts quoted, data in hex, containers with
// their members.
void PrintTo(const Value& value, std::ostream* out);

}  // namespace platform

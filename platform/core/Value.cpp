#include "platform/core/Value.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform {

namespace {
const std::string kEmptyString;
const Value::Data kEmptyData;
const Value::Array kEmptyArray;
const Value::Dictionary kEmptyDictionary;
}  // namespace

bool Value::boolValue(bool def) const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    return def;
}

std::int64_t Value::integer(std::int64_t def) const {
    if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    if (auto* d = std::get_if<double>(&v_)) {
        // A real outside the integer range (or not a number) has no integer value: clamped to the
        // nearest end, 0 for a NaN, instead of an undefined conversion.
        if (std::isnan(*d)) return 0;
        if (*d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (*d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*d);
    }
    return def;
}

double Value::real(double def) const {
    if (auto* d = std::get_if<double>(&v_)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    return def;
}

const std::string& Value::string() const {
    if (auto* s = std::get_if<std::string>(&v_)) return *s;
    return kEmptyString;
}

const Value::Data& Value::data() const {
    if (auto* d = std::get_if<Data>(&v_)) return *d;
    return kEmptyData;
}

Value::Date Value::date() const {
    if (auto* d = std::get_if<Date>(&v_)) return *d;
    return {};
}

const Value::Array& Value::array() const {
    if (auto* a = std::get_if<Array>(&v_)) return *a;
    return kEmptyArray;
}

const Value::Dictionary& Value::dictionary() const {
    if (auto* d = std::get_if<Dictionary>(&v_)) return *d;
    return kEmptyDictionary;
}

std::int64_t Value::integerValue() const {
    switch (type()) {
        case Type::Bool:
            return boolValue() ? 1 : 0;
        case Type::Integer:
        case Type::Real:
            return integer();
        case Type::String:
            return std::strtoll(string().c_str(), nullptr, 10);
        default:
            return 0;
    }
}

Value::Array& Value::mutableArray() {
    if (!isArray()) v_ = Array{};
    return std::get<Array>(v_);
}

Value::Dictionary& Value::mutableDictionary() {
    if (!isDictionary()) v_ = Dictionary{};
    return std::get<Dictionary>(v_);
}

const Value* Value::find(const std::string& key) const {
    auto* d = std::get_if<Dictionary>(&v_);
    if (!d) return nullptr;
    auto it = d->find(key);
    return it == d->end() ? nullptr : &it->second;
}

}  // namespace platform

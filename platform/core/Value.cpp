#include "platform/core/Value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <ostream>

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

namespace {

void printQuoted(const std::string& text, std::ostream& out) {
    out << '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c == '\n') {
            out << "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
            out << code;
        } else {
            out << c;
        }
    }
    out << '"';
}

// The shortest text that reads back as the same number, with a point when it would read as an integer.
void printReal(double real, std::ostream& out) {
    char text[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, real);
        if (std::strtod(text, nullptr) == real) break;
    }
    const std::string shown = text;
    out << shown;
    if (std::isfinite(real) && shown.find_first_of(".e") == std::string::npos) out << ".0";
}

}  // namespace

void PrintTo(const Value& value, std::ostream* out) {
    switch (value.type()) {
        case Value::Type::Null:
            *out << "null";
            return;
        case Value::Type::Bool:
            *out << (value.boolValue() ? "true" : "false");
            return;
        case Value::Type::Integer:
            *out << value.integer();
            return;
        case Value::Type::Real:
            printReal(value.real(), *out);
            return;
        case Value::Type::String:
            printQuoted(value.string(), *out);
            return;
        case Value::Type::Data: {
            // Long data shows its first bytes and its size.
            constexpr std::size_t kShownBytes = 32;
            const auto& bytes = value.data();
            *out << "<";
            for (std::size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
                *out << (i ? " " : "") << hex;
            }
            if (bytes.size() > kShownBytes) *out << " ... " << bytes.size() << " bytes";
            *out << ">";
            return;
        }
        case Value::Type::Date:
            *out << "date(";
            printReal(value.date().seconds, *out);
            *out << ")";
            return;
        case Value::Type::Array: {
            *out << "[";
            const char* separator = "";
            for (const auto& member : value.array()) {
                *out << separator;
                PrintTo(member, out);
                separator = ", ";
            }
            *out << "]";
            return;
        }
        case Value::Type::Dictionary: {
            *out << "{";
            const char* separator = "";
            for (const auto& [key, member] : value.dictionary()) {
                *out << separator;
                printQuoted(key, *out);
                *out << ": ";
                PrintTo(member, out);
                separator = ", ";
            }
            *out << "}";
            return;
        }
    }
}

}  // namespace platform

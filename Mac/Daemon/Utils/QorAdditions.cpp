#include "Utils/QorAdditions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

using platform::Value;

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A decimal number as the platform's decimal parser reads it: blanks, sign, digits, fraction,
// exponent; anything unreadable is 0.
long double decimalValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) number += text[i++];
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        number += text[i++], ++digits;
    if (i < text.size() && text[i] == '.') {
        number += text[i++];
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            number += text[i++], ++digits;
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::string exponent = "e";
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
        size_t expDigits = 0;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
            exponent += text[j++], ++expDigits;
        if (expDigits) number += exponent;
    }
    long double v = std::strtold(number.c_str(), nullptr);
    return std::isfinite(v) ? v : 0;
}

template <class T>
T clampTo(long double v) {
    v = std::trunc(v);
    if (v <= static_cast<long double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v >= static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

}  // namespace

std::string stringWithBCDInt(std::uint64_t value) {
    if (value == 0) return "0";
    std::string text;
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
        const unsigned n = static_cast<unsigned>((value >> shift) & 0xF);
        if (!started && n == 0) continue;
        started = true;
        if (n <= 9) text += static_cast<char>('0' + n);
    }
    return text;
}

std::uint32_t unsignedIntValue(std::string_view text) {
    return clampTo<std::uint32_t>(decimalValue(text));
}
std::int64_t longValue(std::string_view text) {
    return clampTo<std::int64_t>(decimalValue(text));
}
std::uint64_t unsignedLongValue(std::string_view text) {
    return clampTo<std::uint64_t>(decimalValue(text));
}
std::int64_t longLongValue(std::string_view text) {
    return clampTo<std::int64_t>(decimalValue(text));
}
std::uint64_t unsignedLongLongValue(std::string_view text) {
    return clampTo<std::uint64_t>(decimalValue(text));
}

std::int32_t intValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        v = std::min<long long>(v * 10 + (text[i++] - '0'), 1LL << 32);
    }
    return clampTo<std::int32_t>(static_cast<long double>(negative ? -v : v));
}

bool containsString(std::string_view text, std::string_view other) {
    return !other.empty() && text.find(other) != std::string_view::npos;
}

bool containsStringCaseInsensitive(std::string_view text, std::string_view other) {
    if (other.empty() || other.size() > text.size()) return false;
    for (size_t at = 0; at + other.size() <= text.size(); ++at)
        if (equalIgnoringCase(text.substr(at, other.size()), other)) return true;
    return false;
}

bool isEqualToStringCaseInsensitive(std::string_view text, std::string_view other) {
    return equalIgnoringCase(text, other);
}

bool hasPrefixCaseInsensitive(std::string_view text, std::string_view prefix) {
    return prefix.size() <= text.size() && equalIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::optional<Value::Data> dataWithHexadecimal(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && nibble(text[begin]) < 0) ++begin;
    while (end > begin && nibble(text[end - 1]) < 0) --end;
    std::string digits(text.substr(begin, end - begin));
    if (digits.size() % 2) digits.insert(digits.begin(), '0');
    Value::Data bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = nibble(digits[i]);
        const int low = nibble(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<Value::Data> dataWithArrayOfBytes(const Value::Array& numbers) {
    if (numbers.empty()) return std::nullopt;
    Value::Data bytes;
    bytes.reserve(numbers.size());
    for (const auto& n : numbers) {
        if (!n.isNumber() && !n.isBool()) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(n.integerValue() & 0xFF));
    }
    return bytes;
}

Value::Data reverseBytes(const Value::Data& data) {
    return Value::Data(data.rbegin(), data.rend());
}

Value::Array arrayOfByteWithData(const Value::Data& data) {
    Value::Array numbers;
    numbers.reserve(data.size());
    for (auto b : data) numbers.emplace_back(static_cast<int>(b));
    return numbers;
}

const Value* firstObject(const Value::Array& array) {
    return array.empty() ? nullptr : &array.front();
}

bool containsObjectIdenticalTo(const Value::Array& array, const Value* object) {
    return object && std::any_of(array.begin(), array.end(), [&](const Value& v) { return &v == object; });
}

bool containsString(const Value::Array& array, const Value& value) {
    return std::find(array.begin(), array.end(), value) != array.end();
}

std::string base64EncodedString(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

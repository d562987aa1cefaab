#include "UI/PZMenuTimerFormatters.h"

#include <cctype>
#include <cstdio>

#include "Utils/TamberAdditions.h"
#include "platform/core/Bundle.h"

namespace {

bool startsWithDigit(std::string_view text) { return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])); }

bool allDigits(std::string_view text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string twoDigits(std::int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
    return buf;
}

}  // namespace

std::string formatMenuInteger(std::string_view format, std::int64_t n) {
    std::string out;
    bool filled = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'q')) ++j;
        if (!filled && j < format.size() && (format[j] == 'd' || format[j] == 'i' || format[j] == 'u')) {
            out += std::to_string(n);
            filled = true;
            i = j;
            continue;
        }
        out += format[i];
    }
    return out;
}

std::optional<std::uint64_t> leadingDigitsValue(std::string_view text) {
    if (!startsWithDigit(text)) return std::nullopt;
    constexpr std::uint64_t kCap = 1'000'000'000'000ULL;
    std::uint64_t n = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > kCap) n = kCap;  // still "too large" for every caller, without overflow
    }
    return n;
}

// ---- minutes ----

PZMenuTimerFormatter::PZMenuTimerFormatter()
    : stringFormat_(platform::Bundle::main().localizedString("%d min", "%d min")) {
    if (stringFormat_.empty()) stringFormat_ = "%d min";
}

std::optional<std::string> PZMenuTimerFormatter::stringForObjectValue(const platform::Value& value) const {
    if (!value.isNumber()) return std::nullopt;
    const std::int64_t n = value.integerValue();
    if (n <= 0 || static_cast<std::uint64_t>(n) >= maxValue_) return std::nullopt;
    return formatMenuInteger(stringFormat_, n);
}

bool PZMenuTimerFormatter::getObjectValue(platform::Value* value, const std::string& string, std::string* error) const {
    const auto n = leadingDigitsValue(string);
    if (!n) {
        if (value) *value = platform::Value(0);
        return true;
    }
    if (*n >= maxValue_) {
        if (error) *error = "too many minutes";
        return false;
    }
    if (value) *value = platform::Value(static_cast<std::int64_t>(*n));
    return true;
}

bool PZMenuTimerFormatter::isPartialStringValid(const std::string& partialString,
                                                std::optional<std::string>* newString, std::string*) const {
    auto n = leadingDigitsValue(partialString);
    // A number that does not fit becomes the largest that does, shown at once: the field never holds
    // less than it seems to (a refused digit would leave "4 min" for a typed 45).
    if (n && *n >= maxValue_) n = maxValue_ > 1 ? maxValue_ - 1 : 0;
    if (newString) *newString = (n && *n > 0) ? formatMenuInteger(stringFormat_, static_cast<std::int64_t>(*n)) : "";
    return false;
}

// ---- hour and minute of a time of day ----

std::optional<std::string> PZMenuClockFormatter::stringForObjectValue(const platform::Value& value) const {
    if (!value.isNumber()) return std::nullopt;
    std::int64_t n = value.integerValue();
    // -1 is the empty field; other negative numbers have no time to show either.
    if (n < 0) return std::string();
    if (format_ == kHourFormat) {
        if (n == 0)
            n = 12;
        else if (n > 12)
            n -= 12;
    }
    return twoDigits(n);
}

bool PZMenuClockFormatter::getObjectValue(platform::Value* value, const std::string& string, std::string* error) const {
    const auto n = leadingDigitsValue(string);
    if (!n) {
        if (value) *value = platform::Value(-1);
        return true;
    }
    const std::uint64_t limit = format_ == kHourFormat ? 24 : format_ == kMinuteFormat ? 60 : 0;
    if (*n >= limit) {
        if (error) *error = "not a time";
        return false;
    }
    if (value) *value = platform::Value(static_cast<std::int64_t>(*n));
    return true;
}

bool PZMenuClockFormatter::isPartialStringValid(const std::string& partialString, std::optional<std::string>*,
                                                std::string*) const {
    if (partialString.size() > 2) return false;
    if (partialString.empty()) return true;
    if (format_ != kHourFormat && format_ != kMinuteFormat) return true;
    if (!allDigits(partialString)) return false;
    const auto n = leadingDigitsValue(partialString).value_or(0);
    return n <= (format_ == kHourFormat ? 12u : 59u);
}

std::optional<platform::AttributedString> PZMenuClockFormatter::attributedStringForObjectValue(
    const platform::Value& value, const platform::TextAttributes&) const {
    const std::string text = stringForObjectValue(value).value_or("");
    platform::TextAttributes attributes;
    attributes.font = brownProRegular16();
    attributes.color = (active_ && !text.empty()) ? platform::Color::grey(1, 1) : vornCustomLabelColor();
    platform::AttributedString out;
    out.string = text;
    out.runs.push_back({0, text.size(), attributes});
    return out;
}

// ---- whole numbers ----

std::optional<std::string> PZNumericFormatter::stringForObjectValue(const platform::Value& value) const {
    if (value.isNumber()) {
        const std::int64_t n = value.integerValue();
        return n == 0 ? std::string() : std::to_string(n);
    }
    if (value.isString()) return value.string();
    return std::nullopt;
}

bool PZNumericFormatter::getObjectValue(platform::Value* value, const std::string& string, std::string*) const {
    if (value) *value = string.empty() ? platform::Value(0) : platform::Value(platform::Value(string).integerValue());
    return true;
}

bool PZNumericFormatter::isPartialStringValid(const std::string& partialString, std::optional<std::string>* newString,
                                              std::string*) const {
    if (partialString.empty()) {
        if (newString) *newString = "";
        return false;
    }
    if (!allDigits(partialString)) return false;
    return leadingDigitsValue(partialString).value_or(0) < 1000;
}

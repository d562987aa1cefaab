#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/TextField.h"

// The formatters of the menu's time inputs: minutes of a countdown or an alert, the hour and
// minute of a time of day, and plain whole numbers below 1000.

// The format with its one integer conversion (%d, %i, %u, %ld, %lu, ...) filled with n; the format
// unchanged when it has none.
std::string formatMenuInteger(std::string_view format, std::int64_t n);
// The value of the text's leading digits (reading stops at the first other character); nullopt
// when the text does not start with a digit. Very long digit runs read as a large value.
std::optional<std::uint64_t> leadingDigitsValue(std::string_view text);

// The minutes field of the minutes control: shows "12 min" for 12, nothing for 0 or values of
// `maxValue` and more. While typing, a leading number is shown with its unit at once (so the next
// digit lands before the unit), a number at the maximum or above becomes the largest below it and
// anything else empties the field.
class PZMenuTimerFormatter : public platform::ui::Formatter {
  public:
    PZMenuTimerFormatter();
    const std::string& stringFormat() const { return stringFormat_; }
    void setStringFormat(std::string format) { stringFormat_ = std::move(format); }
    // Exclusive.
    std::uint64_t maxValue() const { return maxValue_; }
    void setMaxValue(std::uint64_t max) { maxValue_ = max; }

    std::optional<std::string> stringForObjectValue(const platform::Value& value) const override;
    bool getObjectValue(platform::Value* value, const std::string& string, std::string* error) const override;
    bool isPartialStringValid(const std::string& partialString, std::optional<std::string>* newString,
                              std::string* error) const override;

  private:
    std::string stringFormat_;
    std::uint64_t maxValue_ = 1000;
};

// The hour (format 0) or minute (format 1) field of the time-of-day control: two digits on a
// 12-hour clock, -1 for an empty field.
class PZMenuClockFormatter : public platform::ui::Formatter {
  public:
    static constexpr int kHourFormat = 0;
    static constexpr int kMinuteFormat = 1;
    explicit PZMenuClockFormatter(int format) : format_(format) {}
    int format() const { return format_; }
    bool active() const { return active_; }
    void setActive(bool active) { active_ = active; }

    std::optional<std::string> stringForObjectValue(const platform::Value& value) const override;
    bool getObjectValue(platform::Value* value, const std::string& string, std::string* error) const override;
    bool isPartialStringValid(const std::string& partialString, std::optional<std::string>* newString,
                              std::string* error) const override;
    std::optional<platform::AttributedString> attributedStringForObjectValue(
        const platform::Value& value, const platform::TextAttributes& defaults) const override;

  private:
    int format_;
    bool active_ = false;
};

// Whole numbers below 1000; 0 shows as an empty field.
class PZNumericFormatter : public platform::ui::Formatter {
  public:
    std::optional<std::string> stringForObjectValue(const platform::Value& value) const override;
    bool getObjectValue(platform::Value* value, const std::string& string, std::string* error) const override;
    bool isPartialStringValid(const std::string& partialString, std::optional<std::string>* newString,
                              std::string* error) const override;
};

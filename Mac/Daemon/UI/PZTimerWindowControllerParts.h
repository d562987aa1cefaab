#pragma once

// Helpers shared by the timer window controller's units.

#include <string>

#include "platform/core/Bundle.h"
#include "platform/ui/Text.h"

// The strings table's text for key, else value (else the key).
std::string timerLocalized(const std::string& key, const std::string& value = {});
// The brand typeface at a size.
platform::Font brandFont(double size);
// One number through a printf format ("%02lld").
std::string formatText(const char* format, long long value);
// A localized format with each "%d" replaced by the number.
std::string fillNumber(std::string format, long long value);

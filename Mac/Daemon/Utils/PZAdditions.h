#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "platform/ui/Color.h"

// Typed reads and writes of dictionary values (per-model settings, analytics event data). A read
// takes the stored value only when it has the expected kind, otherwise the neutral answer.
// Numbers are integers, reals and booleans.

const platform::Value::Array* arrayForKey(const platform::Value::Dictionary& d, const std::string& key);
bool boolForKey(const platform::Value::Dictionary& d, const std::string& key);
const platform::Value::Data* dataForKey(const platform::Value::Dictionary& d, const std::string& key);
const platform::Value::Dictionary* dictionaryForKey(const platform::Value::Dictionary& d,
                                                    const std::string& key);
float floatForKey(const platform::Value::Dictionary& d, const std::string& key);
std::int64_t integerForKey(const platform::Value::Dictionary& d, const std::string& key);
std::uint64_t unsignedIntegerForKey(const platform::Value::Dictionary& d, const std::string& key);
const std::string* stringForKey(const platform::Value::Dictionary& d, const std::string& key);
double doubleForKey(const platform::Value::Dictionary& d, const std::string& key);
// The colour stored as data in the colour encoding below; nothing without data or for data that is
// not such a colour.
std::optional<platform::Color> colorForKey(const platform::Value::Dictionary& d, const std::string& key);
// The text when the value is a text (a stored URL); data (a non-file URL) reads as nothing.
std::optional<std::string> URLForKey(const platform::Value::Dictionary& d, const std::string& key);
// Compact JSON text; empty when the dictionary holds a value JSON cannot carry (data, date).
std::string toJSON(const platform::Value::Dictionary& d);

void setBool(platform::Value::Dictionary& d, bool value, const std::string& key);
void setFloat(platform::Value::Dictionary& d, float value, const std::string& key);
void setInteger(platform::Value::Dictionary& d, std::int64_t value, const std::string& key);
void setUnsignedInteger(platform::Value::Dictionary& d, std::uint64_t value, const std::string& key);
void setDouble(platform::Value::Dictionary& d, double value, const std::string& key);
void setColor(platform::Value::Dictionary& d, const platform::Color& color, const std::string& key);
// A file URL ("file://...") is stored as its text; any other URL as data of its text, which
// URLForKey does not read back.
void setURL(platform::Value::Dictionary& d, const std::string& url, const std::string& key);

// Colour encoding in settings: UTF-8 text in a data value, "rgba(r,g,b,a)" for a device-RGB colour or
// "grey(w,a)" for a grey one, components as decimal numbers in 0..1. Only this form is read back;
// nothing in stored data can make the reader build anything but a colour.
platform::Value::Data archivedColor(const platform::Color& color);
std::optional<platform::Color> unarchivedColor(const platform::Value::Data& data);

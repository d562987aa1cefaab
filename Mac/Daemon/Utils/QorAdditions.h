#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"

// Number texts, string comparisons, bytes from and to texts and lists.

// Decimal text of a BCD-coded value: leading zero nibbles skipped, nibbles 10-15 give nothing;
// 0 gives "0" (0x0112 -> "112", 0xAB -> "").
// Base64 of the bytes, without line breaks.
std::string base64EncodedString(std::string_view bytes);
std::string stringWithBCDInt(std::uint64_t value);

// The text read as a decimal number ("12.7" -> 12, "-3e2" -> -300, "abc" -> 0), converted to the width
// (out-of-range values clamp to it).
std::uint32_t unsignedIntValue(std::string_view text);
std::int64_t longValue(std::string_view text);
std::uint64_t unsignedLongValue(std::string_view text);
std::int64_t longLongValue(std::string_view text);
std::uint64_t unsignedLongLongValue(std::string_view text);
// Leading blanks, an optional sign and digits ("10abc" -> 10, "abc" -> 0), clamped to 32 bits.
std::int32_t intValue(std::string_view text);

// A non-empty other text occurring in text.
bool containsString(std::string_view text, std::string_view other);
bool containsStringCaseInsensitive(std::string_view text, std::string_view other);
bool isEqualToStringCaseInsensitive(std::string_view text, std::string_view other);
bool hasPrefixCaseInsensitive(std::string_view text, std::string_view prefix);

// Bytes from hexadecimal text: characters other than hex digits are trimmed from both ends, an odd
// count gets a leading "0". A non-hex character inside the text makes it fail (nothing), so a
// damaged text never turns into zero bytes.
std::optional<platform::Value::Data> dataWithHexadecimal(std::string_view text);
// One byte per number (its low 8 bits); nothing for an empty list or one holding a non-number.
std::optional<platform::Value::Data> dataWithArrayOfBytes(const platform::Value::Array& numbers);
platform::Value::Data reverseBytes(const platform::Value::Data& data);
platform::Value::Array arrayOfByteWithData(const platform::Value::Data& data);

// The first element, null when the array is empty.
const platform::Value* firstObject(const platform::Value::Array& array);
// That very element object (identity, not equality).
bool containsObjectIdenticalTo(const platform::Value::Array& array, const platform::Value* object);
// An element equal to the value.
bool containsString(const platform::Value::Array& array, const platform::Value& value);

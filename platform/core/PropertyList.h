#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

enum class PropertyListFormat { Xml, Binary };

// What a property list may hold, in either form. Both the reader and the writer keep these
// bounds, so that nothing written here is refused when it is read again.
// - Nesting: the top value is at depth 0; a value deeper than this is refused.
inline constexpr int kPropertyListMaxDepth = 128;
// - Values reached from the top one, each container and each leaf counted once per place it is
//   reached from (a binary object referred to twice counts twice; dictionary keys go with their
//   values): the size the list expands to, whatever sharing the file uses. A value held costs up
//   to about 130 bytes (a dictionary entry), so the most a file can expand to is held in about
//   65 MB.
inline constexpr std::size_t kPropertyListMaxValues = 500'000;
// - Bytes of texts, data and keys, counted the same way, a text as the UTF-8 it is held in: at
//   least what a file within the read limit holds without sharing (16 MiB of UTF-16 texts are
//   24 MiB of UTF-8), and little enough that the most a file can expand to stays cheap to hold.
inline constexpr std::size_t kPropertyListMaxExpandedBytes = 24u << 20;

// Parses an XML or binary property list, building the value as it reads and refusing, with
// nothing, malformed input, input beyond the bounds above, and a value whose binary form would
// exceed kPropertyListFileLimit (what is read can always be written again); `why`, when given, then
// says which (malformed XML or binary form, and where; which bound). Neither form is read
// recursively, and the cost of each grows with the size of the file, never faster.
std::optional<Value> parsePropertyList(const std::vector<std::uint8_t>& bytes, std::string* why = nullptr);
// The same with bytes given up: the XML form is parsed in them, not in a copy of them (a file of
// 16 MiB costs 16 MiB less at its peak). They are empty afterwards.
std::optional<Value> parsePropertyList(std::vector<std::uint8_t>&& bytes, std::string* why = nullptr);
// The dictionary a property list holds; nothing when the bytes are refused or hold another value at
// the top, with the reason in `why` ("is not a property-list dictionary: " and what is wrong).
std::optional<Value::Dictionary> parsePropertyListDictionary(const std::vector<std::uint8_t>& bytes,
                                                             std::string& why);
std::optional<Value::Dictionary> parsePropertyListDictionary(std::vector<std::uint8_t>&& bytes,
                                                             std::string& why);
// Whether every text and key of a value is one both forms hold (UTF-8, a key without NUL): a value
// that is not can never be saved, whatever it is saved with. The first one that is not is told in
// `why`. What lies deeper than kPropertyListMaxDepth is not looked at (the depth bound refuses it).
bool propertyListHoldsTexts(const Value& value, std::string* why = nullptr);
// The same for a dictionary key.
bool propertyListHoldsKey(std::string_view key, std::string* why = nullptr);
// The bytes of a value in the given form; empty when the value lies beyond the bounds above, holds a
// text or key that is not UTF-8 (which neither reader takes), or its bytes would exceed
// kPropertyListFileLimit (the reason then goes to `why` when given).
std::vector<std::uint8_t> serializePropertyList(const Value& value, PropertyListFormat format,
                                                std::string* why = nullptr);

// File forms on host paths. Writing is atomic (temporary file, then rename); a value that cannot be
// serialised within the bounds is not written, with a log line, and the file stays as it was.
std::optional<Value> readPropertyList(const std::string& hostFile, std::string* why = nullptr);
bool writePropertyList(const std::string& hostFile, const Value& value,
                       PropertyListFormat format = PropertyListFormat::Xml);

// The system version file's "ProductVersion" ("/System/Library/CoreServices/SystemVersion.plist"
// under the root), or an empty text when it cannot be read.
std::string systemProductVersion();

}  // namespace platform

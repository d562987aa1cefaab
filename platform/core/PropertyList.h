#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

enum class PropertyListFormat { Xml, Binary };

// Parses an XML or binary property list. Nothing on malformed input.
std::optional<Value> parsePropertyList(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> serializePropertyList(const Value& value, PropertyListFormat format);

// File forms on host paths. Writing is atomic (temporary file, then rename).
std::optional<Value> readPropertyList(const std::string& hostFile);
bool writePropertyList(const std::string& hostFile, const Value& value,
                       PropertyListFormat format = PropertyListFormat::Xml);

// The system version file's "ProductVersion" ("/System/Library/CoreServices/SystemVersion.plist"
// under the root), or an empty text when it cannot be read.
std::string systemProductVersion();

}  // namespace platform

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Parses a string table in the text format of "Localizable.strings":
//     /* comment */  "key" = "value";   // comment
// Keys and values are quoted texts with the escapes \" \\ \n \t \r \0 and \Uxxxx; a bare word
// may stand for either. UTF-8 (with or without a byte-order mark) and UTF-16 with a byte-order
// mark are read. Answers nothing, with the line of the fault in *error, on malformed input.
std::optional<std::map<std::string, std::string>> parseStringsFile(const std::vector<std::uint8_t>& bytes,
                                                                   std::string* error = nullptr);

}  // namespace platform

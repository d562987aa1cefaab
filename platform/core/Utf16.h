#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A code point (at most U+10FFFF) as UTF-8.
void appendUtf8(std::string& out, std::uint32_t codePoint);

// `units` UTF-16 code units at `bytes` (two bytes each, in the given order) as UTF-8; an unpaired
// surrogate becomes U+FFFD.
std::string utf8FromUtf16(const std::uint8_t* bytes, std::size_t units, bool bigEndian);
// The length in bytes of that UTF-8, without making it.
std::size_t utf8LengthOfUtf16(const std::uint8_t* bytes, std::size_t units, bool bigEndian);

// UTF-8 as UTF-16 code units; false when the text is not valid UTF-8.
bool utf16FromUtf8(std::string_view text, std::vector<std::uint16_t>& out);
// How many bytes at the start of `text` are UTF-8: its size when all are.
std::size_t utf8Length(std::string_view text);

}  // namespace platform

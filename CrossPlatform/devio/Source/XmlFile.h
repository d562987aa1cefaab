#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devio {

// The library's small XML files (reply caches, "paired.xml"): read with guards against what this
// library never writes, written whole in one step.
enum class XmlRead {
    Missing,  // the file could not be opened
    Refused,  // not a regular file, too large, or nesting too deep for the parser's stack
    Read,     // `text` holds the file and a terminating zero
};
XmlRead readXmlText(const std::string& hostFile, std::uintmax_t maxBytes, int maxDepth,
                    std::vector<char>& text);

// True when the elements of the text nest no deeper than the limit (comments, doctypes and CDATA are
// refused: the files this library writes have none).
bool nesting_within(const char* s, int limit);

// Replaces the file in one step, so a crash leaves the old file or the new one, never a part.
bool writeTextAtomically(const std::string& hostFile, const std::string& text);

}  // namespace devio

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devio {

// The library's small XML files (reply caches, "paired.xml"): read with guards against what this
// library never writes, written whole in one step.
enum class XmlRead {
    Missing,  // the file could not be opened
    Refused,  // not a regular file, too large, nesting too deep for the parser's stack, or not XML
    Read,     // `text` holds the file and a terminating zero
};
XmlRead readXmlText(const std::string& hostFile, std::uintmax_t maxBytes, int maxDepth,
                    std::vector<char>& text);

// True when the text reads in full, as the XML parser's default reading reads it, with its elements
// nested no deeper than the limit: that parser recurses once per level, so nothing else may reach it.
// Comments, doctypes and CDATA are refused (the files this library writes have none), and so is
// anything that reading would stop at.
bool nesting_within(const char* s, int limit);

// Replaces the file in one step, so a crash leaves the old file or the new one, never a part.
bool writeTextAtomically(const std::string& hostFile, const std::string& text);

}  // namespace devio

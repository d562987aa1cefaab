#include "XmlFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <rapidxml/rapidxml.hpp>

#include "platform/core/FileUtil.h"

namespace devio {

XmlRead readXmlText(const std::string& hostFile, std::uintmax_t maxBytes, int maxDepth,
                    std::vector<char>& text) {
    text.clear();
    std::string bytes;
    const auto limit = static_cast<std::size_t>(std::min<std::uintmax_t>(maxBytes, SIZE_MAX));
    if (!platform::readTextFile(hostFile, bytes, limit)) {
        // A pipe, a device or a folder in the file's place, or a file too large: refused as a bad
        // file is; whatever else kept it from being read counts as no file.
        return errno == EINVAL || errno == EFBIG ? XmlRead::Refused : XmlRead::Missing;
    }
    text.assign(bytes.begin(), bytes.end());
    text.push_back('\0');
    if (!nesting_within(text.data(), maxDepth)) {
        text.clear();
        return XmlRead::Refused;
    }
    return XmlRead::Read;
}

namespace {

// The parser's own character classes, so that this reading cannot differ from its own.
using Classes = rapidxml::internal::lookup_tables<0>;

bool in(const unsigned char (&klass)[256], char c) {
    return klass[static_cast<unsigned char>(c)] != 0;
}

void skip(const char*& p, const unsigned char (&klass)[256]) {
    while (in(klass, *p)) ++p;
}

// Past the "?>" that ends a declaration or processing instruction (the parser skips both).
bool skipQuestionEnd(const char*& p) {
    while (p[0] != '?' || p[1] != '>') {
        if (!*p) return false;
        ++p;
    }
    p += 2;
    return true;
}

// A start tag from its name on, as the parser reads it: the name, attributes each with a quoted
// value (character references never run past a quote), then ">" (`open`) or "/>".
bool startTag(const char*& p, bool& open) {
    const char* name = p;
    skip(p, Classes::lookup_node_name);
    if (p == name) return false;
    skip(p, Classes::lookup_whitespace);
    while (in(Classes::lookup_attribute_name, *p)) {
        skip(p, Classes::lookup_attribute_name);
        skip(p, Classes::lookup_whitespace);
        if (*p != '=') return false;
        ++p;
        skip(p, Classes::lookup_whitespace);
        const char quote = *p;
        if (quote != '\'' && quote != '"') return false;
        ++p;
        skip(p, quote == '\'' ? Classes::lookup_attribute_data_1 : Classes::lookup_attribute_data_2);
        if (*p != quote) return false;
        ++p;
        skip(p, Classes::lookup_whitespace);
    }
    open = *p == '>';
    if (open) {
        ++p;
        return true;
    }
    if (p[0] != '/' || p[1] != '>') return false;
    p += 2;
    return true;
}

// A node after its "<": a declaration or processing instruction is skipped, an element's start tag
// read (its contents follow when `open`); "<!" forms are refused, this library writes none.
bool nodeAfterLess(const char*& p, bool& element, bool& open) {
    element = open = false;
    if (*p == '!') return false;
    if (*p != '?') {
        element = true;
        return startTag(p, open);
    }
    ++p;
    if ((p[0] == 'x' || p[0] == 'X') && (p[1] == 'm' || p[1] == 'M') && (p[2] == 'l' || p[2] == 'L') &&
        in(Classes::lookup_whitespace, p[3]))
        p += 4;
    return skipQuestionEnd(p);
}

}  // namespace

// Walks the text as the parser's default reading does, with a count where the parser recurses, and
// answers false wherever that reading would stop or go deeper than the limit: the parser is then
// handed only what it reads in full within the limit.
bool nesting_within(const char* s, int limit) {
    const char* p = s;
    if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
        static_cast<unsigned char>(p[2]) == 0xBF)
        p += 3;
    int depth = 0;  // elements open around p
    for (;;) {
        skip(p, Classes::lookup_whitespace);
        if (depth == 0) {
            // Between top-level nodes: only whitespace and nodes, up to the end.
            if (!*p) return true;
            if (*p != '<') return false;
        } else if (*p != '<') {
            // Inside an element: text up to the next node; the end of the text here is an error.
            if (!*p) return false;
            skip(p, Classes::lookup_text);
            if (!*p) return false;
        }
        ++p;
        if (depth > 0 && *p == '/') {
            // The end tag of the innermost element (its name is not compared).
            ++p;
            skip(p, Classes::lookup_node_name);
            skip(p, Classes::lookup_whitespace);
            if (*p != '>') return false;
            ++p;
            --depth;
            continue;
        }
        bool element = false, open = false;
        if (!nodeAfterLess(p, element, open)) return false;
        if (element && depth + 1 > limit) return false;
        if (open) ++depth;
    }
}

bool writeTextAtomically(const std::string& hostFile, const std::string& text) {
    return platform::writeFileAtomically(hostFile, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace devio

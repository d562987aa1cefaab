#include "XmlFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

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

bool nesting_within(const char* s, int limit) {
    int depth = 0;
    for (const char* p = s; *p;) {
        if (*p != '<') {
            ++p;
            continue;
        }
        if (p[1] == '?') {
            const char* end = std::strstr(p + 2, "?>");
            if (!end) return false;
            p = end + 2;
        } else if (p[1] == '!') {
            return false;
        } else if (p[1] == '/') {
            if (--depth < 0) return false;
            const char* end = std::strchr(p, '>');
            if (!end) return false;
            p = end + 1;
        } else {
            if (++depth > limit) return false;
            const char* q = p + 1;
            while (*q && *q != '>') {
                if (*q == '"' || *q == '\'') {
                    const char* close = std::strchr(q + 1, *q);
                    if (!close) return false;
                    q = close;
                }
                ++q;
            }
            if (!*q) return false;
            if (q[-1] == '/') --depth;
            p = q + 1;
        }
    }
    return true;
}

bool writeTextAtomically(const std::string& hostFile, const std::string& text) {
    return platform::writeFileAtomically(hostFile, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace devio

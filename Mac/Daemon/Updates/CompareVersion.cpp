#include "Updates/CompareVersion.h"

#include <cctype>

namespace Velmora::Utils::String::CompareVersion {

namespace {

// atoi's reading without its undefined overflow: digits beyond 32 bits wrap.
std::uint32_t readPart(std::string part) {
    std::size_t i = 0;
    while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
    std::uint32_t value = 0;
    for (; i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])); ++i)
        value = value * 10u + static_cast<std::uint32_t>(part[i] - '0');
    return negative ? 0u - value : value;
}

}  // namespace

std::vector<std::string> SplitVersion(std::string version, char separator) {
    if (const auto hyphen = version.find('-'); hyphen != std::string::npos) version[hyphen] = '.';
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = version.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(version.substr(start));
            return parts;
        }
        parts.push_back(version.substr(start, at - start));
        start = at + 1;
    }
}

std::int32_t CompareVersion(std::string first, std::string second, char separator, const std::string& filler,
                            const std::function<std::uint32_t(std::string)>& converter) {
    auto a = SplitVersion(std::move(first), separator);
    auto b = SplitVersion(std::move(second), separator);
    while (a.size() < b.size()) a.push_back(filler);
    while (b.size() < a.size()) b.push_back(filler);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::uint32_t x = converter(a[i]), y = converter(b[i]);
        if (x < y) return -1;
        if (x > y) return 1;
    }
    return 0;
}

std::int32_t CompareVersion(std::string first, std::string second) {
    return CompareVersion(std::move(first), std::move(second), '.', "0", readPart);
}

}  // namespace Velmora::Utils::String::CompareVersion

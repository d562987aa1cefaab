#include "Updates/PZDFUManifest.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/core/FileUtil.h"

namespace {

std::uint16_t leadingNumber(const std::string& piece) {
    std::uint32_t value = 0;
    for (char c : piece) {
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

PZDFUManifest PZDFUManifest::initForFile(const std::string& fileName, const std::string& folder) {
    return initWithPath(folder + "/" + fileName + ".manifest");
}

PZDFUManifest PZDFUManifest::initWithPath(const std::string& path) {
    std::string text;
    if (!platform::readTextFile(path, text, platform::kSmallFileLimit)) return PZDFUManifest();
    return initWithText(std::move(text));
}

PZDFUManifest PZDFUManifest::initWithText(std::string text) {
    PZDFUManifest m;
    m.fileData_ = std::move(text);
    m.name = m.parseForKey("name");
    m.formattedVersion = m.parseForKey("version");
    m.bcdBuild = hexOfLastFour(m.formattedVersion.value_or(""));
    m.bcdVersion = m.parseBcdVersion();
    m.flavor = m.parseForKey("flavor");
    m.isValid = m.name && *m.name == kFirmwareName;
    m.dottedVersion = m.parseDottedString(m.isValid);
    m.fileData_.clear();
    return m;
}

std::optional<std::string> PZDFUManifest::parseForKey(const std::string& key) const {
    const std::string open = "<" + key + ">", close = "</" + key + ">";
    const auto start = fileData_.find(open);
    if (start == std::string::npos) return std::nullopt;
    const auto valueStart = start + open.size();
    const auto end = fileData_.find(close);
    if (end == std::string::npos || end < valueStart) return std::nullopt;
    return fileData_.substr(valueStart, end - valueStart);
}

std::uint16_t PZDFUManifest::hexOfLastFour(const std::string& text) {
    if (text.size() < 4) return 0;
    std::uint16_t value = 0;
    for (std::size_t i = text.size() - 4; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10u;  // lower-case hexadecimal reads as hexadecimal
        else
            digit = static_cast<std::uint8_t>(c - 55u);
        value = static_cast<std::uint16_t>(value * 16u + digit);
    }
    return value;
}

std::uint16_t PZDFUManifest::parseBcdVersion() const {
    const auto mp = parseForKey("mp");
    if (!mp) return 0;
    std::string lower = *mp;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("mpo");
    if (at == std::string::npos) return 0;
    return hexOfLastFour(mp->substr(at + 3));
}

std::string PZDFUManifest::parseDottedString(bool valid) {
    std::vector<std::string> pieces{""};
    for (char c : formattedVersion.value_or("")) {
        if (c == '.' || c == '-')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    major = leadingNumber(pieces[0]);
    minor = pieces.size() > 1 ? leadingNumber(pieces[1]) : 0;
    const std::uint16_t build = pieces.size() > 2 ? leadingNumber(pieces[2]) : 0;
    if (!valid) bcdBuild = build;
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

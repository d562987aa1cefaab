#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The manifest beside a downloaded package ("<package>.manifest"), read as plain text by tag
// search: its name, version, flavour and the firmware build and version they carry.
class PZDFUManifest {
  public:
    static constexpr const char* kFirmwareName = "Velmora Presenter DFU";

    // "<folder>/<file name>.manifest".
    static PZDFUManifest initForFile(const std::string& fileName, const std::string& folder);
    // An unreadable file gives no texts, zero numbers and an invalid manifest.
    static PZDFUManifest initWithPath(const std::string& path);
    static PZDFUManifest initWithText(std::string text);

    // The text between "<key>" and "</key>" (first of each), or nothing.
    std::optional<std::string> parseForKey(const std::string& key) const;
    std::uint16_t parseBcdVersion() const;
    std::string parseDottedString(bool valid);
    // The last four characters as hexadecimal digits, upper or lower case; 0 when shorter.
    static std::uint16_t hexOfLastFour(const std::string& text);

    std::optional<std::string> name, formattedVersion, flavor;
    std::uint16_t bcdBuild = 0;
    std::uint16_t bcdVersion = 0;
    std::uint16_t major = 0, minor = 0;
    // "major.minor.build"; nothing when the file could not be read.
    std::optional<std::string> dottedVersion;
    bool isValid = false;

  private:
    std::string fileData_;
};

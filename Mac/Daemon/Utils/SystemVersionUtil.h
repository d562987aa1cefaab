#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Splits a version text at "." and reads the first three components as integers (a non-numeric
// component reads 0). Every given output is set; false only when there is nothing to split.
bool parseMajorVersion(std::string_view text, int* major, int* minor, int* patch);

// The running system's version, read once from "/System/Library/CoreServices/SystemVersion.plist".
class SystemVersionUtil {
  public:
    static constexpr std::uint32_t kFallbackPackedVersion = 0x100800;  // 10.8

    static std::string OSVersionString();
    // Major and minor as BCD digits: 10.14 -> 0x101400, 11.2 -> 0x110200. A missing version text, and one
    // that does not start with a positive decimal major version ("abc", "", "0.1"), give 10.8.
    static std::uint32_t packedOSVersion();
    // Decimal text of major * 10 + minor (10.13 -> "113"); "108" when the version is unknown.
    static std::string getOSVersionStringLEGACY();

    // Drops the process-wide caches so a test can change the version file.
    static void resetForTesting();
};

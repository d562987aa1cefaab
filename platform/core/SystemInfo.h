#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Facts about the (simulated) system the programs run on.

struct OSVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};
// "ProductVersion" of "/System/Library/CoreServices/SystemVersion.plist" under the root, parsed
// as major[.minor[.patch]]; nothing when the file or the text cannot be read.
std::optional<OSVersion> operatingSystemVersion();

// The current locale ("en_US"): the test override, else $VELMORA_LOCALE, else the POSIX locale
// variables, else "en_US". Language and country codes are its parts ("en", "US"; the country is
// empty for a locale without one).
std::string localeIdentifier();
std::string languageCode();
std::string countryCode();
// Overrides the locale identifier; an empty text ends the override.
void setLocaleIdentifierForTesting(const std::string& identifier);

// Short name of the user the program runs as.
std::string userName();
// A new random (version 4) UUID in its 36-character upper-case text form.
std::string randomUUIDString();

// Wall-clock time through the platform clock (virtual in tests).
double secondsSince1970();
// Seconds since 2001-01-01 00:00:00 UTC, the epoch of property-list dates.
double absoluteTime();
// Monotonic time in nanoseconds (the platform clock's steady time).
std::uint64_t uptimeNanoseconds();

struct CalendarFields {
    int year = 0;
    int month = 0;  // 1-12
    int day = 0;    // 1-31
    int hour = 0;   // 0-23
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 1 Sunday ... 7 Saturday
};
// Fields of the current wall-clock time in the local time zone ($TZ).
CalendarFields localCalendarFields();

}  // namespace platform

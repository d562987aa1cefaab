#include "platform/core/SystemInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

#include "platform/core/Clock.h"
#include "platform/core/PropertyList.h"

namespace platform {

namespace {

std::mutex g_localeMutex;
std::string g_localeOverride;

// "de_DE.UTF-8@euro" -> "de_DE"; "C" and "POSIX" mean no locale.
std::string fromPosixLocale(std::string v) {
    if (auto cut = v.find_first_of(".@"); cut != std::string::npos) v.resize(cut);
    if (v == "C" || v == "POSIX") return {};
    return v;
}

// Whole decimal number at the start of text; false when there is none.
bool leadingNumber(const std::string& text, std::size_t& pos, int& out) {
    std::size_t start = pos;
    long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 6)
        value = value * 10 + (text[pos++] - '0');
    out = static_cast<int>(value);
    return pos > start;
}

}  // namespace

std::optional<OSVersion> operatingSystemVersion() {
    const auto text = systemProductVersion();
    OSVersion v;
    std::size_t pos = 0;
    if (!leadingNumber(text, pos, v.major)) return std::nullopt;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!leadingNumber(text, pos, v.minor)) return std::nullopt;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            if (!leadingNumber(text, pos, v.patch)) return std::nullopt;
        }
    }
    return pos == text.size() ? std::optional<OSVersion>(v) : std::nullopt;
}

std::string localeIdentifier() {
    {
        std::lock_guard<std::mutex> lock(g_localeMutex);
        if (!g_localeOverride.empty()) return g_localeOverride;
    }
    if (const char* v = std::getenv("VELMORA_LOCALE"); v && *v) return v;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) {
            auto id = fromPosixLocale(v);
            if (!id.empty()) return id;
        }
    return "en_US";
}

std::string languageCode() {
    auto id = localeIdentifier();
    return id.substr(0, id.find_first_of("_-"));
}

std::string countryCode() {
    // The region is the last part of two letters or three digits ("zh_Hans_CN" -> "CN").
    auto id = localeIdentifier();
    auto sep = id.find_last_of("_-");
    if (sep == std::string::npos) return {};
    auto region = id.substr(sep + 1);
    return region.size() == 2 || region.size() == 3 ? region : std::string();
}

void setLocaleIdentifierForTesting(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(g_localeMutex);
    g_localeOverride = identifier;
}

std::string userName() {
    if (const char* u = std::getenv("USER"); u && *u) return u;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    return "user";
}

std::string randomUUIDString() {
    std::random_device rd;
    unsigned char b[16];
    for (int i = 0; i < 16; i += 4) {
        const auto r = rd();
        for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

double secondsSince1970() {
    return std::chrono::duration<double>(clockPtr()->wallNow().time_since_epoch()).count();
}

double absoluteTime() {
    return secondsSince1970() - 978307200.0;
}

std::uint64_t uptimeNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clockPtr()->now().time_since_epoch()).count());
}

CalendarFields localCalendarFields() {
    const std::time_t t = std::chrono::system_clock::to_time_t(clockPtr()->wallNow());
    std::tm tm{};
    ::localtime_r(&t, &tm);
    CalendarFields f;
    f.year = tm.tm_year + 1900;
    f.month = tm.tm_mon + 1;
    f.day = tm.tm_mday;
    f.hour = tm.tm_hour;
    f.minute = tm.tm_min;
    f.second = tm.tm_sec;
    f.weekday = tm.tm_wday + 1;
    return f;
}

}  // namespace platform

#include "agent/TimeText.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/time.h>

namespace vaclient {

namespace {
std::string format(bool utc) {
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    struct tm tm {};
    time_t secs = tv.tv_sec;
    if (utc)
        ::gmtime_r(&secs, &tm);
    else
        ::localtime_r(&secs, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%06ld", static_cast<long>(tv.tv_usec));
    return buf;
}
}  // namespace

std::string utctime() { return format(true); }
std::string maketimestamp() { return format(false); }

std::optional<double> epochTime(const std::string& text) {
    std::string whole = text.substr(0, text.find('.'));
    struct tm tm {};
    const char* end = ::strptime(whole.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    if (!end || *end) return std::nullopt;
    tm.tm_isdst = 0;
    time_t t = ::mktime(&tm);
    if (t == static_cast<time_t>(-1)) return std::nullopt;
    double fraction = 0;
    if (auto dot = text.find('.'); dot != std::string::npos) {
        std::string frac = "0" + text.substr(dot);
        for (std::size_t i = 2; i < frac.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(frac[i]))) return std::nullopt;
        fraction = std::strtod(frac.c_str(), nullptr);
    }
    return static_cast<double>(t) + fraction;
}

double nowSeconds() { return epochTime(utctime()).value_or(0); }

std::uint64_t nowMilliseconds() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace vaclient

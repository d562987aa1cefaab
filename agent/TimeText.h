#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Time as the agent writes and compares it.
namespace vaclient {

// Current UTC time "%Y-%m-%d %H:%M:%S.uuuuuu".
std::string utctime();
// Current local time "%Y-%m-%d %T.uuuuuu" (debug log prefix).
std::string maketimestamp();
// A time text read back as seconds: the part before "." as a local standard-time calendar time,
// the rest as a decimal fraction. Only differences of such values are meaningful. Nothing for a
// text that is not a time.
std::optional<double> epochTime(const std::string& text);
// epochTime(utctime()).
double nowSeconds();
std::uint64_t nowMilliseconds();

}  // namespace vaclient

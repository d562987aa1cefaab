#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// The system log stand-in. Lines go to standard error (level from $VELMORA_LOG: debug, info,
// warning, error; default info) unless a sink is installed.
void log(LogLevel level, std::string_view message);
void logf(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
using LogSink = std::function<void(LogLevel, std::string_view)>;
// Replaces the output (tests capture lines); an empty sink restores standard error.
void setLogSink(LogSink sink);
void setLogLevel(LogLevel level);

}  // namespace platform

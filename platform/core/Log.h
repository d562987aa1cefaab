#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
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

// For lines that outside input can cause as often as it likes (a flood of bad messages would
// otherwise write one line each): the first is logged at once; after it at most one line per
// interval on the platform clock, which tells how many more came meanwhile. What was not told yet
// is told when the throttle goes. Safe from any thread.
class LogThrottle {
  public:
    explicit LogThrottle(std::chrono::milliseconds interval = std::chrono::seconds(5));
    ~LogThrottle();
    LogThrottle(const LogThrottle&) = delete;
    LogThrottle& operator=(const LogThrottle&) = delete;

    void log(LogLevel level, const std::string& line);

  private:
    static std::string withCount(const std::string& line, std::size_t more);

    std::mutex mutex_;
    const std::chrono::milliseconds interval_;
    std::optional<std::chrono::steady_clock::time_point> lastLogged_;
    std::size_t untold_ = 0;
    LogLevel lastLevel_ = LogLevel::Info;
    std::string lastLine_;
};

}  // namespace platform

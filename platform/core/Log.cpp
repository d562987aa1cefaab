#include "platform/core/Log.h"

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/core/Clock.h"

namespace platform {

namespace {
std::mutex g_logMutex;
LogSink g_sink;
// Read without the lock by logf, which skips formatting a line nobody would see.
std::atomic<bool> g_hasSink{false};

LogLevel levelFromEnv() {
    const char* v = std::getenv("VELMORA_LOG");
    if (!v) return LogLevel::Info;
    if (!std::strcmp(v, "debug")) return LogLevel::Debug;
    if (!std::strcmp(v, "warning")) return LogLevel::Warning;
    if (!std::strcmp(v, "error")) return LogLevel::Error;
    return LogLevel::Info;
}
std::atomic<LogLevel> g_level{levelFromEnv()};

const char* levelName(LogLevel l) {
    switch (l) {
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
    }
    return "?";
}
}  // namespace

void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_sink = std::move(sink);
    g_hasSink = static_cast<bool>(g_sink);
}

void setLogLevel(LogLevel level) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_level = level;
}

void log(LogLevel level, std::string_view message) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_sink) {
        g_sink(level, message);
        return;
    }
    if (level < g_level) return;
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm t;
    localtime_r(&tv.tv_sec, &t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %T", &t);
    std::fprintf(stderr, "%s.%06ld [%s] %.*s\n", stamp, static_cast<long>(tv.tv_usec), levelName(level),
                 static_cast<int>(message.size()), message.data());
}

void logf(LogLevel level, const char* format, ...) {
    // Debug lines sit on hot paths (a button press passes several); below the level they cost
    // nothing.
    if (level < g_level.load(std::memory_order_relaxed) && !g_hasSink.load(std::memory_order_relaxed)) return;
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    log(level, buf);
}

LogThrottle::LogThrottle(std::chrono::milliseconds interval) : interval_(interval) {}

LogThrottle::~LogThrottle() {
    // The last line stands for itself; the count is of those before it.
    if (untold_) platform::log(lastLevel_, withCount(lastLine_, untold_ - 1));
}

std::string LogThrottle::withCount(const std::string& line, std::size_t more) {
    if (!more) return line;
    return line + " (and " + std::to_string(more) + " more like it since the last report)";
}

void LogThrottle::log(LogLevel level, const std::string& line) {
    std::string told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = clock().now();
        lastLevel_ = level;
        if (lastLogged_ && now - *lastLogged_ < interval_) {
            ++untold_;
            lastLine_ = line;
            return;
        }
        told = withCount(line, untold_);
        lastLogged_ = now;
        untold_ = 0;
    }
    platform::log(level, told);
}

}  // namespace platform

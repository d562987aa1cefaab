#include "platform/core/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace platform {

namespace {
std::mutex g_logMutex;
LogSink g_sink;

LogLevel levelFromEnv() {
    const char* v = std::getenv("VELMORA_LOG");
    if (!v) return LogLevel::Info;
    if (!std::strcmp(v, "debug")) return LogLevel::Debug;
    if (!std::strcmp(v, "warning")) return LogLevel::Warning;
    if (!std::strcmp(v, "error")) return LogLevel::Error;
    return LogLevel::Info;
}
LogLevel g_level = levelFromEnv();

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
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    log(level, buf);
}

}  // namespace platform

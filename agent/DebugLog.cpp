#include "agent/DebugLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "agent/TimeText.h"
#include "platform/core/FileUtil.h"

namespace vaclient::dbg {

namespace {
std::mutex g_mutex;
std::FILE* g_file = nullptr;
bool g_open = false;  // a log was asked for (it may still be silent)

void writeLocked(std::string_view prefix, std::string_view text) {
    if (!g_file) return;
    std::string line;
    line.reserve(prefix.size() + text.size() + 1);
    line.append(prefix).append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), g_file);
    std::fflush(g_file);
}
}  // namespace

bool open(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    // Its place comes from the user's preferences: a pipe there must not hold the agent.
    const int fd = platform::openRegularFile(path, SIZE_MAX, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd >= 0 && !(g_file = ::fdopen(fd, "a"))) ::close(fd);
    g_open = true;
    writeLocked(maketimestamp() + " ", "STARTUP DEBUG LOG");
    return g_file != nullptr;
}

void close() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    g_open = false;
}

bool enabled() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_file != nullptr;
}

void debugline(std::string_view text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_file) return;
    writeLocked(maketimestamp() + " ", text);
}

void debugstreamline(const char* format, ...) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_file) return;
    }
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    debugline(buf);
}

void rawline(std::string_view text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    writeLocked({}, text);
}

}  // namespace vaclient::dbg

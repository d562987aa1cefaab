#include "agent/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "agent/Registry.h"
#include "agent/TimeText.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"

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
    // Its place comes from the user's preferences: a pipe there must not hold the agent, and the log
    // (which holds the user's events) goes into no file but the user's alone, closed to others.
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    std::string why;
    struct stat st {};
    if (fd < 0) {
        if (errno == ELOOP) why = "a link";
        if (errno == ENXIO || errno == ENODEV) why = "not a regular file";
    } else if (platform::checkRegularFile(fd, SIZE_MAX, &why) != 0 || ::fstat(fd, &st) != 0 ||
               !(why = whyNotOwnAlone(st)).empty()) {
        ::close(fd);
        fd = -1;
    } else if ((st.st_mode & 07777) != 0600) {
        ::fchmod(fd, 0600);
    }
    if (!why.empty())
        platform::logf(platform::LogLevel::Warning, "refusing to open %s: %s", path.c_str(), why.c_str());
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

#pragma once

// What another program or user may put where a program expects one of its files: a named pipe
// (reading it waits for a writer for ever), a link to an endless device, a folder, or a file far
// larger than any real one. Each is made in place of a path, its folder made first.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/Log.h"

enum class HostileFile { NamedPipe, LinkToDevZero, Folder, Oversized };

struct HostileFileKind {
    HostileFile kind;
    const char* name;
};

inline constexpr HostileFileKind kHostileFileKinds[] = {
    {HostileFile::NamedPipe, "a named pipe"},
    {HostileFile::LinkToDevZero, "a link to /dev/zero"},
    {HostileFile::Folder, "a folder"},
    {HostileFile::Oversized, "an oversized file"},
};

// Replaces whatever is at `path`. The oversized file is sparse (`size` bytes, next to no disk).
inline bool placeHostileFile(const std::string& path, HostileFile kind, std::size_t size) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    switch (kind) {
        case HostileFile::NamedPipe:
            return ::mkfifo(path.c_str(), 0600) == 0;
        case HostileFile::LinkToDevZero:
            return ::symlink("/dev/zero", path.c_str()) == 0;
        case HostileFile::Folder:
            return std::filesystem::create_directory(path, ec);
        case HostileFile::Oversized: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) return false;
            const bool made = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
            ::close(fd);
            return made;
        }
    }
    return false;
}

// What may stand where a program keeps a file or folder of its own: a link to another file or folder
// (a target that must stay untouched), a named pipe, a folder. Made at `path` (its folder exists).
enum class PlantedEntry { LinkToFile, LinkToFolder, NamedPipe, Folder };

inline bool plantEntry(const std::string& path, PlantedEntry kind, const std::string& fileTarget,
                       const std::string& folderTarget) {
    switch (kind) {
        case PlantedEntry::LinkToFile:
            return ::symlink(fileTarget.c_str(), path.c_str()) == 0;
        case PlantedEntry::LinkToFolder:
            return ::symlink(folderTarget.c_str(), path.c_str()) == 0;
        case PlantedEntry::NamedPipe:
            return ::mkfifo(path.c_str(), 0600) == 0;
        case PlantedEntry::Folder:
            return ::mkdir(path.c_str(), 0700) == 0;
    }
    return false;
}

// A bound of seconds for one row of a test that plants a named pipe where a program keeps a file:
// a row whose code opens, reads or writes the pipe and waits there fails with the row's name once the
// bound has passed, and the pipe's other end is then opened and closed again until the row goes on,
// so that the blocked call returns and the test ends at once instead of at the executable's bound.
// Lives as long as the row.
class PipeWatch {
  public:
    PipeWatch(std::string row, std::string pipe, std::chrono::seconds bound = std::chrono::seconds(10))
        : thread_([this, row = std::move(row), pipe = std::move(pipe), bound] { watch(row, pipe, bound); }) {}
    ~PipeWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    PipeWatch(const PipeWatch&) = delete;
    PipeWatch& operator=(const PipeWatch&) = delete;

  private:
    void watch(const std::string& row, const std::string& pipe, std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        if (ended_.wait_for(lock, bound, [this] { return done_; })) return;
        ADD_FAILURE() << "\"" << row << "\" still waits on the pipe at " << pipe << " after " << bound.count()
                      << " s";
        // A write the open lets through then meets a pipe without a reader: an error, not the signal.
        ::signal(SIGPIPE, SIG_IGN);
        while (!ended_.wait_for(lock, std::chrono::milliseconds(10), [this] { return done_; })) {
            const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ::close(fd);
        }
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

// Log lines while it lives, for tests that check a refusal is told.
class CapturedLog {
  public:
    CapturedLog() {
        platform::setLogSink([this](platform::LogLevel, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~CapturedLog() { platform::setLogSink(nullptr); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Whether a line holds both texts.
    bool has(std::string_view a, std::string_view b = {}) const {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

#include "platform/core/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/core/Log.h"

namespace platform {

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

void refuse(const std::string& hostFile, const std::string& why) {
    logf(LogLevel::Warning, "refusing to open %s: %s", hostFile.c_str(), why.c_str());
}

template <typename Bytes>
bool readAtMost(int fd, std::size_t limit, Bytes& out) {
    Bytes data;
    // Read straight into the result, room made for the size the file has now (it may still grow
    // or shrink while it is read) and one byte more, which tells the end without another step.
    struct stat st {};
    const std::size_t expected =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? std::min(static_cast<std::size_t>(st.st_size), limit) : 0;
    data.resize(std::max<std::size_t>(expected + 1, 8192));
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            if (used > limit) {
                errno = EFBIG;
                return false;
            }
            data.resize(std::min(used * 2, limit + 1));
        }
        ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used > limit) {
            errno = EFBIG;
            return false;
        }
    }
    data.resize(used);
    out.swap(data);
    return true;
}

template <typename Bytes>
bool readWhole(const std::string& hostFile, std::size_t maxBytes, Bytes& out) {
    const int fd = openRegularFile(hostFile, maxBytes);
    if (fd < 0) return false;
    const bool ok = readToEnd(fd, maxBytes, out);
    const int saved = errno;
    ::close(fd);
    if (!ok && saved == EFBIG)
        refuse(hostFile, "it grew past " + std::to_string(maxBytes) + " bytes while read");
    errno = saved;
    return ok;
}

}  // namespace

int openRegularFile(const std::string& hostFile, std::size_t maxBytes, int flags, unsigned mode) {
    const int fd = ::open(hostFile.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        // A folder opened for writing, a named pipe opened for writing without a reader, a device
        // without its driver: refused as the same things are below.
        if (errno == EISDIR || errno == ENXIO || errno == ENODEV) {
            refuse(hostFile, errno == EISDIR ? "a folder" : "not a regular file");
            errno = EINVAL;
        }
        return -1;
    }
    std::string why;
    const int error = checkRegularFile(fd, maxBytes, &why);
    if (error) {
        ::close(fd);
        if (!why.empty()) refuse(hostFile, why);
        errno = error;
        return -1;
    }
    // Regular files never block; the flag goes so that later reads and writes behave as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int checkRegularFile(int fd, std::size_t maxBytes, std::string* why) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) {
        if (why) *why = kindOf(st.st_mode);
        return EINVAL;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        if (why)
            *why =
                std::to_string(st.st_size) + " bytes, more than the " + std::to_string(maxBytes) + " allowed";
        return EFBIG;
    }
    return 0;
}

bool readToEnd(int fd, std::size_t maxBytes, std::vector<std::uint8_t>& out) {
    return readAtMost(fd, maxBytes, out);
}

bool readToEnd(int fd, std::size_t maxBytes, std::string& out) {
    return readAtMost(fd, maxBytes, out);
}

bool readFile(const std::string& hostFile, std::vector<std::uint8_t>& out, std::size_t maxBytes) {
    return readWhole(hostFile, maxBytes, out);
}

bool readTextFile(const std::string& hostFile, std::string& out, std::size_t maxBytes) {
    return readWhole(hostFile, maxBytes, out);
}

bool writeFileAtomically(const std::string& hostFile, const std::vector<std::uint8_t>& bytes, unsigned mode,
                         const std::function<bool()>& beforeRename) {
    if (hostFile.empty()) return false;
    std::string tmpl = hostFile + ".tmp.XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    // The first step that fails gives errno, whatever the clean-up after it does.
    int error = 0;
    auto step = [&error](bool done) {
        if (!done && error == 0) error = errno != 0 ? errno : EIO;
        return done && error == 0;
    };
    bool ok = step(::fchmod(fd, static_cast<mode_t>(mode)) == 0);
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;  // nothing taken: the device is full
        if (n <= 0)
            ok = step(false);
        else
            done += static_cast<std::size_t>(n);
    }
    if (ok) ok = step(::fsync(fd) == 0);
    if (::close(fd) != 0) ok = step(false);
    if (ok && beforeRename && !beforeRename()) {
        errno = ECANCELED;
        ok = step(false);
    }
    if (ok) ok = step(::rename(tmpl.c_str(), hostFile.c_str()) == 0);
    if (!ok) {
        ::unlink(tmpl.c_str());
        errno = error;
    }
    return ok;
}

namespace {
std::atomic<void (*)(int, const char*)> g_beforeKeepingAside{nullptr};
}  // namespace

void setBeforeKeepingAsideForTesting(void (*hook)(int dirFd, const char* aside)) {
    g_beforeKeepingAside.store(hook);
}

std::string keepFileAside(const std::string& hostFile, const std::string& suffix) {
    return keepFileAsideAt(AT_FDCWD, hostFile, suffix);
}

std::string keepFileAsideAt(int dirFd, const std::string& name, const std::string& suffix) {
    // A name is taken only if it is free at the rename itself, so no kept file is ever replaced. The
    // first thousand are numbered; past them a name is made from the moment, so that a folder full of
    // kept files never holds up the caller.
    constexpr int kNumbered = 1000, kMoments = 100;
    struct stat st {};
    for (int n = 1; n <= kNumbered + kMoments; ++n) {
        std::string aside = name + suffix;
        if (n > kNumbered)
            aside += "-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
        else if (n > 1)
            aside += "-" + std::to_string(n);
        if (::fstatat(dirFd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (const auto hook = g_beforeKeepingAside.load()) hook(dirFd, aside.c_str());
        int moved = ::renameat2(dirFd, name.c_str(), dirFd, aside.c_str(), RENAME_NOREPLACE);
        // A file system that cannot rename without replacing: the name was free a moment ago.
        if (moved != 0 && errno == EINVAL) moved = ::renameat(dirFd, name.c_str(), dirFd, aside.c_str());
        if (moved == 0) return aside;
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

bool keepDamagedFileAside(const std::string& hostFile, const std::string& what, const std::string& why) {
    const std::string aside = keepFileAside(hostFile);
    if (aside.empty()) {
        logf(LogLevel::Error, "%s %s %s and cannot be moved aside", what.c_str(), hostFile.c_str(),
             why.c_str());
        return false;
    }
    logf(LogLevel::Error, "%s %s %s; kept as %s", what.c_str(), hostFile.c_str(), why.c_str(), aside.c_str());
    return true;
}

bool setUserExtendedAttribute(const std::string& hostPath, const std::string& name,
                              const std::vector<std::uint8_t>& value) {
    const std::string key = "user." + name;
    return ::lsetxattr(hostPath.c_str(), key.c_str(), value.data(), value.size(), 0) == 0;
}

}  // namespace platform

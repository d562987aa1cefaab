#pragma once

// A chain of folders deeper than any path can name ("d/d/d/..."), made and removed one level at a
// time through descriptors, as someone who wants a tree walk to fail would make it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>

// Makes the folder `name` in dirFd with a chain of folders "d" below it, `depth` levels in all.
inline bool makeFolderChain(int dirFd, const std::string& name, std::size_t depth) {
    if (::mkdirat(dirFd, name.c_str(), 0755) != 0) return false;
    int level = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (std::size_t i = 1; level >= 0 && i < depth; ++i) {
        const int next = ::mkdirat(level, "d", 0755) == 0
                             ? ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                             : -1;
        ::close(level);
        level = next;
    }
    if (level < 0) return false;
    ::close(level);
    return true;
}

// Removes such a chain whatever its depth: down to its last level, then back up through "..",
// removing the level just left each time.
inline bool removeFolderChain(int dirFd, const std::string& name) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int level = ::openat(dirFd, name.c_str(), kFlags);
    if (level < 0) return false;
    std::size_t depth = 0;
    for (int next; (next = ::openat(level, "d", kFlags)) >= 0; ++depth) {
        ::close(level);
        level = next;
    }
    bool ok = true;
    for (; depth > 0; --depth) {
        const int up = ::openat(level, "..", kFlags);
        ::close(level);
        level = up;
        if (level < 0 || ::unlinkat(level, "d", AT_REMOVEDIR) != 0) {
            ok = false;
            break;
        }
    }
    if (level >= 0) ::close(level);
    return ok && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
}

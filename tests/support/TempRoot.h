#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/DeviceLockSets.h"

// A private $VELMORA_ROOT for one test, removed afterwards with the device lock sets recorded on it
// (DeviceLockSets.h). Beside the root lies its record (the process's id, "<root>.run"), which the
// process keeps locked while the root is in use; the root itself holds only what the test puts
// there. A test process that is killed cannot remove its root: the first TempRoot of a later run
// removes every root whose record no process holds any more.
class TempRoot {
  public:
    static constexpr const char* kRecordSuffix = ".run";

    TempRoot() {
        static std::once_flag swept;
        std::call_once(swept, [] { removeRootsOfEndedRuns("/tmp"); });
        char tmpl[] = "/tmp/velmora-test-XXXXXX";
        made_ = ::mkdtemp(tmpl) != nullptr;
        path_ = made_ ? tmpl : "/tmp";  // the fallback is not this object's to remove
        if (made_) record_ = holdRecord(path_);
        ::setenv("VELMORA_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        std::error_code ec;
        // The record stays locked until both have gone, so that no other run takes them for an ended one's.
        if (made_) {
            removeRecordedDeviceLockSets(path_);
            std::filesystem::remove_all(path_, ec);
        }
        if (record_ >= 0) {
            ::unlink((path_ + kRecordSuffix).c_str());
            ::close(record_);
        }
        ::unsetenv("VELMORA_ROOT");
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& path() const { return path_; }

    // Removes, in `parent`, the test roots whose run has ended: for each record ("velmora-test-*.run")
    // that is a file of this user no process holds locked, the folder it stands beside when that is a
    // folder of this user, the very one the record names (its device and inode), with no file system
    // mounted at it or inside, and the device lock sets recorded in it (DeviceLockSets.h); then the
    // record. The removal never leaves the root's file system. A folder without a record (another
    // kind of run's, or one being made), a record that is a link or names no root (an older run's),
    // and anything of another user's stay.
    static void removeRootsOfEndedRuns(const std::string& parent) {
        const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parentFd < 0) return;
        // Mount points are compared with the folder's canonical path, which is what the kernel reports.
        const std::string canonical = canonicalPath(parentFd);
        const auto mounts = mountPoints();
        const std::string suffix = kRecordSuffix;
        std::vector<std::string> names;
        if (canonical.empty() || !entryNames(parentFd, &names)) names.clear();
        for (const auto& name : names) {
            if (name.rfind("velmora-test-", 0) != 0 || name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const int record =
                ::openat(parentFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (record < 0) continue;
            struct stat recordStat {};
            FolderId recorded{};
            // The lock stays held while the root goes, so two later runs do not both take it.
            if (::fstat(record, &recordStat) == 0 && S_ISREG(recordStat.st_mode) &&
                recordStat.st_uid == ::geteuid() && ::flock(record, LOCK_EX | LOCK_NB) == 0 &&
                removeEndedRoot(parentFd, canonical, name.substr(0, name.size() - suffix.size()),
                                recordedRoot(record, &recorded) ? &recorded : nullptr, mounts)) {
                // Unless a run that got the lock after another had removed both finds a new record there.
                struct stat now {};
                if (::fstatat(parentFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                    now.st_ino == recordStat.st_ino && now.st_dev == recordStat.st_dev)
                    ::unlinkat(parentFd, name.c_str(), 0);
            }
            ::close(record);
        }
        ::close(parentFd);
    }

    // What a run's record says of the folder `folder` as it is now: the run's process and the root's
    // device and inode.
    static std::string recordText(const std::string& folder) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) return {};
        return std::to_string(::getpid()) + "\n" + std::to_string(st.st_dev) + " " +
               std::to_string(st.st_ino) + "\n";
    }

    // Removes the folder `folder` (not followed if a link) with everything below it on its own file
    // system: nothing mounted at it (then nothing goes) or below it (what holds it stays) is entered.
    // Whether it is gone.
    static bool removeFolderOnItsFileSystem(const std::string& folder) {
        const auto slash = folder.rfind('/');
        if (slash == std::string::npos || slash + 1 == folder.size()) return false;
        const int parentFd =
            ::open(slash == 0 ? "/" : folder.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parentFd < 0) return false;
        const bool removed = removeOnOneFileSystem(parentFd, folder.substr(slash + 1), nullptr);
        ::close(parentFd);
        return removed;
    }

  private:
    // A folder as the walk knows it: its device, inode and the mount it was reached through (a bind
    // mount of the same file system shares the device, never the mount).
    struct FolderId {
        dev_t dev = 0;
        ino_t ino = 0;
        std::uint64_t mount = 0;
        bool operator==(const FolderId& o) const { return dev == o.dev && ino == o.ino && mount == o.mount; }
    };
    static constexpr std::size_t kMaximumRecordSize = 128;

    // False when the kernel does not tell the mount (nothing is then removed).
    static bool identify(int fd, FolderId* id) {
        struct statx sx {};
        if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &sx) != 0 ||
            (sx.stx_mask & (STATX_INO | STATX_MNT_ID)) != (STATX_INO | STATX_MNT_ID))
            return false;
        *id = FolderId{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, sx.stx_mnt_id};
        return true;
    }

    // The root the record names ("<pid>\n<device> <inode>\n"; the mount is not recorded); false for a
    // record that names none.
    static bool recordedRoot(int record, FolderId* root) {
        char text[kMaximumRecordSize + 1];
        std::size_t size = 0;
        for (ssize_t n; size < sizeof text && (n = ::pread(record, text + size, sizeof text - size,
                                                           static_cast<off_t>(size))) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            size += static_cast<std::size_t>(n);
        }
        if (size > kMaximumRecordSize) return false;
        unsigned long long pid = 0, dev = 0, ino = 0;
        int used = 0;
        const std::string line(text, size);
        if (std::sscanf(line.c_str(), "%llu\n%llu %llu\n%n", &pid, &dev, &ino, &used) != 3 ||
            static_cast<std::size_t>(used) != size)
            return false;
        *root = FolderId{static_cast<dev_t>(dev), static_cast<ino_t>(ino), 0};
        return true;
    }

    // Removes the root of an ended run; whether it is gone (or was never made).
    static bool removeEndedRoot(int parentFd, const std::string& canonicalParent, const std::string& name,
                                const FolderId* recorded, const std::vector<std::string>& mounts) {
        struct stat before {};
        if (::fstatat(parentFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISDIR(before.st_mode) || before.st_uid != ::geteuid()) return false;
        // Only the folder the run made: one made meanwhile under its name (or mounted there) is not its.
        if (!recorded || recorded->dev != before.st_dev || recorded->ino != before.st_ino) return false;
        const std::string folder = canonicalParent + (canonicalParent == "/" ? "" : "/") + name;
        for (const auto& m : mounts)
            if (m == folder || m.rfind(folder + "/", 0) == 0) return false;
        // The device lock sets the ended run made on the root go with it.
        removeRecordedDeviceLockSets(folder);
        return removeOnOneFileSystem(parentFd, name, &before);
    }

    // The names in an open folder (without "." and "..").
    static bool entryNames(int dirFd, std::vector<std::string>* names) {
        const int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
        if (!dir) {
            if (copy >= 0) ::close(copy);
            return false;
        }
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names->push_back(name);
        }
        ::closedir(dir);
        return true;
    }

    // Walks down one folder at a time, each read once, and back up through ".." checked against the
    // folder it came from: one descriptor is open whatever the depth. A folder on another device or
    // reached through another mount is never entered, and a mount at the root ends the walk first.
    static bool removeOnOneFileSystem(int parentFd, const std::string& rootName,
                                      const struct stat* expected) {
        struct Level {
            std::string name;
            FolderId id;
            std::vector<std::string> pending;
            bool kept = false;
        };
        FolderId above{}, rootId{};
        int current = ::openat(parentFd, rootName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (current < 0 || !identify(parentFd, &above) || !identify(current, &rootId) ||
            (expected && (rootId.dev != expected->st_dev || rootId.ino != expected->st_ino)) ||
            rootId.dev != above.dev || rootId.mount != above.mount) {
            if (current >= 0) ::close(current);
            return false;
        }
        std::vector<Level> levels(1);
        levels[0].name = rootName;
        levels[0].id = rootId;
        levels[0].kept = !entryNames(current, &levels[0].pending);
        while (true) {
            Level& level = levels.back();
            if (!level.pending.empty()) {
                const std::string name = std::move(level.pending.back());
                level.pending.pop_back();
                struct stat st {};
                if (::fstatat(current, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    level.kept = level.kept || errno != ENOENT;
                    continue;
                }
                if (!S_ISDIR(st.st_mode)) {
                    level.kept = (::unlinkat(current, name.c_str(), 0) != 0 && errno != ENOENT) || level.kept;
                    continue;
                }
                FolderId id{};
                const int child =
                    st.st_dev != rootId.dev
                        ? -1
                        : ::openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0 || !identify(child, &id) || id.dev != rootId.dev || id.ino != st.st_ino ||
                    id.mount != rootId.mount) {
                    if (child >= 0) ::close(child);
                    level.kept = true;
                    continue;
                }
                ::close(current);
                current = child;
                Level next;
                next.name = name;
                next.id = id;
                next.kept = !entryNames(current, &next.pending);
                levels.push_back(std::move(next));
                continue;
            }
            const std::string name = level.name;
            const bool kept = level.kept;
            if (levels.size() == 1) {
                ::close(current);
                return !kept && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
            }
            const int up = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            FolderId upId{};
            ::close(current);
            current = up;
            levels.pop_back();
            // A folder moved away meanwhile is not followed up into another tree.
            if (current < 0 || !identify(current, &upId) || !(upId == levels.back().id)) {
                if (current >= 0) ::close(current);
                return false;
            }
            if (kept || ::unlinkat(current, name.c_str(), AT_REMOVEDIR) != 0) levels.back().kept = true;
        }
    }

    // The record, made under another name and locked before it takes its own, so that no later run
    // sees it unlocked; -1 when it could not be made (the root then stays after a killed run).
    static int holdRecord(const std::string& folder) {
        const std::string text = recordText(folder);
        std::string made = folder + ".new-XXXXXX";
        const int fd = text.empty() ? -1 : ::mkostemp(made.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX) != 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()) ||
            ::rename(made.c_str(), (folder + kRecordSuffix).c_str()) != 0) {
            ::unlink(made.c_str());
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // The path the kernel gives an open folder (empty when it cannot tell).
    static std::string canonicalPath(int fd) {
        char link[PATH_MAX + 1];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, PATH_MAX);
        if (n <= 0 || link[0] != '/') return {};
        return std::string(link, static_cast<std::size_t>(n));
    }
    // The mount points this process sees (the fifth field of each mountinfo line, its "\ooo" escapes
    // read back).
    static std::vector<std::string> mountPoints() {
        std::vector<std::string> out;
        std::ifstream in("/proc/self/mountinfo");
        for (std::string id, parentId, device, source, at; in >> id >> parentId >> device >> source >> at;) {
            std::string point;
            for (std::size_t i = 0; i < at.size(); ++i) {
                const auto octal = [&](std::size_t j) { return at[j] >= '0' && at[j] <= '7'; };
                if (at[i] == '\\' && i + 3 < at.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
                    point +=
                        static_cast<char>((at[i + 1] - '0') * 64 + (at[i + 2] - '0') * 8 + (at[i + 3] - '0'));
                    i += 3;
                } else {
                    point += at[i];
                }
            }
            out.push_back(point);
            in.ignore(1 << 20, '\n');
        }
        return out;
    }

    std::string path_;
    bool made_ = false;
    int record_ = -1;
};

#include "portable-installer/PortablePackages.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <tuple>

#include "Mac/VornMgrUpdater/AuthenticateData.h"
#include "Mac/VornMgrUpdater/Downloader.h"
#include "Mac/VornMgrUpdater/Socket.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "platform/core/Dispatch.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/RaisedRights.h"
#include "platform/core/Timer.h"
#include "platform/volumes/Volumes.h"
#include "portable-installer/CommonSettings.h"

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool hidden(const std::string& name) {
    return name.rfind('.', 0) == 0;
}

// The test hooks are set on the test's thread while copies run on workers (and a controller let go on
// a worker stops its copy there): each is read and set under one lock, and called from a copy.
std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}

// A hook tests set to watch or stop a copy; copies on worker threads take a copy of it under the lock.
template <class Function>
class TestHook {
  public:
    Function get() {
        std::lock_guard lock(hookMutex());
        return hook_;
    }
    void set(Function hook) {
        std::lock_guard lock(hookMutex());
        hook_ = std::move(hook);
    }

  private:
    Function hook_;
};

TestHook<std::function<void(const std::string&)>> gEntryHook, gBlockHook, gWorkingNameHook;
TestHook<std::function<void()>> gStopHook, gSwapHook;

std::function<void(const std::string&)> entryHook() { return gEntryHook.get(); }
std::function<void()> stopHook() { return gStopHook.get(); }
std::function<void()> swapHook() { return gSwapHook.get(); }
std::function<void(const std::string&)> blockHook() { return gBlockHook.get(); }
std::function<void(const std::string&)> workingNameHook() { return gWorkingNameHook.get(); }

std::atomic<bool>& noReplaceRefused() {
    static std::atomic<bool> refused{false};
    return refused;
}

namespace raised = platform::raised;
using raised::UniqueFd;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The largest settings document an update carries over.
constexpr std::size_t kSettingsLimit = 64u << 20;
// The manifest at the top of the copy: the files the installer put into it, "<size> <sha-256> <path>"
// a line. It travels with the drive, so a run on any computer knows what the copy's own files are.
constexpr const char* kManifestName = ".vorn-installed";

bool isBundleName(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0;
}

// Whether a path below the copy lies inside an application bundle (what is found there is never
// taken for the user's: a bundle holds what its version put there).
bool inBundle(const std::string& path) {
    for (std::size_t at = 0, slash; (slash = path.find('/', at)) != std::string::npos; at = slash + 1)
        if (isBundleName(path.substr(at, slash - at))) return true;
    return false;
}

// One walk through a tree of folders held by descriptors: where a failure is told, whether the copy
// was asked to stop, and how many bytes the new copy holds.
struct TreeWalk {
    const std::atomic<bool>& stop;
    std::atomic<std::uint64_t>& bytes;
    std::string failure;
    // The drive ran out of room (or the quota did) during the copy.
    bool noSpace = false;
    bool fail(const std::string& what, int error) {
        if (failure.empty()) failure = what + ": " + std::strerror(error);
        if (error == ENOSPC || error == EDQUOT) noSpace = true;
        return false;
    }
    bool stopped() {
        if (!stop) return false;
        if (failure.empty()) failure = "the copy was stopped";
        return true;
    }
};

// Opens an entry once, without following a link and without blocking on a device. Invalid with
// errno ELOOP for a link.
UniqueFd openEntryAt(int dirFd, const std::string& name, struct stat& st) {
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.valid() && ::fstat(fd.get(), &st) != 0) return {};
    return fd;
}

bool renameNoReplace(int dirFd, const std::string& from, const std::string& to);

// The name a file of the installer's is written under until it is complete: ".vorn-part-<random>". A
// run cut short leaves at most such a file, never a part of a file under a name of its own, and a
// later run removes it with the folder of the installer's it lies in.
constexpr const char* kPartPrefix = ".vorn-part-";

// Whether `name` is one a file of the installer's is written under until complete: a part name, or
// ".<name>.<process>.<count>.new", what a document written beside its place is written under.
bool partName(const std::string& name) {
    if (name.rfind(kPartPrefix, 0) == 0) return true;
    if (name.size() < 9 || name.front() != '.' || name.compare(name.size() - 4, 4, ".new") != 0) return false;
    std::size_t end = name.size() - 4;
    for (int number = 0; number < 2; ++number) {
        const auto dot = name.rfind('.', end - 1);
        if (dot == std::string::npos || dot == 0 || dot + 1 == end ||
            name.find_first_not_of("0123456789", dot + 1) < end)
            return false;
        end = dot;
    }
    return end > 1;
}

// Gives a copied file the modification time and the "user." extended attributes of its source, where
// the drive keeps them (nothing fails where it does not).
void keepTimeAndAttributes(int from, int to, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(to, times);
    std::vector<char> names(64u << 10), value(64u << 10);
    const ssize_t length = ::flistxattr(from, names.data(), names.size());
    for (ssize_t at = 0; at < length;) {
        const std::string attribute(names.data() + at);
        at += static_cast<ssize_t>(attribute.size()) + 1;
        if (attribute.rfind("user.", 0) != 0) continue;
        const ssize_t size = ::fgetxattr(from, attribute.c_str(), value.data(), value.size());
        if (size >= 0) ::fsetxattr(to, attribute.c_str(), value.data(), static_cast<std::size_t>(size), 0);
    }
}

// Writes the file `name` of dirFd under a part name, filled by `fill`, and renames it to `name` once it
// is complete: over the file standing there with `replace`, else only where nothing stands. The part
// goes when the file cannot be completed. False with errno.
bool placeFile(int dirFd, const std::string& name, unsigned mode, bool replace,
               const std::function<bool(int)>& fill) {
    std::random_device random;
    std::string part;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        part = kPartPrefix + std::string(suffix);
        fd = UniqueFd(
            ::openat(dirFd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
        if (!fd.valid() && errno != EEXIST) return false;
    }
    if (!fd.valid()) return false;
    bool placed = fill(fd.get()) && ::close(fd.release()) == 0;
    if (placed && !replace) {
        placed = renameNoReplace(dirFd, part, name);
    } else if (placed) {
        placed = ::renameat(dirFd, part.c_str(), dirFd, name.c_str()) == 0;
        // A driver that renames nothing over a file: the old file goes once the new one is complete.
        struct stat old {};
        if (!placed && ::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
            placed = ::unlinkat(dirFd, name.c_str(), 0) == 0 &&
                     ::renameat(dirFd, part.c_str(), dirFd, name.c_str()) == 0;
    }
    if (placed) return true;
    const int error = errno;
    ::unlinkat(dirFd, part.c_str(), 0);
    errno = error;
    return false;
}

bool copyBytes(int from, int to, TreeWalk& walk, const std::string& shown) {
    if (walk.stopped()) return false;
    const auto hook = blockHook();
    const bool copied = raised::copyFileData(from, to, [&](std::uint64_t written) {
        walk.bytes += written;
        if (hook) hook(shown);
        return !walk.stop;
    });
    if (copied) return true;
    if (errno != ECANCELED) return walk.fail("cannot copy " + shown, errno);
    walk.stopped();
    return false;
}

// Copies the entry `name` of one folder into another under the same name, a folder with its content
// walked one level at a time, a file with its bytes and permissions. Links and special files are
// left out (packages hold none; one could lead anywhere). With keepExisting an entry the target
// already has at the top stays. Any failing entry fails the copy (the new copy would be incomplete).
// A copy made over the copy at its place: folders there are used, files there replaced, and those
// `unchanged` (by their path below `top`, the shown path of the copy) are left as they are.
struct InPlace {
    std::string top;
    std::function<bool(const std::string& path)> unchanged;
};

bool copyEntryAt(int from, int to, const std::string& name, TreeWalk& walk, const std::string& shown,
                 bool insideBundle, bool keepExisting = false, const InPlace* inPlace = nullptr) {
    using raised::TreeEntry;
    using raised::TreeStep;
    std::vector<std::string> folders{shown};  // the shown path of each folder the walk is in
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t bundleDepth = kNone;  // the depth of the application bundle the walk is in
    auto copied = [&](const std::string& path) {
        if (walk.stopped()) return TreeStep::Stop;
        if (const auto hook = entryHook()) hook(path);
        return TreeStep::Go;
    };
    auto failed = [&](const std::string& what, int error) {
        walk.fail(what, error);
        return TreeStep::Stop;
    };
    raised::TreeVisitor copy;
    copy.reached = [&](const TreeEntry& e) {
        if (walk.stopped()) return TreeStep::Stop;
        const std::string path = folders.back() + "/" + e.name;
        const bool keep = keepExisting && e.depth == 0;
        // What is carried over is the user's own: another account's entry, put there while the copy
        // was open to others, stays behind (and with it the previous copy, kept whole).
        if (keepExisting && e.st.st_uid != ::geteuid())
            return S_ISDIR(e.st.st_mode) ? TreeStep::Skip : TreeStep::Go;
        if (S_ISDIR(e.st.st_mode)) {
            if (::mkdirat(e.pairDirFd, e.pairName.c_str(), 0755) != 0 &&
                !((keep || inPlace) && errno == EEXIST))
                return failed("cannot make " + path, errno);
            return TreeStep::Go;
        }
        if (!S_ISREG(e.st.st_mode)) return TreeStep::Go;
        struct stat st {};
        if (keep && ::fstatat(e.pairDirFd, e.pairName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return TreeStep::Go;
        if (inPlace && inPlace->unchanged(path.substr(inPlace->top.size() + 1))) {
            walk.bytes += static_cast<std::uint64_t>(e.st.st_size);
            return copied(path);
        }
        UniqueFd source = openEntryAt(e.dirFd, e.name, st);
        if (!source.valid() && errno == ELOOP) return TreeStep::Go;  // a link put there meanwhile
        if (!source.valid() || !S_ISREG(st.st_mode))
            return failed("cannot open " + path, source.valid() ? EINVAL : errno);
        // Written under a part name and renamed once complete: a copy cut short leaves no part of a
        // file under the file's name.
        if (!placeFile(e.pairDirFd, e.pairName, st.st_mode, inPlace != nullptr, [&](int target) {
                if (!copyBytes(source.get(), target, walk, path)) return false;
                keepTimeAndAttributes(source.get(), target, st);
                return true;
            }))
            return failed("cannot make " + path, errno);
        return copied(path);
    };
    copy.entered = [&](const TreeEntry& e) {
        if (!insideBundle && bundleDepth == kNone && isBundleName(e.name)) bundleDepth = e.depth;
        folders.push_back(folders.back() + "/" + e.name);
        return TreeStep::Go;
    };
    copy.left = [&](const TreeEntry& e) {
        // An empty quarantine attribute where the file system keeps one (FAT keeps none; no failure).
        if (e.depth == bundleDepth) {
            ::fsetxattr(e.pairFd, "user.com.apple.quarantine", "", 0, 0);
            bundleDepth = kNone;
        }
        const std::string path = folders.back();
        folders.pop_back();
        return copied(path);
    };
    std::string failure;
    if (raised::walkTreeAt(from, name, copy, to, name, &failure)) return true;
    if (walk.failure.empty()) walk.failure = "cannot copy " + shown + "/" + name + ": " + failure;
    return false;
}

// Copies the content of one folder into another, entry by entry.
bool copyFolderContent(int from, int to, TreeWalk& walk, const std::string& shown, bool skipHidden,
                       bool insideBundle, const InPlace* inPlace = nullptr) {
    const auto names = raised::entryNames(from);
    if (!names) return walk.fail("cannot list " + shown, errno);
    for (const auto& name : *names) {
        if (skipHidden && hidden(name)) continue;
        if (!copyEntryAt(from, to, name, walk, shown, insideBundle, false, inPlace)) return false;
    }
    return true;
}

// Carries every settings document of the previous copy's folder `from` to its place in the new one,
// made folder by folder below `to` when first needed. The previous copy is the drive's: its folders
// are walked one level at a time, as deep as walks go.
bool carrySettings(int from, int to, TreeWalk& walk, const std::string& shown) {
    using raised::TreeEntry;
    using raised::TreeStep;
    const auto names = raised::entryNames(from);
    if (!names) return walk.fail("cannot list " + shown, errno);
    std::vector<std::string> below;  // the folders the walk is in, below `from`
    raised::TreeVisitor carry;
    carry.reached = [&](const TreeEntry& e) {
        if (walk.stopped()) return TreeStep::Stop;
        if (e.name != "settings.json" || !S_ISREG(e.st.st_mode)) return TreeStep::Go;
        std::string path = shown;
        for (const auto& folder : below) path += "/" + folder;
        path += "/" + e.name;
        const auto bytes = raised::readRegularFileAt(e.dirFd, e.name, kSettingsLimit);
        if (!bytes) {
            walk.fail("cannot keep " + path, errno ? errno : EFBIG);
            return TreeStep::Stop;
        }
        UniqueFd place(::dup(to));
        for (const auto& folder : below) {
            place = raised::openDirectoryAt(place.get(), folder, 0755);
            if (!place.valid()) {
                walk.fail("cannot keep " + path, errno);
                return TreeStep::Stop;
            }
        }
        if (!raised::writeFileAt(place.get(), e.name, *bytes, e.st.st_mode & 0777)) {
            walk.fail("cannot keep " + path, errno);
            return TreeStep::Stop;
        }
        walk.bytes += bytes->size();
        return TreeStep::Go;
    };
    carry.entered = [&](const TreeEntry& e) {
        below.push_back(e.name);
        return TreeStep::Go;
    };
    carry.left = [&](const TreeEntry&) {
        below.pop_back();
        return TreeStep::Go;
    };
    for (const auto& name : *names) {
        std::string failure;
        if (raised::walkTreeAt(from, name, carry, -1, {}, &failure)) continue;
        if (walk.failure.empty())
            walk.failure = "cannot keep the settings below " + shown + "/" + name + ": " + failure;
        return false;
    }
    return true;
}

// What the previous copy keeps is carried into the new one: its hidden top-level entries and, in an
// update, every settings document at its place.
bool carryOver(int previous, int staging, bool keepSettings, TreeWalk& walk, const std::string& shown) {
    const auto names = raised::entryNames(previous);
    if (!names) return walk.fail("cannot list " + shown, errno);
    for (const auto& name : *names)
        if (hidden(name) && name != kManifestName && !partName(name) &&
            !copyEntryAt(previous, staging, name, walk, shown, false, true))
            return false;
    return !keepSettings || carrySettings(previous, staging, walk, shown);
}

bool ownEntry(const struct stat& st);

// Opens the folder `path` ("a/b") below dirFd, made folder by folder where `make`; invalid when a
// part of the way is missing or no folder.
UniqueFd folderBelow(int dirFd, const std::string& path, bool make) {
    UniqueFd place(::dup(dirFd));
    for (std::size_t at = 0; place.valid() && at < path.size();) {
        const auto slash = std::min(path.find('/', at), path.size());
        place = raised::openDirectoryAt(place.get(), path.substr(at, slash - at),
                                        make ? std::optional<unsigned>(0755) : std::nullopt);
        at = slash + 1;
    }
    return place;
}

// Carries the user's files of the previous copy (by their paths below it) into the new copy, each
// only where the new copy has nothing at its path; `carried` gets those that came along. A file that
// is gone or changed its kind meanwhile is left where it is (the previous copy then stays whole).
bool carryFiles(int previous, int staging, const std::vector<std::string>& paths, TreeWalk& walk,
                const std::string& shown, std::vector<std::string>& carried) {
    for (const auto& path : paths) {
        if (walk.stopped()) return false;
        const auto slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
        const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        const UniqueFd from = folderBelow(previous, folder, false);
        struct stat st {};
        const UniqueFd source = from.valid() ? openEntryAt(from.get(), name, st) : UniqueFd();
        if (!source.valid() || !S_ISREG(st.st_mode) || !ownEntry(st)) continue;
        const UniqueFd to = folderBelow(staging, folder, true);
        if (!to.valid()) continue;  // a file of the package's where the user has a folder
        struct stat there {};
        if (::fstatat(to.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (!placeFile(to.get(), name, st.st_mode, false, [&](int target) {
                if (!copyBytes(source.get(), target, walk, shown + "/" + path)) return false;
                keepTimeAndAttributes(source.get(), target, st);
                return true;
            }))
            return walk.fail("cannot keep " + shown + "/" + path, errno);
        carried.push_back(path);
    }
    return true;
}

// The room the new copy takes on the drive: the packages' entries and the hidden entries the
// previous copy passes on (a file's holes take none where the drive keeps holes).
std::uint64_t roomForNewCopy(int source, int drive, int previous) {
    const bool holesWritten = raised::targetWritesHoles(drive);
    std::uint64_t total = 0;
    for (const auto& entry : raised::entryNames(source).value_or(std::vector<std::string>{}))
        if (!hidden(entry)) total += raised::dataBytesAt(source, entry, holesWritten);
    if (previous >= 0)
        for (const auto& entry : raised::entryNames(previous).value_or(std::vector<std::string>{}))
            if (hidden(entry)) total += raised::dataBytesAt(previous, entry, holesWritten);
    return total;
}

bool sameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The entry of the previous copy that the copy would carry over (its hidden entries, and in an
// update everything, where settings documents are looked for) and no walk can go through whole (a
// tree deeper than walks go, a folder that cannot be read); empty when there is none.
std::string entryNotWalkable(int previous, bool keepSettings, std::string& failure) {
    for (const auto& name : raised::entryNames(previous).value_or(std::vector<std::string>{}))
        if ((keepSettings || hidden(name)) && !raised::walkTreeAt(previous, name, {}, -1, {}, &failure))
            return name;
    return {};
}

// Whether accounts other than this user (and root) may rename entries of the drive's folder: its
// owner, or anyone who may write to it when it has no sticky bit.
bool othersMayRenameIn(const struct stat& folder) {
    if (folder.st_uid != ::geteuid() && folder.st_uid != 0) return true;
    return (folder.st_mode & 022) != 0 && (folder.st_mode & S_ISVTX) == 0;
}

// Whether an entry is this user's own (what else stands under the copy's names is never removed).
bool ownEntry(const struct stat& st) {
    return st.st_uid == ::geteuid();
}

// An account as a line or a page names it: its name, else its user id.
std::string accountName(unsigned uid) {
    if (const auto account = raised::accountOfUid(uid)) return account->name;
    return "user id " + std::to_string(uid);
}

// Draws names "<prefix><8 hex digits>" at random until `take` succeeds with one (it makes the entry
// only where nothing stands); none, with errno, when it fails for another reason than a taken name,
// or too often.
std::optional<std::string> takeFreeName(const std::string& prefix,
                                        const std::function<bool(const std::string&)>& take) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string name = prefix + suffix;
        if (const auto hook = workingNameHook()) hook(name);
        if (take(name)) return name;
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

// Whether the driver of the file system fd lies on moves a folder with what it holds. The FUSE FAT
// driver renames a folder's entry but loses what the folder held: on it nothing moves a folder.
bool movesFoldersWhole(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const auto table = raised::readRegularFileAt(AT_FDCWD, "/proc/self/mountinfo", 16u << 20);
    if (!table) return true;
    const std::string text(table->begin(), table->end());
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // "<id> <parent> <major:minor> ... - <type> <source> <options>"
        const auto first = line.find(' '), second = line.find(' ', first + 1),
                   third = line.find(' ', second + 1);
        const auto dash = line.find(" - ");
        if (third == std::string::npos || dash == std::string::npos ||
            line.substr(second + 1, third - second - 1) != device)
            continue;
        if (line.compare(dash + 3, 12, "fuse.fusefat") == 0) return false;
    }
    return true;
}

// Renames `from` to `to` in one folder only when nothing stands at `to`.
bool renameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (noReplaceRefused())
        errno = EINVAL;
    else if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL) return false;
    // A file system that cannot refuse to replace: the name is looked at first.
    struct stat taken {};
    if (::fstatat(dirFd, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
}

// The largest record of what runs made on a drive, the most entries and installed files it holds.
constexpr std::size_t kRecordLimit = 16u << 20;
constexpr std::size_t kRecordEntries = 4096;
constexpr std::size_t kRecordFiles = 65536;

// An entry's identity on the drive: its device and inode, and its birth time where the file system
// keeps one. Inode numbers come back, and without a birth time (FUSE drivers, 128-byte ext inodes)
// an identity tells little: it is recorded for the working folders, and never decides what is
// removed (contents do, below).
struct EntryIdentity {
    std::uint64_t device = 0, inode = 0, birth = 0;
    bool operator==(const EntryIdentity&) const = default;
};

// The identity of the entry `name` of dirFd (a link not followed); none when nothing stands there
// or it is not this user's own.
std::optional<EntryIdentity> ownIdentityAt(int dirFd, const std::string& name) {
    struct statx sx {};
    if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_UID | STATX_BTIME, &sx) != 0 ||
        sx.stx_uid != ::geteuid())
        return std::nullopt;
    EntryIdentity id;
    id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
        id.birth = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
    return id;
}

// A file's content: its length and SHA-256 (hexadecimal).
struct FileContent {
    std::uint64_t size = 0;
    std::string hash;
};

// A file the installer put into a copy, as "<size> <hash> <path below the copy>": what may go again.
using InstalledFiles = std::set<std::string>;

std::string installedKey(const std::string& path, const FileContent& content) {
    return std::to_string(content.size) + " " + content.hash + " " + path;
}

// The content of what fd reads from its start; none when it cannot be read whole. The holes of a
// sparse file are digested as the zeros they read as, without reading them: a file gigabytes long
// with a few blocks of data costs the digest's time only, not also the kernel's filling of pages.
std::optional<FileContent> contentOfFile(int fd, std::vector<char>& block) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    static const std::vector<char> kZeros(1u << 20, 0);
    FileContent content;
    auto digestZerosTo = [&](off_t end) {
        while (static_cast<off_t>(content.size) < end) {
            const auto n = static_cast<std::size_t>(
                std::min<off_t>(end - static_cast<off_t>(content.size), static_cast<off_t>(kZeros.size())));
            if (EVP_DigestUpdate(digest.get(), kZeros.data(), n) != 1) return false;
            content.size += n;
        }
        return true;
    };
    bool holesKnown = true;  // false where the file system cannot tell holes: everything is read
    off_t dataEnd = 0;       // where the data being read ends: a hole or the end of the file follows
    for (;;) {
        const auto at = static_cast<off_t>(content.size);
        if (holesKnown && at >= dataEnd) {
            const off_t data = ::lseek(fd, at, SEEK_DATA);
            if (data < 0 && errno == ENXIO) {  // a hole up to the end, or the end
                struct stat st {};
                if (::fstat(fd, &st) != 0) return std::nullopt;
                if (st.st_size <= at) break;
                if (!digestZerosTo(st.st_size)) return std::nullopt;
                continue;
            }
            const off_t hole = data < 0 ? data : ::lseek(fd, data, SEEK_HOLE);
            if (hole < 0) {
                holesKnown = false;
                continue;
            }
            if (!digestZerosTo(data)) return std::nullopt;
            dataEnd = hole;
        }
        const auto want = holesKnown ? static_cast<std::size_t>(std::min<off_t>(
                                           dataEnd - static_cast<off_t>(content.size), static_cast<off_t>(block.size())))
                                     : block.size();
        const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(content.size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(digest.get(), block.data(), static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
        content.size += static_cast<std::uint64_t>(n);
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(digest.get(), bytes, &length) != 1) return std::nullopt;
    static const char* const kDigits = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        content.hash += kDigits[bytes[i] >> 4];
        content.hash += kDigits[bytes[i] & 15];
    }
    return content;
}

FileContent contentOfBytes(const std::vector<std::uint8_t>& bytes) {
    FileContent content;
    content.size = bytes.size();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return content;
    static const char* const kDigits = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        content.hash += kDigits[digest[i] >> 4];
        content.hash += kDigits[digest[i] & 15];
    }
    return content;
}

// What a tree on the drive holds: its regular files of this user's by their path below the copy's
// top, and every other entry that is no folder (a link, a special file, another account's file).
struct TreeContent {
    std::map<std::string, FileContent> files;
    std::vector<std::string> others;
    // The user's own files under part names: what a run cut short was writing (never the user's).
    std::vector<std::string> parts;
    bool whole = true;  // false when the walk could not go through it all or a file not be read
};

// Reads the entry `name` of dirFd into `into`: the copy's top itself when `top`, else an entry at the
// copy's top whose path is its name. Folders are walked one level at a time, as deep as walks go.
// The digests of one run: each file is read once, known again by its device, inode, length and
// change time.
struct Digests {
    std::vector<char> block = std::vector<char>(1u << 20);
    std::map<std::tuple<dev_t, ino_t, off_t, time_t, long>, FileContent> known;
};

void readTree(int dirFd, const std::string& name, bool top, TreeContent& into, Digests& digests) {
    using raised::TreeEntry;
    using raised::TreeStep;
    std::vector<std::string> below;  // the folders the walk is in, below the copy's top
    auto pathOf = [&](const TreeEntry& e) {
        std::string path;
        for (const auto& folder : below) path += folder + "/";
        return path + e.name;
    };
    raised::TreeVisitor read;
    read.reached = [&](const TreeEntry& e) {
        if (e.depth == 0 && top) return TreeStep::Go;
        if (S_ISDIR(e.st.st_mode)) return TreeStep::Go;
        const std::string path = pathOf(e);
        struct stat st {};
        UniqueFd file = S_ISREG(e.st.st_mode) ? openEntryAt(e.dirFd, e.name, st) : UniqueFd();
        if (!file.valid() || !S_ISREG(st.st_mode) || st.st_ino != e.st.st_ino || !ownEntry(st)) {
            into.others.push_back(path);
            return TreeStep::Go;
        }
        if (partName(e.name)) {
            into.parts.push_back(path);
            return TreeStep::Go;
        }
        const auto key =
            std::make_tuple(st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        if (const auto known = digests.known.find(key); known != digests.known.end())
            into.files[path] = known->second;
        else if (const auto content = contentOfFile(file.get(), digests.block))
            into.files[path] = digests.known[key] = *content;
        else
            into.whole = false;
        return TreeStep::Go;
    };
    read.entered = [&](const TreeEntry& e) {
        if (e.depth > 0 || !top) below.push_back(e.name);
        return TreeStep::Go;
    };
    read.left = [&](const TreeEntry& e) {
        if (e.depth > 0 || !top) below.pop_back();
        return TreeStep::Go;
    };
    if (!raised::walkTreeAt(dirFd, name, read)) into.whole = false;
}

// What of a tree is neither a file the installer put there nor the twin (same path and content) of a
// file in `twins` (the new copy): the entries whose removal would lose something, "..." first when
// the tree could not be read whole.
std::vector<std::string> entriesOfTheirOwn(const TreeContent& tree, const InstalledFiles& installed,
                                           const std::map<std::string, FileContent>* twins,
                                           const std::set<std::string>& replaced = {}) {
    std::vector<std::string> own;
    if (!tree.whole) own.push_back("...");
    for (const auto& [path, content] : tree.files) {
        if (installed.count(installedKey(path, content)) || replaced.count(path)) continue;
        if (twins) {
            const auto twin = twins->find(path);
            if (twin != twins->end() && twin->second.size == content.size &&
                twin->second.hash == content.hash)
                continue;
        }
        own.push_back(path);
    }
    own.insert(own.end(), tree.others.begin(), tree.others.end());
    return own;
}

// Up to three names of a list, and how many more, for a line.
std::string someNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > 3) text += " and " + std::to_string(names.size() - 3) + " more";
    return text;
}

// "<size> <64 hex digits> <path>", the path relative, without "." or ".." and not empty.
bool installedLine(const std::string& line) {
    const auto space = line.find(' ');
    if (space == std::string::npos || space == 0 || line.size() < space + 67 || line[space + 65] != ' ')
        return false;
    if (line.find_first_not_of("0123456789") < space) return false;
    if (line.substr(space + 1, 64).find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    const std::string path = line.substr(space + 66);
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
    for (std::size_t at = 0; at <= path.size();) {
        const auto slash = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = slash + 1;
    }
    return true;
}

// Adds the files the manifest of the copy `name` of driveFd names to `installed`, with the manifest
// itself: only from the user's own copy closed to others, and only the user's own manifest closed to
// others, at most as long and as many lines as the record.
void addManifest(int driveFd, const std::string& name, InstalledFiles& installed) {
    const UniqueFd copy(::openat(driveFd, name.c_str(), kFolderFlags));
    struct stat st {};
    if (!copy.valid() || ::fstat(copy.get(), &st) != 0 || !ownEntry(st) || (st.st_mode & 022) != 0) return;
    const auto bytes = raised::readOwnedFileAt(copy.get(), kManifestName, kRecordLimit, {::geteuid()});
    if (!bytes) return;
    installed.insert(installedKey(kManifestName, contentOfBytes(*bytes)));
    const std::string text(bytes->begin(), bytes->end());
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size() && lines < kRecordFiles; ++lines) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (installedLine(line)) installed.insert(line);
    }
}

// Writes the manifest of `files` at the top of the copy held by copyFd (beside, then renamed into
// place); the manifest's own line for the record, or none with errno.
std::optional<std::string> writeManifest(int copyFd, const InstalledFiles& files) {
    std::string text;
    for (const auto& file : files)
        if (file.compare(file.find(' ') + 66, std::string::npos, kManifestName) != 0) text += file + "\n";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (!raised::writeFileAt(copyFd, kManifestName, bytes, 0644)) return std::nullopt;
    return installedKey(kManifestName, contentOfBytes(bytes));
}

// What this user's runs made on one drive folder and recorded beside the drive's lock: the working
// folders' names with their identities, and the files the runs installed into the copy. Every change
// of an entry is written at once, before the drive is changed where it adds one, so a run cut short
// leaves nothing of its own unrecorded; entries dropped together are written once.
class MadeOnDrive {
  public:
    MadeOnDrive(const DriveLock& lock, const std::string& copyName) : lock_(lock) {
        std::string why;
        const std::string text = lock.readRecord(why);
        if (!why.empty())
            platform::logf(platform::LogLevel::Warning,
                           "Copy to the drive: the record of earlier runs is not used (%s); nothing they "
                           "left is removed but what holds only files this package installs",
                           why.c_str());
        // "<device> <inode> <birth> <name>" a line for a working folder, where a line that is none of
        // the copy's names counts not; "file <size> <sha-256> <path>" for an installed file.
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            if (line.rfind("file ", 0) == 0) {
                if (installed_.size() < kRecordFiles && installedLine(line.substr(5)))
                    installed_.insert(line.substr(5));
                continue;
            }
            unsigned long long device = 0, inode = 0, birth = 0;
            int used = 0;
            if (entries_.size() >= kRecordEntries ||
                std::sscanf(line.c_str(), "%llu %llu %llu %n", &device, &inode, &birth, &used) != 3 ||
                used <= 0)
                continue;
            const std::string name = line.substr(static_cast<std::size_t>(used));
            if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
                (name != copyName && name.rfind("." + copyName + ".", 0) != 0))
                continue;
            entries_[name] = {device, inode, birth};
        }
    }
    bool put(const std::string& name, const EntryIdentity& id) {
        entries_[name] = id;
        return save();
    }
    bool drop(const std::string& name) { return entries_.erase(name) == 0 || save(); }
    bool drop(const std::vector<std::string>& names) {
        bool changed = false;
        for (const auto& name : names) changed = entries_.erase(name) != 0 || changed;
        return !changed || save();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : entries_) all.push_back(entry.first);
        return all;
    }
    const InstalledFiles& installed() const { return installed_; }
    // Adds what a run installed, written with the next change (the earlier versions' files go first
    // when the record would grow too long).
    void addInstalled(const InstalledFiles& files) {
        if (installed_.size() + files.size() > kRecordFiles) installed_.clear();
        for (const auto& file : files)
            if (installed_.size() < kRecordFiles) installed_.insert(file);
    }

  private:
    bool save() {
        std::string text;
        for (const auto& [name, id] : entries_)
            text += std::to_string(id.device) + " " + std::to_string(id.inode) + " " + std::to_string(id.birth) +
                    " " + name + "\n";
        for (const auto& file : installed_) text += "file " + file + "\n";
        if (lock_.writeRecord(text)) return true;
        platform::logf(platform::LogLevel::Error,
                       "Copy to the drive: cannot write the record of what it made in %s: %s",
                       DriveLock::folder().c_str(), std::strerror(errno));
        return false;
    }
    const DriveLock& lock_;
    // Ordered by name: a drive's names cannot make lookups slow.
    std::map<std::string, EntryIdentity> entries_;
    InstalledFiles installed_;
};

}  // namespace

CustomDemaluRequest CustomDemaluRequest::macPackage(const std::string& serverHost, const std::string& systemVersion,
                                                    const std::string& targetDirectory, const std::string& publicKeyPath) {
    CustomDemaluRequest r;
    r.serverHost = serverHost;
    r.applicationName = "vornpresenterlite";
    r.productName = "vornlitemacpackage";
    r.osFlag = systemVersion;
    r.targetDirectory = targetDirectory;
    r.publicKeyPath = publicKeyPath;
    r.dovricError = true;
    return r;
}

CustomDemaluRequest CustomDemaluRequest::winPackage(const std::string& serverHost, const std::string& targetDirectory,
                                                    const std::string& publicKeyPath) {
    CustomDemaluRequest r;
    r.serverHost = serverHost;
    r.applicationName = "vornpresentationlite";
    r.productName = "vornlitewinpackage";
    r.osFlag = "w10";
    r.targetDirectory = targetDirectory;
    r.publicKeyPath = publicKeyPath;
    return r;
}

std::string CustomDemaluRequest::getServerPath() const {
    std::string path = "/";
    for (const std::string* c : {&brand, &businessUnit, &applicationName, &applicationVersion,
                                 dovricError ? &applicationName : &productName, &productVersion, &osFlag, &osBit})
        path += lowered(*c) + "/";
    return path + productName + "." + productExtension;
}

std::string CustomDemaluRequest::getDownloadURL() const { return lowered(serverHost) + getServerPath(); }

std::string CustomDemaluRequest::getTargetFileName() const {
    return productName + "_" + productVersion + "." + productExtension;
}

std::string CustomDemaluRequest::getTargetFileURL() const { return (fs::path(targetDirectory) / getTargetFileName()).string(); }

std::string hostOfServerAddress(std::string address) {
    if (auto scheme = address.find("://"); scheme != std::string::npos) address.erase(0, scheme + 3);
    if (auto port = address.find(':'); port != std::string::npos) address.erase(port);
    return address;
}

std::string socketResultDescription(int result) {
    switch (result) {
        case demalu::kSocketOk: return "no error";
        case demalu::kSocketResolveFailed: return "the server's name could not be resolved";
        case demalu::kSocketCreateFailed: return "no connection could be made";
        case demalu::kSocketBadStatusLine: return "the server's answer could not be read";
        case demalu::kSocketConnectFailed: return "could not connect to the server";
        case demalu::kSocketSendIncomplete: return "the request could not be sent";
        case demalu::kSocketBadRedirect: return "the server redirected to an unusable address";
        case demalu::kSocketReceiveFailed: return "the connection was lost";
        case demalu::kSocketEmptyRequest: return "the request was empty";
        case demalu::kSocketTooManyRedirects: return "too many redirections";
        case demalu::kSocketTimedOut: return "the request timed out";
        case demalu::kSocketLineTooLong: return "the server's answer had an overlong line";
        default: return "unknown error " + std::to_string(result);
    }
}

bool serverAnswersOk(const std::string& serverAddress) {
    // The updater's socket, as its downloads use it, asked for the root path itself.
    const demalu::Settings config = demalu::settings();
    demalu::Socket socket;
    socket.setLowSpeedLimit(config.lowSpeedBytes, config.lowSpeedSeconds);
    int result = socket.httpConnect(hostOfServerAddress(serverAddress), config.serverPort, config.receiveTimeoutSeconds);
    demalu::HttpStatusCode status = 0;
    if (result == demalu::kSocketOk) result = socket.httpQuery("GET", "", status);
    if (result != demalu::kSocketOk) {
        platform::logf(platform::LogLevel::Error, "NSURLSession download error: %s",
                       socketResultDescription(result).c_str());
        return false;
    }
    if (status != 200) {
        platform::logf(platform::LogLevel::Error, "NSHTTPURLResponse error: %ld", static_cast<long>(status));
        return false;
    }
    return true;
}

bool downloadVerifiedPackage(const CustomDemaluRequest& request, const std::atomic<bool>& abort,
                             std::function<void(double)> fraction, std::string& failure) {
    const std::string host = hostOfServerAddress(request.serverHost);
    const std::string file = request.getTargetFileURL();
    const std::string signature = file + ".sig";
    std::error_code ec;
    fs::create_directories(request.targetDirectory, ec);
    fs::remove(file, ec);
    fs::remove(signature, ec);

    auto fetch = [&](const std::string& remote, const std::string& local, bool withProgress,
                     long long limit) {
        demalu::Downloader d(host, remote, local, abort);
        d.setLimit(limit);
        if (withProgress && fraction) d.setProgress([&](int percent) { fraction(percent / 100.0); });
        int result = d.download();
        int status = d.getDownloadInfo().status;
        if (result != demalu::kDownloadDone || status != 200) {
            failure = remote + ": download failed (" + std::to_string(result) + ", status " + std::to_string(status) + ")";
            platform::logf(platform::LogLevel::Error, "Package download: %s", failure.c_str());
            return false;
        }
        return true;
    };
    // The downloader puts the "/" after the host itself.
    const std::string remote = request.getServerPath().substr(1);
    bool ok = fetch(remote, file, true, demalu::kPackageDownloadLimit) &&
              fetch(remote + ".sig", signature, false, demalu::kSignatureDownloadLimit);
    if (ok) {
        // Nothing is unpacked that the update server's key did not sign.
        if (request.publicKeyPath.empty() ||
            demalu::AuthenticateData(file, signature, request.publicKeyPath).authenticate() != demalu::kAuthenticated) {
            failure = request.getTargetFileName() + ": signature check failed";
            platform::logf(platform::LogLevel::Error, "Package download: %s", failure.c_str());
            ok = false;
        }
    }
    if (!ok) fs::remove(file, ec);
    fs::remove(signature, ec);
    if (ok && fraction) fraction(1.0);
    return ok;
}

bool unzipPackage(const std::string& archive, const std::string& folder, std::string& failure) {
    // Restoring the owners the archive records takes root: for anyone else unzip warns on every
    // file of another account and ends with 1, and the installation would fail on a sound package.
    platform::Process unzip("/usr/bin/unzip", {::geteuid() == 0 ? "-qoX" : "-qo", archive, "-d", folder});
    unzip.setStandardOutput(platform::Process::Stream::Null);
    unzip.setStandardError(platform::Process::Stream::Null);
    if (!unzip.launch()) {
        failure = "the unzip tool cannot be started";
        return false;
    }
    auto end = unzip.waitUntilExit();
    if (end.reason != platform::ProcessTermination::Reason::Exit || end.status != 0) {
        failure = archive + ": unzip failed (" + std::to_string(end.status) + ")";
        return false;
    }
    return true;
}

std::uint64_t sizeForFolderAtPath(const std::string& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return 0;
    std::uint64_t total = 0;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->is_regular_file(e)) {
            auto size = it->file_size(e);
            if (!e) total += size;
        }
    }
    return total;
}

std::string DriveLock::folder() {
    return platform::hostPath("~/Library/Caches/com.velmora.presenterlite.installer");
}

namespace {

std::atomic<std::size_t> recordWrites{0};

// Moves what stands at `name` in the private folder and is not this user's own regular file with one
// link (a link, a pipe, a folder, another account's file, a second link of a file, left while the
// folder was open to others) aside there, kept; false with the reason when it cannot.
bool keepAsideUnlessOwnFile(int place, const std::string& name, const char* what, std::string& why) {
    struct stat st {};
    if (::fstatat(place, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (S_ISREG(st.st_mode) && ownEntry(st) && st.st_nlink == 1))
        return true;
    const auto aside = takeFreeName(
        name + ".aside-", [&](const std::string& free) { return renameNoReplace(place, name, free); });
    if (!aside) {
        why = "cannot move " + raised::entryKindAt(place, name) + " of " + accountName(st.st_uid) +
              " out of the place of the drive's " + what + " " + DriveLock::folder() + "/" + name + ": " +
              std::strerror(errno);
        return false;
    }
    platform::logf(platform::LogLevel::Warning,
                   "Drive %s: %s/%s was no file of this user's alone (it is %s of %s's); it is kept as %s/%s",
                   what, DriveLock::folder().c_str(), name.c_str(),
                   raised::entryKindAt(place, *aside).c_str(), accountName(st.st_uid).c_str(),
                   DriveLock::folder().c_str(), aside->c_str());
    return true;
}

constexpr const char* kDriveIdName = ".vorn-drive-id";

}  // namespace

std::string DriveLock::nameOf(int driveFd) {
    struct stat drive {};
    if (::fstat(driveFd, &drive) != 0) return {};
    const std::string byDevice = "drive-" + std::to_string(drive.st_dev) + "-" + std::to_string(drive.st_ino);
    // Only the user's own id file closed to others counts: another one could tie two drives' records.
    std::string refusal;
    const auto bytes = raised::readOwnedFileAt(driveFd, kDriveIdName, 64, {::geteuid()}, &refusal);
    std::string id = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    while (!id.empty() && id.back() == '\n') id.pop_back();
    if (id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos)
        return "drive-" + id;
    // Nothing is written into a drive folder others may change (no copy goes there either).
    struct stat st {};
    if (othersMayRenameIn(drive)) return byDevice;
    const bool there = ::fstatat(driveFd, kDriveIdName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT) return byDevice;
    // Another account's entry, or a folder, stays as it is; an unusable file of the user's (empty, too
    // long, a link, a pipe, open to others) is replaced.
    const std::string kind = there ? raised::entryKindAt(driveFd, kDriveIdName) : std::string();
    if (there && (!ownEntry(st) || S_ISDIR(st.st_mode))) {
        platform::logf(platform::LogLevel::Warning,
                       "Drive id: %s at the top of the drive is %s of %s, no id of this user's; the drive is "
                       "named by its device and inode",
                       kDriveIdName, kind.c_str(), accountName(st.st_uid).c_str());
        return byDevice;
    }
    std::random_device random;
    char made[40];
    std::snprintf(made, sizeof made, "%08x%08x%08x%08x", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()), static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    const std::string text = std::string(made) + "\n";
    if (!raised::writeFileAt(driveFd, kDriveIdName, std::vector<std::uint8_t>(text.begin(), text.end()),
                             0644))
        return byDevice;
    if (there)
        platform::logf(platform::LogLevel::Warning,
                       "Drive id: %s at the top of the drive was %s (%s); a new id replaces it", kDriveIdName,
                       kind.c_str(), refusal.empty() ? "no id" : refusal.c_str());
    return "drive-" + std::string(made);
}

std::size_t DriveLock::recordWritesForTesting() {
    return recordWrites.load();
}

std::shared_ptr<DriveLock> DriveLock::take(int driveFd, bool& busy, std::string& why) {
    busy = false;
    struct stat drive {};
    if (::fstat(driveFd, &drive) != 0) {
        why = std::string("cannot look at the drive's folder: ") + std::strerror(errno);
        return nullptr;
    }
    // In a folder only this user can reach: nobody else can hold the lock or swap its file.
    std::string refusal;
    UniqueFd place = raised::openPrivateFolder(folder(), 0700, &refusal);
    if (!place.valid()) {
        why = "cannot use " + folder() + " for the drive's lock: " + refusal;
        return nullptr;
    }
    const std::string base = nameOf(driveFd);
    const std::string name = base + ".lock";
    // The folder is the user's alone now, but it may have been open to others once: what one left at
    // the lock's or the record's name is kept aside, never written, locked or removed.
    if (!keepAsideUnlessOwnFile(place.get(), name, "lock", why) ||
        !keepAsideUnlessOwnFile(place.get(), base + ".made", "record", why))
        return nullptr;
    struct stat st {};
    UniqueFd file(
        ::openat(place.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ownEntry(st) ||
        st.st_nlink != 1 || ((st.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0)) {
        why = "cannot open the drive's lock " + folder() + "/" + name + ": " +
              std::strerror(file.valid() ? EINVAL : errno);
        return nullptr;
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        busy = errno == EWOULDBLOCK;
        why = std::string("cannot take the drive's lock: ") + std::strerror(errno);
        return nullptr;
    }
    const int held = file.release();
    return std::shared_ptr<DriveLock>(new DriveLock(held, place.release(), drive.st_dev, drive.st_ino, base));
}

DriveLock::~DriveLock() {
    ::close(fd_);
    ::close(place_);
}

std::string DriveLock::readRecord(std::string& why) const {
    why.clear();
    const auto bytes = raised::readOwnedFileAt(place_, recordName(), kRecordLimit, {::geteuid()}, &why);
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

bool DriveLock::writeRecord(const std::string& text) const {
    ++recordWrites;
    return raised::writeFileAt(place_, recordName(), std::vector<std::uint8_t>(text.begin(), text.end()), 0600);
}

CopyBundle::CopyBundle(std::weak_ptr<CopyBundleDelegate> delegate, Options options)
    : delegate_(std::move(delegate)), options_(options) {}

CopyBundle::~CopyBundle() {
    if (timer_) timer_->invalidate();
}

void CopyBundle::checkFileSize() {
    if (sourceSize_ == 0) return;
    if (auto d = delegate_.lock())
        d->setCopyProgress(static_cast<double>(copiedBytes_.load()) / static_cast<double>(sourceSize_));
}

void CopyBundle::prepare(const std::string& sourcePath, const std::string& targetPath) {
    sourcePath_ = sourcePath;
    targetPath_ = targetPath;
    sourceSize_ = sizeForFolderAtPath(sourcePath);
}

std::string CopyBundle::copyNow(const std::string& sourcePath, const std::string& targetPath) {
    prepare(sourcePath, targetPath);
    return copyPrepared();
}

void CopyBundle::stop() {
    stop_ = true;
    if (const auto hook = stopHook()) hook();
}

std::string CopyBundle::keptAside() const {
    std::lock_guard lock(mutex_);
    return keptAside_;
}

CopyObstacle CopyBundle::obstacle() const {
    std::lock_guard lock(mutex_);
    return obstacle_;
}

std::string CopyBundle::copyPrepared() {
    const fs::path target(targetPath_);
    const std::string drivePath = target.parent_path().string();
    const std::string name = target.filename().string();
    // The copy's working names, drawn anew for each run: ".<name>.incoming-<random>" for the new
    // copy's folder, ".<name>.previous-<random>" for the previous copy while the new one takes its
    // place, ".<name>.leftover-<random>" for what is in the way and kept.
    const std::string copyNames = "." + name + ".", stagingPrefix = copyNames + "incoming-",
                      asidePrefix = copyNames + "previous-", leftoverPrefix = copyNames + "leftover-";
    copiedBytes_ = 0;
    driveTooSmall_ = false;
    {
        std::lock_guard lock(mutex_);
        obstacle_ = {};
        keptAside_.clear();
    }
    TreeWalk walk{stop_, copiedBytes_, {}};
    auto obstruct = [this](const std::function<void(CopyObstacle&)>& set) {
        std::lock_guard lock(mutex_);
        set(obstacle_);
    };
    // A folder this run kept whole out of the copy's way, for the page to name.
    auto keptAside = [this](const std::string& folder) {
        std::lock_guard lock(mutex_);
        keptAside_ = folder;
    };

    // The drive's folder, held from here on: a link in its place is not followed.
    UniqueFd drive = raised::openDirectory(drivePath);
    struct stat driveStat {};
    std::optional<MadeOnDrive> record;
    std::string stagingName;  // while the new copy's folder is this run's to remove
    struct stat made {};
    UniqueFd staging;
    auto fail = [&](std::string why) {
        // Room that ran out during the copy (a drive that told more than it has, or filled meanwhile)
        // is told as the check before the copy tells it.
        if (walk.noSpace) driveTooSmall_ = true;
        // The new copy's folder goes while it is the one made; otherwise, or when it cannot go whole,
        // it stays recorded for the next run.
        struct stat now {};
        if (!stagingName.empty() && ::fstatat(drive.get(), stagingName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameEntry(now, made) && raised::removeTreeAt(drive.get(), stagingName) && record)
            record->drop(stagingName);
        platform::logf(platform::LogLevel::Error, "Copy to the drive: %s", why.c_str());
        return why;
    };
    if (!drive.valid() || ::fstat(drive.get(), &driveStat) != 0)
        return fail("cannot open the drive's folder " + drivePath + ": " + std::strerror(errno));
    // Where another account may rename the user's folders, any of them could stand under the copy's
    // names: nothing is installed there (as nothing is started from there).
    if (othersMayRenameIn(driveStat)) {
        obstruct([&](CopyObstacle& o) { o.openDriveFolder = drivePath; });
        return fail(
            "other users may write to the drive's folder " + drivePath +
            " (it is not this user's, or open to others without the sticky bit); nothing is installed");
    }
    // One installation at a time on a drive: two would take each other's new copy and settings. The
    // lock is this user's alone and held until the copy ends (or, taken by the caller, its run).
    std::shared_ptr<DriveLock> driveLock = std::exchange(heldLock_, nullptr);
    if (!driveLock || !driveLock->covers(driveStat.st_dev, driveStat.st_ino)) {
        bool busy = false;
        std::string why;
        driveLock = DriveLock::take(drive.get(), busy, why);
        if (!driveLock && busy) {
            obstruct([](CopyObstacle& o) { o.driveBusy = true; });
            return fail("another installation runs on the drive " + drivePath);
        }
        if (!driveLock) {
            obstruct([](CopyObstacle& o) { o.lockFolder = DriveLock::folder(); });
            return fail(why);
        }
    }
    if (walk.stopped()) return fail(walk.failure);
    record.emplace(*driveLock, name);

    // What may go from the drive is what the installer put there: the files earlier runs installed
    // (recorded with their size and SHA-256) and those of this package. A settings document that a
    // plain installation or an export writes anew replaces the one at its place.
    UniqueFd source = raised::openDirectory(sourcePath_);
    const int sourceError = source.valid() ? 0 : errno;
    Digests block;
    InstalledFiles installed = record->installed(), thisRun;
    TreeContent package;
    for (const auto& entry : raised::entryNames(source.get()).value_or(std::vector<std::string>{}))
        if (!hidden(entry)) readTree(source.get(), entry, false, package, block);
    for (const auto& [path, content] : package.files) thisRun.insert(installedKey(path, content));
    installed.insert(thisRun.begin(), thisRun.end());
    // What the copy's manifest names travels with the drive: a run on another computer, without this
    // user's record, knows the earlier version's files by it.
    addManifest(drive.get(), name, installed);
    std::set<std::string> replaced;
    if (options_.mode != PortableInstallMode::Update) replaced.insert("Software/settings.json");
    // Whether the folder `entry` of the drive is the user's own, closed to others, and holds only what
    // the installer put there (compared with `twins` too: the new copy's files): then it goes, and
    // nothing is lost. `own` gets what else it holds.
    auto ownClosedFolder = [&](const std::string& entry) {
        struct stat at {};
        return ::fstatat(drive.get(), entry.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(at.st_mode) &&
               ownEntry(at) && (at.st_mode & 022) == 0;
    };
    auto onlyInstalled = [&](const std::string& entry, const std::map<std::string, FileContent>* twins,
                             std::vector<std::string>& own, bool& readWhole,
                             const std::set<std::string>* replacedHere = nullptr) {
        readWhole = false;
        if (!ownClosedFolder(entry)) return false;
        TreeContent tree;
        readTree(drive.get(), entry, true, tree, block);
        readWhole = tree.whole;
        own = entriesOfTheirOwn(tree, installed, twins, replacedHere ? *replacedHere : replaced);
        return own.empty();
    };

    // What earlier runs left beside the copy under its names goes when it holds only what the
    // installer put there, whatever its device, inode or birth time; a previous copy that a cut-short
    // swap left aside goes back to its place first, so that a failing copy leaves it working and an
    // update keeps its settings. Nothing else is removed: what stands under the copy's names otherwise
    // (files of the user's, a neighbour's entries, the user's own folder a neighbour renamed there)
    // stays, and one line names it.
    struct stat st {};
    bool copyThere = ::fstatat(drive.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    const bool foldersMove = movesFoldersWhole(drive.get());
    std::vector<std::string> kept, gone;
    for (const auto& entry : record->names()) {
        if (entry == name) continue;
        if (::fstatat(drive.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            gone.push_back(entry);
        } else if (foldersMove && !copyThere && entry.rfind(asidePrefix, 0) == 0 && ownClosedFolder(entry) &&
                   renameNoReplace(drive.get(), entry, name)) {
            if (const auto id = ownIdentityAt(drive.get(), name)) record->put(name, *id);
            gone.push_back(entry);
            copyThere = true;
            platform::logf(platform::LogLevel::Warning,
                           "Copy to the drive: the previous copy left aside as %s/%s is back at %s",
                           drivePath.c_str(), entry.c_str(), targetPath_.c_str());
        }
    }
    // A file of a working folder identical to the file at its path in the copy at the copy's name is a
    // copy of that one (a run cut short while it carried the user's files), not the user's only one.
    std::optional<TreeContent> copyAtName;
    for (const auto& entry : raised::entryNames(drive.get()).value_or(std::vector<std::string>{})) {
        if (entry.rfind(copyNames, 0) != 0) continue;
        if (!copyAtName) {
            copyAtName.emplace();
            if (ownClosedFolder(name)) readTree(drive.get(), name, true, *copyAtName, block);
        }
        std::vector<std::string> own;
        bool whole = false;
        // A settings document there is replaced by nothing: it goes only as the installer wrote it.
        const std::set<std::string> noneReplaced;
        if (onlyInstalled(entry, &copyAtName->files, own, whole, &noneReplaced) &&
            raised::removeTreeAt(drive.get(), entry))
            gone.push_back(entry);
        else
            kept.push_back(entry);
    }
    // The entries gone are dropped from the record at once, in one write however many they are. What
    // was digested before goes from the run's digests: a new file may get a removed one's inode.
    record->drop(gone);
    block.known.clear();
    if (!kept.empty())
        platform::logf(platform::LogLevel::Warning,
                       "Copy to the drive: what stands beside the copy under its names and holds more than "
                       "the installer put there, or cannot be removed whole, is kept in %s (%zu): %s",
                       drivePath.c_str(), kept.size(), someNames(kept).c_str());
    if (!source.valid()) return fail("cannot list " + sourcePath_ + ": " + std::strerror(sourceError));
    // Nothing is copied that would not fit on the drive (the simulated drives tell their own room).
    auto tooLittleRoom = [&](std::uint64_t needed) -> std::optional<std::string> {
        std::optional<std::uint64_t> room = raised::freeBytesAt(drive.get());
        if (const auto told = platform::volumes::availableCapacity(drivePath))
            room = static_cast<std::uint64_t>(std::max<std::int64_t>(*told, 0));
        if (!room || needed <= *room) return std::nullopt;
        driveTooSmall_ = true;
        return fail("not enough free space on the drive: the new copy needs " + raised::sizeText(needed) +
                    ", " + raised::sizeText(*room) + " are free");
    };
    // The new copy's settings document: a plain installation's or an export's (an update keeps the
    // one the copy has, wherever it is).
    std::optional<std::vector<std::uint8_t>> settings;
    if (options_.mode == PortableInstallMode::Plain)
        settings = portablePlainSettingsDocument(options_.analyticsOn);
    else if (options_.mode == PortableInstallMode::Export && options_.presenterSettings)
        settings = portableExportSettingsDocument(*options_.presenterSettings);
    // The application bundles at the top of the copy held by copyFd, for the run to start.
    auto keepBundles = [&](int copyFd) {
        std::vector<CopiedBundle> bundles;
        for (const auto& entry : raised::entryNames(copyFd).value_or(std::vector<std::string>{})) {
            if (hidden(entry) || !isBundleName(entry)) continue;
            if (::fstatat(copyFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                bundles.push_back({(target / entry).string(), st.st_dev, st.st_ino});
        }
        std::sort(bundles.begin(), bundles.end(),
                  [](const auto& a, const auto& b) { return a.path < b.path; });
        std::lock_guard lock(mutex_);
        copiedBundles_ = std::move(bundles);
    };

    // Where folders cannot move, the copy is made and updated in place, file by file: each new file is
    // written under a part name and renamed over the old one, the settings document an update keeps
    // never leaves its place, and the earlier version's files go only once every new one is in place.
    // Whatever stops the run leaves a copy whose every file is whole, which the next run finishes.
    // Only the user's own folder closed to others that holds files of the installer's (or parts its
    // runs left) is updated so, and only when no file of the user's stands at a path the package
    // writes; anything else at the name stops the run untouched.
    if (!foldersMove) {
        TreeContent previousTree;
        const bool there =
            ::fstatat(drive.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
        if (there) {
            std::vector<std::string> own;
            bool ours = false;
            if (ownClosedFolder(name)) {
                readTree(drive.get(), name, true, previousTree, block);
                ours = !previousTree.parts.empty();
                if (!previousTree.whole) own.push_back("...");
                for (const auto& [path, content] : previousTree.files) {
                    const bool installedFile = installed.count(installedKey(path, content)) != 0;
                    ours = ours || installedFile;
                    if (!installedFile && package.files.count(path)) own.push_back(path);
                }
                for (const auto& other : previousTree.others)
                    if (package.files.count(other)) own.push_back(other);
            }
            if (!ours || !own.empty()) {
                obstruct([&](CopyObstacle& o) { o.folder = targetPath_; });
                return fail("cannot update " + targetPath_ +
                            " in place (the drive's driver loses what a folder holds when it moves it): " +
                            (ours ? "files of the user's stand where the new copy puts its own (" +
                                        someNames(own) + ")"
                                  : std::string("it holds nothing the installer put there")));
            }
        }
        auto same = [&](const std::string& path) {
            const auto old = previousTree.files.find(path), now = package.files.find(path);
            return old != previousTree.files.end() && now != package.files.end() &&
                   old->second.size == now->second.size && old->second.hash == now->second.hash;
        };
        // Each file is complete beside the old one before the old one goes: the most the drive holds
        // at once is what the copy grows by, and the largest file being replaced.
        std::uint64_t grows = settings ? settings->size() : 0, largest = 0;
        for (const auto& [path, content] : package.files) {
            if (same(path)) continue;
            const auto old = previousTree.files.find(path);
            const std::uint64_t before = old == previousTree.files.end() ? 0 : old->second.size;
            grows += content.size > before ? content.size - before : 0;
            largest = std::max(largest, std::min(content.size, before));
        }
        if (auto failed = tooLittleRoom(grows + largest)) return *failed;
        if (!there && ::mkdirat(drive.get(), name.c_str(), 0755) != 0)
            return fail("cannot make the copy's folder " + targetPath_ + ": " + std::strerror(errno));
        UniqueFd copy(::openat(drive.get(), name.c_str(), kFolderFlags));
        if (!copy.valid() || ::fstat(copy.get(), &made) != 0 || made.st_dev != driveStat.st_dev ||
            !ownEntry(made))
            return fail("cannot open the copy's folder " + targetPath_ + ": " + std::strerror(errno));
        // A copy made by this run goes again when the run fails; one that was there stays.
        if (!there) stagingName = name;
        const auto copyId = ownIdentityAt(drive.get(), name);
        // While it changes, the copy's manifest names the earlier version's files and the new ones.
        InstalledFiles during = thisRun;
        for (const auto& [path, content] : previousTree.files)
            if (installed.count(installedKey(path, content))) during.insert(installedKey(path, content));
        const auto duringManifest = writeManifest(copy.get(), during);
        if (duringManifest) thisRun.insert(*duringManifest);
        record->addInstalled(thisRun);
        if (!duringManifest || !copyId || !record->put(name, *copyId))
            return fail("cannot record what is installed into " + targetPath_ + ": " + std::strerror(errno));
        const InPlace inPlace{targetPath_, same};
        if (!copyFolderContent(source.get(), copy.get(), walk, targetPath_, true, false, &inPlace))
            return fail(walk.failure);
        if (settings) {
            UniqueFd software = raised::openDirectoryAt(copy.get(), "Software", 0755);
            const auto old = previousTree.files.find("Software/settings.json");
            if (software.valid() && old != previousTree.files.end() &&
                !installed.count(installedKey(old->first, old->second)) &&
                ::renameat(software.get(), "settings.json", software.get(), "settings.json.previous") == 0)
                platform::logf(platform::LogLevel::Warning,
                               "Copy to the drive: the settings document the user changed is kept as %s/%s",
                               targetPath_.c_str(), "Software/settings.json.previous");
            if (!software.valid() || !raised::writeFileAt(software.get(), "settings.json", *settings, 0644)) {
                walk.fail("cannot write the settings document", errno);
                return fail(walk.failure);
            }
            thisRun.insert(installedKey("Software/settings.json", contentOfBytes(*settings)));
        }
        if (walk.stopped()) return fail(walk.failure);
        // Every new file is in place: the earlier version's files go (what the user changed stays), and
        // the parts runs cut short left, and the folders left empty.
        std::vector<std::string> goes = previousTree.parts;
        for (const auto& [path, content] : previousTree.files)
            if (!package.files.count(path) && path != "Software/settings.json" && path != kManifestName &&
                installed.count(installedKey(path, content)))
                goes.push_back(path);
        for (const auto& path : goes) {
            for (std::string at = path;;) {
                const auto slash = at.rfind('/');
                const UniqueFd folder =
                    folderBelow(copy.get(), slash == std::string::npos ? "" : at.substr(0, slash), false);
                const std::string entry = at.substr(slash == std::string::npos ? 0 : slash + 1);
                if (!folder.valid() ||
                    ::unlinkat(folder.get(), entry.c_str(), at == path ? 0 : AT_REMOVEDIR) != 0 ||
                    slash == std::string::npos)
                    break;
                at.erase(slash);
            }
        }
        const auto manifest = writeManifest(copy.get(), thisRun);
        if (manifest) thisRun.insert(*manifest);
        record->addInstalled(thisRun);
        if (!manifest || !record->put(name, *copyId))
            platform::logf(
                platform::LogLevel::Warning,
                "Copy to the drive: what is installed into %s is not all recorded; a later run keeps "
                "what it cannot tell for the installer's",
                targetPath_.c_str());
        stagingName.clear();
        if (!raised::setModeWhereKept(copy.get(), 0755))
            return fail("cannot open the copy's folder " + targetPath_ +
                        " to reading: " + std::strerror(errno));
        keepBundles(copy.get());
        return {};
    }

    // What stands at the copy's name and is not to be replaced goes out of the way under a new
    // leftover name, kept whole, with one line saying where; another account's entry that cannot be
    // moved (in a sticky folder) ends the run, and the page names its owner.
    auto keepAside = [&](const struct stat& entry, const std::string& why) {
        const auto leftover = takeFreeName(leftoverPrefix, [&](const std::string& free) {
            return renameNoReplace(drive.get(), name, free);
        });
        if (!leftover) {
            const int error = errno;
            obstruct([&](CopyObstacle& o) {
                o.folder = targetPath_;
                if (!ownEntry(entry)) o.owner = accountName(entry.st_uid);
            });
            return std::optional<std::string>(fail("cannot move " + targetPath_ + " out of the way (it " + why +
                                                   "): " + std::strerror(error)));
        }
        platform::logf(platform::LogLevel::Warning, "Copy to the drive: %s %s; it is kept whole as %s/%s",
                       targetPath_.c_str(), why.c_str(), drivePath.c_str(), leftover->c_str());
        keptAside(drivePath + "/" + *leftover);
        return std::optional<std::string>();
    };

    // The previous copy, held from here on: only this user's own folder closed to others is one. A
    // link, a file or another account's folder in its place passes nothing on; another account's
    // goes out of the way at once (it is never the user's to keep working).
    UniqueFd previous;
    struct stat previousStat {};
    std::string notReplaced;  // why the entry at the copy's name is kept rather than removed
    std::vector<std::string> usersFiles;  // the files of the user's in the previous copy, carried over
    std::uint64_t usersBytes = 0;
    bool changedSettings = false;  // a plain installation finds a settings document the user changed
    if (::fstatat(drive.get(), name.c_str(), &previousStat, AT_SYMLINK_NOFOLLOW) == 0) {
        struct stat opened {};
        if (!ownEntry(previousStat)) {
            if (auto failed = keepAside(previousStat, "belongs to " + accountName(previousStat.st_uid))) return *failed;
        } else if (!S_ISDIR(previousStat.st_mode)) {
            notReplaced = "is no folder but a link or a file, and nothing is kept from it";
        } else if (previous = UniqueFd(::openat(drive.get(), name.c_str(), kFolderFlags));
                   !previous.valid() || ::fstat(previous.get(), &opened) != 0) {
            return fail("cannot open the previous copy " + targetPath_ + ": " + std::strerror(errno));
        } else if (!ownEntry(opened) || (opened.st_mode & 022) != 0 || !sameEntry(opened, previousStat)) {
            notReplaced = "is open to others, and nothing is kept from it in the new copy";
            previous = UniqueFd();
        } else {
            // A copy is what holds files the installer put there: its other files are the user's and
            // come along into the new copy. A folder without any is the user's own, kept whole.
            TreeContent tree;
            readTree(drive.get(), name, true, tree, block);
            bool holdsInstalled = false;
            for (const auto& [path, content] : tree.files) {
                if (installed.count(installedKey(path, content))) {
                    holdsInstalled = true;
                } else if (path == "Software/settings.json" && replaced.count(path)) {
                    changedSettings = true;
                } else if (!replaced.count(path) && !hidden(path.substr(0, path.find('/'))) &&
                           !inBundle(path) &&
                           !(options_.mode == PortableInstallMode::Update &&
                             path.substr(path.rfind('/') + 1) == "settings.json")) {
                    usersFiles.push_back(path);
                    // The room a copy takes: a sparse file's data only, where the drive keeps holes.
                    const auto slash = path.rfind('/');
                    const UniqueFd folder =
                        folderBelow(previous.get(), slash == std::string::npos ? "" : path.substr(0, slash), false);
                    usersBytes += folder.valid() ? raised::dataBytesAt(folder.get(), path.substr(slash + 1),
                                                                       raised::targetWritesHoles(drive.get()))
                                                 : content.size;
                }
            }
            if (!holdsInstalled && !entriesOfTheirOwn(tree, installed, nullptr, replaced).empty()) {
                notReplaced = "holds nothing the installer put there";
                usersFiles.clear();
                usersBytes = 0;
            }
        }
    }

    // What the copy carries over from the previous copy is walked through before anything is
    // written: a tree no walk goes through whole fails the copy here, and names the folder.
    if (previous.valid()) {
        std::string failure;
        const std::string entry =
            entryNotWalkable(previous.get(), options_.mode == PortableInstallMode::Update, failure);
        if (!entry.empty()) {
            obstruct([&](CopyObstacle& o) { o.folder = targetPath_ + "/" + entry; });
            return fail("cannot keep " + targetPath_ + "/" + entry + ": " + failure);
        }
    }

    if (auto failed = tooLittleRoom(
            roomForNewCopy(source.get(), drive.get(), previous.valid() ? previous.get() : -1) + usersBytes))
        return *failed;
    // The new copy's folder is made fresh, closed to others until it is complete, under a name
    // nobody could plant ahead, recorded before it fills and held by its descriptor: whatever later
    // takes its name receives nothing.
    const auto madeName = takeFreeName(stagingPrefix, [&](const std::string& free) {
        return ::mkdirat(drive.get(), free.c_str(), 0700) == 0;
    });
    if (!madeName)
        return fail("cannot make the new copy's folder in " + drivePath + ": " + std::strerror(errno));
    const std::string shownStaging = drivePath + "/" + *madeName;
    staging = UniqueFd(::openat(drive.get(), madeName->c_str(), kFolderFlags));
    if (!staging.valid() || ::fstat(staging.get(), &made) != 0 || made.st_dev != driveStat.st_dev ||
        !ownEntry(made))
        return fail("the new copy's folder " + shownStaging + " was replaced as it was made");
    stagingName = *madeName;
    const auto stagingId = ownIdentityAt(drive.get(), stagingName);
    if (!stagingId || stagingId->inode != made.st_ino)
        return fail("the new copy's folder " + shownStaging + " was replaced as it was made");
    if (!record->put(stagingName, *stagingId))
        return fail("cannot record the new copy's folder in " + DriveLock::folder());

    if (!copyFolderContent(source.get(), staging.get(), walk, shownStaging, true, false))
        return fail(walk.failure);

    if (previous.valid() && !carryOver(previous.get(), staging.get(), options_.mode == PortableInstallMode::Update,
                                       walk, targetPath_))
        return fail(walk.failure);
    std::vector<std::string> carried;
    if (previous.valid() && notReplaced.empty() &&
        !carryFiles(previous.get(), staging.get(), usersFiles, walk, targetPath_, carried))
        return fail(walk.failure);
    // A settings document the user changed is kept beside the new one.
    if (previous.valid() && notReplaced.empty() && changedSettings) {
        const UniqueFd from = folderBelow(previous.get(), "Software", false);
        const UniqueFd to = folderBelow(staging.get(), "Software", true);
        const auto bytes = from.valid()
                               ? raised::readRegularFileAt(from.get(), "settings.json", kSettingsLimit)
                               : std::nullopt;
        if (!bytes || !to.valid() || !raised::writeFileAt(to.get(), "settings.json.previous", *bytes, 0644)) {
            walk.fail("cannot keep " + targetPath_ + "/Software/settings.json", errno ? errno : EFBIG);
            return fail(walk.failure);
        }
        platform::logf(platform::LogLevel::Warning,
                       "Copy to the drive: the settings document the user changed is kept as %s/%s",
                       targetPath_.c_str(), "Software/settings.json.previous");
    }
    previous = UniqueFd();

    if (settings) {
        UniqueFd software = raised::openDirectoryAt(staging.get(), "Software", 0755);
        if (!software.valid() || !raised::writeFileAt(software.get(), "settings.json", *settings, 0644)) {
            walk.fail("cannot write the settings document", errno);
            return fail(walk.failure);
        }
        copiedBytes_ += settings->size();
        thisRun.insert(installedKey("Software/settings.json", contentOfBytes(*settings)));
    }
    // The manifest of what the new copy's own files are, which travels with it.
    if (const auto manifest = writeManifest(staging.get(), thisRun))
        thisRun.insert(*manifest);
    else
        return fail("cannot write the manifest of " + shownStaging + ": " + std::strerror(errno));
    if (walk.stopped()) return fail(walk.failure);
    // What the new copy holds, against which the previous copy's files are compared before it goes.
    TreeContent newCopy;
    readTree(drive.get(), stagingName, true, newCopy, block);
    record->addInstalled(thisRun);
    installed.insert(thisRun.begin(), thisRun.end());
    if (!raised::setModeWhereKept(staging.get(), 0755))
        return fail("cannot open the new copy's folder " + shownStaging + " to reading: " + std::strerror(errno));

    // The new copy is complete: only now does the previous one step aside, and only when the folder
    // under the new copy's name is still the one made, on a drive still at its place.
    UniqueFd driveNow = raised::openDirectory(drivePath);
    struct stat driveNowStat {};
    if (!driveNow.valid() || ::fstat(driveNow.get(), &driveNowStat) != 0 ||
        !sameEntry(driveNowStat, driveStat))
        return fail("the drive's folder " + drivePath + " is gone");
    if (::fstatat(drive.get(), stagingName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameEntry(st, made))
        return fail("the new copy's folder " + shownStaging + " was replaced while it filled");
    // Only the previous copy, still the folder looked at, is replaced (and then removed when it holds
    // nothing but what the installer put there and what came along); anything else at the copy's
    // name is kept whole out of the way.
    std::string aside;
    if (foldersMove && ::fstatat(drive.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const auto previousId = ownIdentityAt(drive.get(), name);
        if (!notReplaced.empty() || !sameEntry(st, previousStat) || !previousId) {
            if (auto failed = keepAside(st, notReplaced.empty() ? "was put there during the copy" : notReplaced))
                return *failed;
        } else {
            const auto taken = takeFreeName(asidePrefix, [&](const std::string& free) {
                // Recorded first: a run cut short after the rename still finds it.
                if (!record->put(free, *previousId)) {
                    errno = EIO;
                    return false;
                }
                if (renameNoReplace(drive.get(), name, free)) return true;
                const int error = errno;
                record->drop(free);
                errno = error;
                return false;
            });
            if (!taken) {
                const int error = errno;
                obstruct([&](CopyObstacle& o) {
                    if (o.folder.empty()) o.folder = targetPath_;
                });
                return fail("cannot move the previous copy aside: " + std::string(std::strerror(error)));
            }
            aside = *taken;
        }
    }
    if (const auto hook = swapHook(); hook && !aside.empty()) hook();
    if (stagingName != name && !renameNoReplace(drive.get(), stagingName, name)) {
        const int error = errno;
        if (!aside.empty() && renameNoReplace(drive.get(), aside, name)) record->drop(aside);
        return fail("cannot put the new copy in place: " + std::string(std::strerror(error)));
    }
    // The new copy is recorded under its name; the previous one goes (it stays recorded, for a later
    // run, when it cannot go whole).
    if (!record->put(name, *stagingId))
        platform::logf(platform::LogLevel::Warning,
                       "Copy to the drive: %s is not recorded; a later run keeps it whole rather than remove it",
                       targetPath_.c_str());
    if (stagingName != name) record->drop(stagingName);
    stagingName.clear();
    if (!carried.empty())
        platform::logf(platform::LogLevel::Warning,
                       "Copy to the drive: %zu files of the user's in the previous copy are carried into the "
                       "new copy %s: %s",
                       carried.size(), targetPath_.c_str(), someNames(carried).c_str());
    if (!aside.empty()) {
        std::vector<std::string> own;
        bool whole = false;
        if (onlyInstalled(aside, &newCopy.files, own, whole)) {
            if (raised::removeTreeAt(drive.get(), aside)) record->drop(aside);
        } else if (whole) {
            // Files of the user's that could not come along (a changed file of the package's, a
            // link): the previous copy is kept whole, under a name that says so.
            const auto leftover = takeFreeName(leftoverPrefix, [&](const std::string& free) {
                return renameNoReplace(drive.get(), aside, free);
            });
            if (leftover) record->drop(aside);
            platform::logf(platform::LogLevel::Warning,
                           "Copy to the drive: the previous copy holds what the new one does not (%s); it is "
                           "kept whole as %s/%s",
                           someNames(own).c_str(), drivePath.c_str(), (leftover ? *leftover : aside).c_str());
            keptAside(drivePath + "/" + (leftover ? *leftover : aside));
        }
    }

    keepBundles(staging.get());
    return {};
}

std::vector<CopiedBundle> CopyBundle::copiedBundles() const {
    std::lock_guard lock(mutex_);
    return copiedBundles_;
}

void CopyBundle::setEntryHookForTesting(std::function<void(const std::string&)> hook) {
    gEntryHook.set(std::move(hook));
}
void CopyBundle::setStopHookForTesting(std::function<void()> hook) {
    gStopHook.set(std::move(hook));
}
void CopyBundle::setBlockHookForTesting(std::function<void(const std::string&)> hook) {
    gBlockHook.set(std::move(hook));
}
void CopyBundle::setWorkingNameHookForTesting(std::function<void(const std::string&)> hook) {
    gWorkingNameHook.set(std::move(hook));
}

void CopyBundle::setSwapHookForTesting(std::function<void()> hook) {
    gSwapHook.set(std::move(hook));
}

void CopyBundle::setNoReplaceRefusedForTesting(bool refused) {
    noReplaceRefused() = refused;
}

void CopyBundle::copyBundleAtPath(const std::string& sourcePath, const std::string& targetPath) {
    // Measured here, before the worker and the progress timer exist; both only read it afterwards.
    prepare(sourcePath, targetPath);
    std::weak_ptr<CopyBundle> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->timer_ = platform::Timer::scheduled(std::chrono::milliseconds(100), true, [weak](platform::Timer& t) {
            if (auto s = weak.lock())
                s->checkFileSize();
            else
                t.invalidate();
        });
    });
    platform::DispatchQueue::global(platform::QueuePriority::Background).async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::string failure = self->copyPrepared();
        platform::DispatchQueue::main().async([weak] {
            if (auto s = weak.lock(); s && s->timer_) {
                s->timer_->invalidate();
                s->timer_.reset();
            }
        });
        if (auto d = self->delegate_.lock()) d->didFinishedCopyWithError(failure);
    });
}

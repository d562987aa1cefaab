#include "portable-installer/DriveFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "portable-installer/DriveContent.h"

namespace portable_drive {

CopyHooks& copyHooks() {
    static CopyHooks hooks;
    return hooks;
}

std::atomic<bool>& noReplaceRefused() {
    static std::atomic<bool> refused{false};
    return refused;
}

bool hidden(const std::string& name) {
    return name.rfind('.', 0) == 0;
}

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

// Opens an entry once, without following a link and without blocking on a device. Invalid with
// errno ELOOP for a link.
UniqueFd openEntryAt(int dirFd, const std::string& name, struct stat& st) {
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.valid() && ::fstat(fd.get(), &st) != 0) return {};
    return fd;
}

// The name a file of the installer's is written under until it is complete: ".vorn-part-<random>". A
// run cut short leaves at most such a file, never a part of a file under a name of its own, and a
// later run removes it with the folder of the installer's it lies in.
constexpr const char* kPartPrefix = ".vorn-part-";

std::optional<std::string> documentOfPart(const std::string& name) {
    if (name.rfind(kPartPrefix, 0) == 0) {
        if (name.size() == std::strlen(kPartPrefix) + 8 &&
            name.find_first_not_of("0123456789abcdef", std::strlen(kPartPrefix)) == std::string::npos)
            return std::string();
        return std::nullopt;
    }
    // Only the documents the installer writes beside their place in a copy: the manifest and the
    // settings documents. A hidden file of the user's named alike is the user's.
    if (name.size() < 9 || name.front() != '.' || name.compare(name.size() - 4, 4, ".new") != 0)
        return std::nullopt;
    std::size_t end = name.size() - 4;
    for (int number = 0; number < 2; ++number) {
        const auto dot = name.rfind('.', end - 1);
        if (dot == std::string::npos || dot == 0 || dot + 1 == end ||
            name.find_first_not_of("0123456789", dot + 1) < end)
            return std::nullopt;
        end = dot;
    }
    std::string document = name.substr(1, end - 1);
    if (document == kManifestName || document == "settings.json" || document == "settings.json.previous")
        return document;
    return std::nullopt;
}

bool partName(const std::string& name) {
    return documentOfPart(name).has_value();
}

namespace {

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

}  // namespace

std::optional<std::string> writePart(int dirFd, unsigned mode, const std::function<bool(int)>& fill) {
    std::random_device random;
    std::string part;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        part = kPartPrefix + std::string(suffix);
        fd = UniqueFd(
            ::openat(dirFd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
        if (!fd.valid() && errno != EEXIST) return std::nullopt;
    }
    if (!fd.valid()) return std::nullopt;
    if (fill(fd.get()) && ::close(fd.release()) == 0) return part;
    const int error = errno;
    // Closed before it goes: a FUSE driver handed the removal of an open file hides it and frees its
    // room only when it is closed, beside whatever comes next (the FUSE FAT driver loses clusters
    // when it frees two files at once).
    fd = UniqueFd();
    ::unlinkat(dirFd, part.c_str(), 0);
    errno = error;
    return std::nullopt;
}

namespace {

// Writes the file `name` of dirFd under a part name, filled by `fill`, and renames it to `name` once it
// is complete, only where nothing stands. The part goes when the file cannot be completed. False with
// errno.
bool placeFile(int dirFd, const std::string& name, unsigned mode, const std::function<bool(int)>& fill) {
    const auto part = writePart(dirFd, mode, fill);
    if (!part) return false;
    if (renameNoReplace(dirFd, *part, name)) return true;
    const int error = errno;
    ::unlinkat(dirFd, part->c_str(), 0);
    errno = error;
    return false;
}

bool copyBytes(int from, int to, TreeWalk& walk, const std::string& shown) {
    if (walk.stopped()) return false;
    const auto hook = copyHooks().block.get();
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
bool copyEntryAt(int from, int to, const std::string& name, TreeWalk& walk, const std::string& shown,
                 bool insideBundle, bool keepExisting = false, const InPlace* inPlace = nullptr) {
    using raised::TreeEntry;
    using raised::TreeStep;
    std::vector<std::string> folders{shown};  // the shown path of each folder the walk is in
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t bundleDepth = kNone;  // the depth of the application bundle the walk is in
    auto copied = [&](const std::string& path) {
        if (walk.stopped()) return TreeStep::Stop;
        if (const auto hook = copyHooks().entry.get()) hook(path);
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
        // file under the file's name. In place, the part stays one until every changed file is written.
        auto fill = [&](int target) {
            if (!copyBytes(source.get(), target, walk, path)) return false;
            keepTimeAndAttributes(source.get(), target, st);
            return true;
        };
        if (inPlace) {
            const auto part = writePart(e.pairDirFd, st.st_mode, fill);
            if (!part) return failed("cannot make " + path, errno);
            inPlace->written->push_back({path.substr(inPlace->top.size() + 1), *part});
        } else if (!placeFile(e.pairDirFd, e.pairName, st.st_mode, fill)) {
            return failed("cannot make " + path, errno);
        }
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

}  // namespace

// Copies the content of one folder into another, entry by entry.
bool copyFolderContent(int from, int to, TreeWalk& walk, const std::string& shown, bool skipHidden,
                       bool insideBundle, const InPlace* inPlace) {
    const auto names = raised::entryNames(from);
    if (!names) return walk.fail("cannot list " + shown, errno);
    for (const auto& name : *names) {
        if (skipHidden && hidden(name)) continue;
        if (!copyEntryAt(from, to, name, walk, shown, insideBundle, false, inPlace)) return false;
    }
    return true;
}

// What the previous copy keeps is carried into the new one: its hidden top-level entries and, in an
// update, every settings document at its place.
bool carryOver(int previous, int staging, bool keepSettings, TreeWalk& walk, const std::string& shown,
               const std::function<bool(const std::string&)>& installersPart) {
    const auto names = raised::entryNames(previous);
    if (!names) return walk.fail("cannot list " + shown, errno);
    for (const auto& name : *names)
        if (hidden(name) && name != kManifestName && !installersPart(name) &&
            !copyEntryAt(previous, staging, name, walk, shown, false, true))
            return false;
    return !keepSettings || carrySettings(previous, staging, walk, shown);
}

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
        if (!placeFile(to.get(), name, st.st_mode, [&](int target) {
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
        if (const auto hook = copyHooks().workingName.get()) hook(name);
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

}  // namespace portable_drive

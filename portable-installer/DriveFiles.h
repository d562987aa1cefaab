#pragma once

// The copy's work on the drive's files, inside the installer: entries opened once without following
// links, files written under a part name and renamed once complete, renames that replace nothing,
// working names drawn at random, and the walks that copy a tree or carry what the previous copy
// keeps into the new one. Everything is relative to folders held by their descriptors.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/RaisedRights.h"

namespace portable_drive {

namespace raised = platform::raised;
using raised::UniqueFd;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The largest settings document an update carries over.
constexpr std::size_t kSettingsLimit = 64u << 20;

// A hook tests set to watch or stop a copy; copies on worker threads take a copy of it under one lock
// (the hooks are set on the test's thread while copies run on workers).
template <class Function>
class TestHook {
  public:
    Function get() {
        std::lock_guard lock(mutex());
        return hook_;
    }
    void set(Function hook) {
        std::lock_guard lock(mutex());
        hook_ = std::move(hook);
    }

  private:
    static std::mutex& mutex() {
        static std::mutex shared;
        return shared;
    }
    Function hook_;
};

// The hooks of CopyBundle's set...ForTesting.
struct CopyHooks {
    TestHook<std::function<void(const std::string&)>> entry, block, workingName;
    TestHook<std::function<void()>> stop, swap;
};
CopyHooks& copyHooks();
std::atomic<bool>& noReplaceRefused();

bool hidden(const std::string& name);
bool isBundleName(const std::string& name);
// Whether a path below the copy lies inside an application bundle (what is found there is never
// taken for the user's: a bundle holds what its version put there).
bool inBundle(const std::string& path);

// Whether an entry is this user's own (what else stands under the copy's names is never removed).
bool ownEntry(const struct stat& st);
bool sameEntry(const struct stat& a, const struct stat& b);
// Whether accounts other than this user (and root) may rename entries of the drive's folder: its
// owner, or anyone who may write to it when it has no sticky bit.
bool othersMayRenameIn(const struct stat& folder);
// An account as a line or a page names it: its name, else its user id.
std::string accountName(unsigned uid);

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
UniqueFd openEntryAt(int dirFd, const std::string& name, struct stat& st);
// Opens the folder `path` ("a/b") below dirFd, made folder by folder where `make`; invalid when a
// part of the way is missing or no folder.
UniqueFd folderBelow(int dirFd, const std::string& path, bool make);
// Renames `from` to `to` in one folder only when nothing stands at `to`.
bool renameNoReplace(int dirFd, const std::string& from, const std::string& to);
// Draws names "<prefix><8 hex digits>" at random until `take` succeeds with one (it makes the entry
// only where nothing stands); none, with errno, when it fails for another reason than a taken name,
// or too often.
std::optional<std::string> takeFreeName(const std::string& prefix,
                                        const std::function<bool(const std::string&)>& take);
// Whether the driver of the file system fd lies on moves a folder with what it holds. The FUSE FAT
// driver renames a folder's entry but loses what the folder held: on it nothing moves a folder.
bool movesFoldersWhole(int fd);

// Whether `name` is one a file of the installer's is written under until complete: a part name
// (".vorn-part-<8 hex digits>"), or ".<document>.<process>.<count>.new", what the manifest or a
// settings document written beside its place is written under. Such a file is the installer's only
// where it writes one (see PartPlaces); elsewhere it is the user's.
bool partName(const std::string& name);
// The document a part name is the temporary name of: empty for a part name of a file of any name,
// none for a name that is no part name.
std::optional<std::string> documentOfPart(const std::string& name);

// Writes a new file of dirFd under a part name (".vorn-part-<random>", made where nothing stands),
// filled by `fill`; the part's name, or none with errno (the part goes when it cannot be completed).
std::optional<std::string> writePart(int dirFd, unsigned mode, const std::function<bool(int)>& fill);

// A file written under a part name, by its path below the copy, not yet renamed to it.
struct WrittenPart {
    std::string path, part;
};

// A copy made over the copy at its place: folders there are used, each changed file written under a
// part name beside the old one and listed in `written` (renamed over it by the caller), and those
// `unchanged` (by their path below `top`, the shown path of the copy) left as they are.
struct InPlace {
    std::string top;
    std::function<bool(const std::string& path)> unchanged;
    std::vector<WrittenPart>* written;
};

// Copies the content of one folder into another, entry by entry (see copyEntryAt in DriveFiles.cpp).
bool copyFolderContent(int from, int to, TreeWalk& walk, const std::string& shown, bool skipHidden,
                       bool insideBundle, const InPlace* inPlace = nullptr);
// What the previous copy keeps is carried into the new one: its hidden top-level entries (but the
// manifest and the parts its runs left, by `installersPart` of their names) and, in an update, every
// settings document at its place.
bool carryOver(int previous, int staging, bool keepSettings, TreeWalk& walk, const std::string& shown,
               const std::function<bool(const std::string&)>& installersPart);
// Carries the user's files of the previous copy (by their paths below it) into the new copy, each
// only where the new copy has nothing at its path; `carried` gets those that came along. A file that
// is gone or changed its kind meanwhile is left where it is (the previous copy then stays whole).
bool carryFiles(int previous, int staging, const std::vector<std::string>& paths, TreeWalk& walk,
                const std::string& shown, std::vector<std::string>& carried);
// The room the new copy takes on the drive: the packages' entries and the hidden entries the
// previous copy passes on (a file's holes take none where the drive keeps holes).
std::uint64_t roomForNewCopy(int source, int drive, int previous);
// The entry of the previous copy that the copy would carry over (its hidden entries, and in an
// update everything, where settings documents are looked for) and no walk can go through whole (a
// tree deeper than walks go, a folder that cannot be read); empty when there is none.
std::string entryNotWalkable(int previous, bool keepSettings, std::string& failure);

}  // namespace portable_drive

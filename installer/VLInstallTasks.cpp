#include "installer/VLInstallTasks.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SystemInfo.h"
#include "platform/desktop/Workspace.h"

namespace fs = std::filesystem;

namespace {

void taskTrace(const char* method, const std::string& message) {
    platform::logf(platform::LogLevel::Warning, "%s  - - - - ++    %s", method, message.c_str());
}

// One plain file name (no separators, not a dot name): a user name names a folder under /Users.
bool plainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

VLInstallingUser VLInstallingUserFor(const std::optional<std::string>& named, unsigned realUid,
                                     const char* pkexecUid) {
    unsigned caller = realUid;
    // Only a program pkexec raised runs as root for another caller; an ordinary caller's own
    // environment is never taken for its identity.
    if (realUid == 0 && pkexecUid) {
        const std::string text = pkexecUid;
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return {std::nullopt, "the caller's identity (PKEXEC_UID) is not a user id"};
        caller = static_cast<unsigned>(std::stoul(text));
    }
    auto callerAccount = platform::raised::accountOfUid(caller);
    if (!callerAccount) return {std::nullopt, "the caller (uid " + std::to_string(caller) + ") is not a known user"};
    if (!named) return {std::move(callerAccount), {}};
    if (!plainFileName(*named)) return {std::nullopt, "the user name is not one plain file name"};
    auto account = platform::raised::accountOfUser(*named);
    if (!account) return {std::nullopt, "no such user: " + *named};
    if (caller != 0 && account->ids.uid != caller)
        return {std::nullopt, "the user " + *named + " is not the caller " + callerAccount->name};
    return {std::move(account), {}};
}

std::string VLCountryCode(const std::string& identifier) {
    std::string id = identifier.substr(0, identifier.find_first_of(".@"));
    const auto underscore = id.rfind('_');
    if (underscore == std::string::npos) return {};
    std::string region = id.substr(underscore + 1);
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return region;
}

namespace {

using platform::raised::UniqueFd;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The longest bundle description read.
constexpr std::size_t kMaximumInfoSize = 1 << 20;

struct CopyContext {
    std::optional<platform::raised::Owner> owner;
    const std::atomic<bool>* cancel = nullptr;
    const std::function<void()>* afterEntry = nullptr;
    std::string failure;
    // The target's file system ran out of room (or the quota did) during the copy.
    bool noSpace = false;
    // Something already stands under the copy's working name: nothing was copied.
    bool nameTaken = false;
};

// Copies one entry of the payload into a folder the copy made itself, the payload's folders walked
// one level at a time. Every entry is made new (never written through), gets its mode and owner
// through its own descriptor, and a file keeps at most 0755 of its mode, or 0644 when it is not a
// program, whatever mode it came with. Entries other than folders, files and links are left out.
bool copyEntry(int sourceDir, const std::string& sourceName, int targetDir, const std::string& targetName,
               CopyContext& context) {
    using platform::raised::TreeEntry;
    using platform::raised::TreeStep;
    // `depth` is the failed entry's: the copy's own top that cannot be made because its name is
    // taken (a folder, file or link) is another's entry, and is never removed as the copy's.
    auto fail = [&](const std::string& what, int depth = -1) {
        const int error = errno;
        context.nameTaken = depth == 0 && error == EEXIST;
        context.noSpace = error == ENOSPC || error == EDQUOT;
        context.failure = what + ": " + std::strerror(error);
        return TreeStep::Stop;
    };
    auto copied = [&] {
        if (context.afterEntry && *context.afterEntry) (*context.afterEntry)();
        return TreeStep::Go;
    };
    auto owned = [&](int fd) {
        return !context.owner || ::fchown(fd, context.owner->uid, context.owner->gid) == 0;
    };
    platform::raised::TreeVisitor copy;
    copy.reached = [&](const TreeEntry& e) {
        if (context.cancel && context.cancel->load()) {
            context.failure = "the copy was abandoned";
            return TreeStep::Stop;
        }
        if (S_ISDIR(e.st.st_mode)) {
            // The folder must be one made now: an existing one could hold others' entries.
            if (::mkdirat(e.pairDirFd, e.pairName.c_str(), 0700) != 0)
                return fail("cannot copy the folder " + e.name, e.depth);
            return TreeStep::Go;
        }
        if (S_ISREG(e.st.st_mode)) {
            UniqueFd in(::openat(e.dirFd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!in.valid()) return fail("cannot copy " + e.name);
            UniqueFd out(::openat(e.pairDirFd, e.pairName.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            struct stat opened {};
            if (!out.valid() || ::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
                !platform::raised::copyFileData(in.get(), out.get()) ||
                ::fchmod(out.get(), opened.st_mode & ((opened.st_mode & 0111) ? 0755u : 0644u)) != 0 ||
                !owned(out.get()) || ::close(out.release()) != 0)
                return fail("cannot copy " + e.name, e.depth);
        } else if (S_ISLNK(e.st.st_mode)) {
            std::vector<char> link(static_cast<std::size_t>(PATH_MAX) + 1);
            const ssize_t n = ::readlinkat(e.dirFd, e.name.c_str(), link.data(), link.size() - 1);
            if (n < 0 ||
                ::symlinkat(std::string(link.data(), static_cast<std::size_t>(n)).c_str(), e.pairDirFd,
                            e.pairName.c_str()) != 0 ||
                (context.owner && ::fchownat(e.pairDirFd, e.pairName.c_str(), context.owner->uid,
                                             context.owner->gid, AT_SYMLINK_NOFOLLOW) != 0))
                return fail("cannot copy " + e.name, e.depth);
        } else {
            taskTrace("VLReplaceItem", "left out " + e.name + " (neither folder, file nor link)");
        }
        return copied();
    };
    copy.left = [&](const TreeEntry& e) {
        if (::fchmod(e.pairFd, 0755) != 0 || !owned(e.pairFd)) return fail("cannot copy " + e.name);
        return copied();
    };
    std::string walkFailure;
    if (platform::raised::walkTreeAt(sourceDir, sourceName, copy, targetDir, targetName, &walkFailure))
        return true;
    if (context.failure.empty()) context.failure = "cannot copy " + sourceName + ": " + walkFailure;
    return false;
}

// A working name beside `name` for this run: ".<name>.installing-<pid>.<random>". The random part
// keeps others from taking it before the run does; what holds a name is never replaced (the run
// takes another).
std::mutex& workingNameHookMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& workingNameHookSlot() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::string workingName(const std::string& name) {
    std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    std::string drawn = "." + name + ".installing-" + std::to_string(::getpid()) + "." + suffix;
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(workingNameHookMutex());
        hook = workingNameHookSlot();
    }
    if (hook) hook(drawn);
    return drawn;
}

// A working name of `name` (".<name>.installing-<pid>.<random>", or the older ".<name>.installing-<pid>")
// of a run that is no longer alive.
bool isLeftoverOf(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".installing-";
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = entry.substr(prefix.size());
    const std::string digits = rest.substr(0, rest.find('.'));
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (digits.size() != rest.size() &&
        (rest.size() != digits.size() + 9 ||
         rest.find_first_not_of("0123456789abcdef", digits.size() + 1) != std::string::npos))
        return false;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid <= 0 || pid == ::getpid()) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether an entry belongs to another account than the one the installer hands its files to.
bool foreignOwner(const struct stat& st, const std::optional<platform::raised::Owner>& root) {
    return root ? st.st_uid != root->uid : st.st_uid != ::geteuid();
}

// Makes a folder root's and closed to others through its descriptor when another account owns it or
// may write to it (`wasOpen` tells whether it had to); false when that cannot be done.
bool secureFolder(int fd, const std::string& shown, const std::optional<platform::raised::Owner>& root,
                  bool* wasOpen) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    *wasOpen = foreignOwner(st, root) || (st.st_mode & 022) != 0;
    if (!*wasOpen) return true;
    if ((root && ::fchown(fd, root->uid, root->gid) != 0) || ::fchmod(fd, 0755) != 0) {
        taskTrace("VLOpenSecuredFolder", "cannot secure " + shown + ": " + std::strerror(errno));
        return false;
    }
    taskTrace("VLOpenSecuredFolder", "secured " + shown);
    return true;
}

std::string shortageText(std::uint64_t needed, std::uint64_t available) {
    return "Not enough free space: " + platform::raised::sizeText(needed) + " are needed, " +
           platform::raised::sizeText(available) + " are free.";
}

bool sameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a file system is mounted anywhere below the open folder `topFd`, found in the system's
// table of mounts (a tree too deep to walk is searched all the same). A table that cannot be read
// counts as one that shows a mount.
bool holdsMountBelow(int topFd) {
    std::vector<char> link(static_cast<std::size_t>(PATH_MAX) + 1);
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(topFd)).c_str(), link.data(), link.size() - 1);
    const UniqueFd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (n <= 0 || !table.valid()) return true;
    std::string top(link.data(), static_cast<std::size_t>(n));
    if (top.back() != '/') top += '/';
    // Read whole (it is the kernel's, and bounded only by the mounts there are), one line at a time.
    std::string line;
    std::vector<char> block(1 << 16);
    auto mountPointBelow = [&](const std::string& entry) {
        // "<id> <parent> <major:minor> <root> <mount point> ...", spaces in a path as "\040".
        std::size_t field = 0, at = 0;
        while (field < 4 && at != std::string::npos) {
            at = entry.find(' ', at);
            if (at != std::string::npos) ++at;
            ++field;
        }
        if (at == std::string::npos) return false;
        std::string point;
        for (std::size_t i = at; i < entry.size() && entry[i] != ' '; ++i) {
            const bool escaped = entry[i] == '\\' && i + 3 < entry.size() &&
                                 std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                             entry.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                                             [](char c) { return c >= '0' && c <= '7'; });
            if (escaped) {
                point += static_cast<char>((entry[i + 1] - '0') * 64 + (entry[i + 2] - '0') * 8 +
                                           (entry[i + 3] - '0'));
                i += 3;
            } else {
                point += entry[i];
            }
        }
        return point.size() > top.size() && point.compare(0, top.size(), top) == 0;
    };
    for (ssize_t got; (got = ::read(table.get(), block.data(), block.size())) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (block[static_cast<std::size_t>(i)] != '\n') {
                line += block[static_cast<std::size_t>(i)];
                continue;
            }
            if (mountPointBelow(line)) return true;
            line.clear();
        }
    }
    return mountPointBelow(line);
}

std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

bool VLSetAsideAt(int dirFd, const std::string& name, const std::string& shown, std::string* where,
                  const std::string& why, bool keepOwner) {
    const char* method = "VLSetAsideAt";
    struct stat st {};
    struct stat above {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(dirFd, &above) != 0)
        return false;
    const auto root = platform::raised::rootOwnerIfPrivileged();
    if (S_ISDIR(st.st_mode)) {
        // Closed at its top, what lies below is out of everyone else's reach by its path.
        const UniqueFd top(::openat(dirFd, name.c_str(), kDirFlags));
        struct stat opened {};
        if (!top.valid() || ::fstat(top.get(), &opened) != 0 || !sameEntry(opened, st)) return false;
        // A file system mounted there cannot move, and its top is not ours to change; one mounted
        // below would move along with it, out of its owner's sight.
        if (platform::raised::isMountPointAt(top.get(), "", opened, above.st_dev)) {
            taskTrace(method, "cannot set aside " + shown + "/" + name + ": it is a mount point");
            return false;
        }
        if (holdsMountBelow(top.get())) {
            taskTrace(method,
                      "cannot set aside " + shown + "/" + name + ": a file system is mounted below it");
            return false;
        }
        if (!keepOwner &&
            ((root && ::fchown(top.get(), root->uid, root->gid) != 0) || ::fchmod(top.get(), 0700) != 0)) {
            taskTrace(method, "cannot close " + shown + "/" + name + ": " + std::strerror(errno));
            return false;
        }
    }
    // The folder it goes into is made new (never one found under the name) and is root's alone.
    std::random_device random;
    std::string place;
    for (int attempt = 0; attempt < 16 && place.empty(); ++attempt) {
        char made[32];
        std::snprintf(made, sizeof made, ".vorn-aside-%08x", static_cast<unsigned>(random()));
        if (::mkdirat(dirFd, made, 0700) == 0)
            place = made;
        else if (errno != EEXIST)
            break;
    }
    const UniqueFd placeFd = place.empty() ? UniqueFd() : platform::raised::openDirectoryAt(dirFd, place);
    // The installing user's entry keeps its owner and mode, and stays within the user's reach: its
    // new folder is root's and open to read, so nobody else can change it.
    if (!placeFd.valid() || ::fchmod(placeFd.get(), keepOwner ? 0755 : 0700) != 0 ||
        ::renameat2(dirFd, name.c_str(), placeFd.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        taskTrace(method, "cannot set aside " + shown + "/" + name + ": " + std::strerror(errno));
        if (!place.empty()) ::unlinkat(dirFd, place.c_str(), AT_REMOVEDIR);
        return false;
    }
    const std::string aside = shown + "/" + place + "/" + name;
    taskTrace(method, "set aside " + shown + "/" + name + ", which belongs to user id " +
                          std::to_string(st.st_uid) + " and " + why + ", as " + aside +
                          (keepOwner ? ", still its owner's" : ", closed to others"));
    if (where) *where = aside;
    return true;
}

namespace {

// Removes another account's entry, or sets it aside when it cannot be removed; false when neither
// could be done.
bool removeOrSetAside(int dirFd, const std::string& name, const std::string& shown) {
    return platform::raised::removeTreeAt(dirFd, name) || VLSetAsideAt(dirFd, name, shown);
}

// What ended runs left under working names of `name` in dirFd goes. What the `installing` user put
// under such a name (from a time the folder was open) stays the user's where it is, with one line;
// what another account put there is its own and is set aside, never removed.
void clearLeftoversOf(int dirFd, const std::string& name, const std::string& shown,
                      const std::optional<platform::raised::Owner>& installing) {
    const auto root = platform::raised::rootOwnerIfPrivileged();
    for (const auto& entry : platform::raised::entryNames(dirFd).value_or(std::vector<std::string>{})) {
        struct stat st {};
        if (!isLeftoverOf(entry, name) || ::fstatat(dirFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (foreignOwner(st, root) && installing && st.st_uid == installing->uid) {
            taskTrace("VLReplaceItem", shown + "/" + entry + " is the installing user's (user id " +
                                           std::to_string(st.st_uid) + ") and stays");
            continue;
        }
        if (foreignOwner(st, root)) {
            VLSetAsideAt(dirFd, entry, shown, nullptr, "is not removed");
            continue;
        }
        taskTrace("VLReplaceItem", "removing the leftover " + entry);
        if (!platform::raised::removeTreeAt(dirFd, entry))
            taskTrace("VLReplaceItem",
                      "the leftover " + shown + "/" + entry + " cannot be removed whole; it stays");
    }
}

// Under one of the installer's own names in a folder of root's, what is not the installer's own: the
// installing user's entry (from a time the user could write there) stays as it is; another account's
// is set aside whole, never removed (VLSetAsideAt tells where in one line).
enum class ForeignEntry { None, UsersOwn, SetAside, Stays };

ForeignEntry setAsideUnlessUsers(int dirFd, const std::string& name, const std::string& shown,
                                 const std::optional<platform::raised::Owner>& installing) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !foreignOwner(st, platform::raised::rootOwnerIfPrivileged()))
        return ForeignEntry::None;
    if (installing && st.st_uid == installing->uid) return ForeignEntry::UsersOwn;
    return VLSetAsideAt(dirFd, name, shown, nullptr, "is not removed") ? ForeignEntry::SetAside
                                                                       : ForeignEntry::Stays;
}

}  // namespace

bool VLReplaceItem(const std::string& source, const std::string& target, std::string* error,
                   const VLReplaceOptions& options) {
    const auto [targetParent, targetName] = splitPath(target);
    // The target's folder is the system's or one the installer secured before; everything in it is
    // reached through its descriptor.
    UniqueFd targetDir = platform::raised::makeAndOpenDirectory(targetParent, 0755);
    if (!targetDir.valid()) {
        if (error) *error = "cannot make " + targetParent;
        return false;
    }
    return VLReplaceItemAt(source, targetDir.get(), targetName, error, options);
}

bool VLReplaceItemAt(const std::string& source, int targetDirFd, const std::string& targetName, std::string* error,
                     const VLReplaceOptions& options) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    const auto [sourceParent, sourceName] = splitPath(source);
    const std::string target = targetName;
    UniqueFd sourceDir(::open(sourceParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!sourceDir.valid() || ::fstatat(sourceDir.get(), sourceName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail("no source " + source);
    // Copies that runs ended by force left beside the target go first.
    clearLeftoversOf(targetDirFd, targetName,
                     options.shownFolder.empty() ? "the folder of " + targetName : options.shownFolder,
                     options.installing);
    // Nothing is copied that would not fit: a file's holes (a sparse file of gigabytes) take no room.
    const std::uint64_t needed = platform::raised::dataBytesAt(
        sourceDir.get(), sourceName, platform::raised::targetWritesHoles(targetDirFd));
    if (const auto available = platform::raised::freeBytesAt(targetDirFd); available && needed > *available) {
        const std::string shortage = shortageText(needed, *available);
        if (options.spaceShortage) *options.spaceShortage = shortage;
        return fail(shortage);
    }
    // The copy goes under a working name nothing holds yet; a name taken meanwhile is left as it is.
    std::string beside;
    CopyContext context{options.owner, options.cancel, &options.afterEntry, {}, false, false};
    for (int attempt = 0; attempt < 16 && (attempt == 0 || context.nameTaken); ++attempt) {
        context = CopyContext{options.owner, options.cancel, &options.afterEntry, {}, false, false};
        beside = workingName(targetName);
        if (copyEntry(sourceDir.get(), sourceName, targetDirFd, beside, context)) break;
    }
    if (!context.failure.empty()) {
        // Room that ran out during the copy (a disk that told more than it had, or filled meanwhile)
        // is told as the check before the copy tells it, with what was free when it ran out.
        std::string why = context.failure;
        if (context.noSpace) {
            why = shortageText(needed, platform::raised::freeBytesAt(targetDirFd).value_or(0));
            if (options.spaceShortage) *options.spaceShortage = why;
        }
        if (!context.nameTaken) platform::raised::removeTreeAt(targetDirFd, beside);
        return fail(why);
    }
    // The folder the copy made, held from here on: what later steps change is this one, whatever
    // takes its name.
    UniqueFd made;
    if (options.placed) made = UniqueFd(::openat(targetDirFd, beside.c_str(), kDirFlags));
    // From the last look at the cancel flag until the copy is in place, an abandon waits.
    std::unique_lock<std::mutex> swapping;
    if (options.swapMutex) swapping = std::unique_lock<std::mutex>(*options.swapMutex);
    if (options.cancel && options.cancel->load()) {
        platform::raised::removeTreeAt(targetDirFd, beside);
        return fail("the copy was abandoned");
    }
    auto placed = [&] {
        if (options.placed) *options.placed = std::move(made);
        if (options.swapped) options.swapped->store(true);
        return true;
    };
    // An existing folder is swapped with the new one in one step, then the old one is removed.
    struct stat existing {};
    const bool exists = ::fstatat(targetDirFd, targetName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        if (::renameat2(targetDirFd, beside.c_str(), targetDirFd, targetName.c_str(), RENAME_EXCHANGE) != 0) {
            const std::string why = std::strerror(errno);
            platform::raised::removeTreeAt(targetDirFd, beside);
            return fail("cannot replace " + target + ": " + why);
        }
        placed();
        swapping = {};
        // The previous folder is closed to everyone else before it goes: whatever of it cannot go (a
        // tree too deep to walk, another account's mount) stays under its root-only name, out of reach.
        const UniqueFd previous = platform::raised::openDirectoryAt(targetDirFd, beside);
        const bool closed =
            previous.valid() &&
            (!options.owner || ::fchown(previous.get(), options.owner->uid, options.owner->gid) == 0) &&
            ::fchmod(previous.get(), 0700) == 0;
        if (!platform::raised::removeTreeAt(targetDirFd, beside))
            taskTrace("VLReplaceItem", "the previous " + target +
                                           " could not be removed whole; it stays as " + beside +
                                           (closed ? ", closed to others" : ", and it could not be closed"));
        return true;
    }
    if (::renameat(targetDirFd, beside.c_str(), targetDirFd, targetName.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        platform::raised::removeTreeAt(targetDirFd, beside);
        return fail("cannot move into " + target + ": " + why);
    }
    return placed();
}

UniqueFd VLOpenSecuredFolder(const std::string& trustedHostFolder, const std::vector<std::string>& names,
                             const std::optional<platform::raised::Owner>& installing,
                             std::string* usersOwn) {
    platform::makeDirectories(trustedHostFolder, 0755);
    UniqueFd dir(::open(trustedHostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto root = platform::raised::rootOwnerIfPrivileged();
    bool wasOpen = false;
    if (!dir.valid() || !secureFolder(dir.get(), trustedHostFolder, root, &wasOpen)) return {};
    // The literal path the lines name, from the trusted folder down.
    std::string shown = trustedHostFolder;
    for (const auto& name : names) {
        const std::string path = shown + (shown.empty() || shown.back() != '/' ? "/" : "") + name;
        struct stat st {};
        const bool found = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // What the installing user keeps on the way (from a time the user could write there) is the
        // user's: neither taken over nor moved, and nothing is placed below what the user can change.
        if (found && root && installing && st.st_uid == installing->uid && st.st_uid != root->uid) {
            // The caller that asks for it tells what is then left out, in its own line.
            if (usersOwn)
                *usersOwn = path;
            else
                taskTrace("VLOpenSecuredFolder",
                          path + " is the installing user's own and stays; nothing is placed below it");
            return {};
        }
        // What another account put on the way while the folder was open to it is not used: a link or
        // anything else but a folder, or that account's folder, is set aside whole (never removed),
        // and a folder of ours is made. What cannot be set aside (a mount point) ends the way here.
        if (wasOpen && found && (!S_ISDIR(st.st_mode) || foreignOwner(st, root))) {
            if (!VLSetAsideAt(dir.get(), name, shown, nullptr, "is not removed")) {
                taskTrace("VLOpenSecuredFolder", "cannot set aside " + path + "; nothing is placed below it");
                return {};
            }
        }
        UniqueFd next = platform::raised::openDirectoryAt(dir.get(), name, 0755);
        // Another account's file system mounted on the way is theirs whatever its root says.
        struct stat above {};
        if (next.valid() && ::fstat(next.get(), &st) == 0 && ::fstat(dir.get(), &above) == 0 &&
            foreignOwner(st, root) && platform::raised::isMountPointAt(next.get(), "", st, above.st_dev)) {
            taskTrace("VLOpenSecuredFolder",
                      name + " is another account's mount point; nothing is placed below it");
            return {};
        }
        if (!next.valid() || !secureFolder(next.get(), name, root, &wasOpen)) return {};
        dir = std::move(next);
        shown = path;
    }
    return dir;
}

VLInstallTasks::VLInstallTasks(std::string userName, std::string localeIdentifier,
                               std::string installerFolder, std::string executablePath)
    : userName_(std::move(userName)),
      localeIdentifier_(std::move(localeIdentifier)),
      installerFolder_(std::move(installerFolder)),
      executablePath_(std::move(executablePath)) {}

VLInstallTasks::~VLInstallTasks() {
    if (worker_.joinable()) worker_.join();
}

// Asked before anything secures the way to the installation, so nothing on it is followed: the
// path is walked from the file-system root one folder at a time without following links, and from
// the installation root on every level must be the installer's own. A link or another account's
// folder planted on the way does not pass for an installation (it would skip the licence).
bool VLInstallTasks::daemonExists() const {
    const auto owner = platform::raised::rootOwnerIfPrivileged();
    std::size_t rootDepth = 0;
    for ([[maybe_unused]] const auto& part : fs::path(kVLInstallRoot).relative_path()) ++rootDepth;
    UniqueFd dir(::open(platform::hostPath("/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t depth = 0;
    for (const auto& part : fs::path(kVLMainApplication).relative_path()) {
        struct stat st {};
        dir = UniqueFd(::openat(dir.get(), part.c_str(), kDirFlags));
        if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || (++depth >= rootDepth && foreignOwner(st, owner)))
            return false;
    }
    return true;
}

std::string VLInstallTasks::payloadFolder() const {
    return installerFolder_ + "/" + kVLMainInstallerBundle +
           "/Contents/Resources/Velmora.localized/Velmora Presentation.localized";
}

std::string VLInstallTasks::uninstallerProgram() const {
    return installerFolder_ + "/" + kVLMainInstallerBundle +
           "/Contents/Resources/VornPresentation Uninstaller.app/Contents/Resources/Uninstaller";
}

bool VLInstallTasks::runUnInstaller() {
    const std::string program = uninstallerProgram();
    if (::access(program.c_str(), X_OK) != 0) {
        taskTrace("-[VLInstallTasks runUnInstaller]",
              "runUnInstaller:  cannot find the uninstaller bundle, quitting");
        return false;
    }
    // The user's real name: no shell stands between us and the program to expand anything.
    platform::Process uninstaller(program, {"--user", userName_, "--preinstall"});
    if (!uninstaller.launch()) {
        taskTrace("-[VLInstallTasks runUnInstaller]", "runUnInstaller:  " + uninstaller.error());
        return false;
    }
    const auto end = uninstaller.waitUntilExit();
    return end.reason == platform::ProcessTermination::Reason::Exit && end.status == 0;
}

void VLInstallTasks::copyInstallDirectory(bool update, bool optIn, std::function<void()> onDone) {
    if (worker_.joinable()) worker_.join();
    installed_ = UniqueFd();
    stepsDone_ = 0;
    copyEnded_ = false;
    copySucceeded_ = false;
    worker_ = std::thread(
        [this, update, optIn, onDone = std::move(onDone)] { runCopySequence(update, optIn, onDone); });
}

bool VLInstallTasks::waitForCopy() {
    if (worker_.joinable()) worker_.join();
    return copySucceeded_;
}

void VLInstallTasks::cancelCopy() {
    cancel_ = true;
}

bool VLInstallTasks::abandonBeforeSwap() {
    std::lock_guard lock(swapMutex_);
    cancel_ = true;
    return !swapped_;
}

// Every folder from the file-system root down to the installation root is opened without following
// links and made root's and closed to others before anything is copied: no other account can then
// change the way to the installation while the later steps use it. The installation root is the
// installer's own: whatever another account left in it goes; what the installing user keeps there is
// moved out of the way whole, still the user's.
UniqueFd VLInstallTasks::secureInstallRoot() {
    std::vector<std::string> names;
    for (const auto& part : fs::path(kVLInstallRoot).relative_path()) names.push_back(part.string());
    // A folder of the user's on the way stays the user's: there is then no installation root.
    std::string usersOwn;
    const auto installing = installingOwner();
    UniqueFd root = VLOpenSecuredFolder(platform::hostPath("/"), names, installing, &usersOwn);
    if (!usersOwn.empty())
        taskTrace("-[VLInstallTasks copyInstallDirectoryForUpdate:optIn:onDone:]",
                  "nothing is installed: " + usersOwn + " is " + userName_ + "'s own and stays");
    if (!root.valid() || ::fchmod(root.get(), 0755) != 0) return {};
    const auto owner = platform::raised::rootOwnerIfPrivileged();
    for (const auto& entry : platform::raised::entryNames(root.get()).value_or(std::vector<std::string>{})) {
        struct stat st {};
        if (::fstatat(root.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !foreignOwner(st, owner))
            continue;
        if (installing && st.st_uid == installing->uid) {
            if (VLSetAsideAt(root.get(), entry, kVLInstallRoot, nullptr,
                             "is the installing user " + userName_ + "'s, kept whole", true))
                continue;
            taskTrace("-[VLInstallTasks copyInstallDirectoryForUpdate:optIn:onDone:]",
                      "cannot set aside " + userName_ + "'s " + entry + "; nothing is installed");
            return {};
        }
        taskTrace("-[VLInstallTasks copyInstallDirectoryForUpdate:optIn:onDone:]",
                  "removing " + entry + " from the installation root, left by another account");
        // Nothing is installed beside what another account keeps there: what cannot go is set aside.
        if (!removeOrSetAside(root.get(), entry, kVLInstallRoot)) {
            taskTrace("-[VLInstallTasks copyInstallDirectoryForUpdate:optIn:onDone:]",
                      "cannot remove " + entry + " from the installation root; nothing is installed");
            return {};
        }
    }
    return root;
}

UniqueFd VLInstallTasks::placedItem(const std::vector<std::string>& names) const {
    if (!installed_.valid()) return {};
    UniqueFd item(::fcntl(installed_.get(), F_DUPFD_CLOEXEC, 0));
    std::string literal = kVLInstallFolder;
    for (const auto& name : names) {
        if (!item.valid() || !plainFileName(name)) return {};
        item = UniqueFd(::openat(item.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        literal += "/" + name;
    }
    struct stat held {};
    struct stat reached {};
    if (!item.valid() || ::fstat(item.get(), &held) != 0 ||
        ::stat(platform::hostPath(literal).c_str(), &reached) != 0 || !sameEntry(held, reached))
        return {};
    return item;
}

void VLInstallTasks::runCopySequence(bool update, bool optIn, const std::function<void()>& onDone) {
    const char* method = "-[VLInstallTasks copyInstallDirectoryForUpdate:optIn:onDone:]";
    const UniqueFd root = secureInstallRoot();
    const bool rootMade = root.valid();
    taskTrace(method, "CopyInstallDirectoryForUpdate:  create root result = " + std::to_string(rootMade));
    step();
    platform::clock().sleepFor(std::chrono::seconds(4));
    step();
    std::string error;
    VLReplaceOptions options;
    options.owner = platform::raised::rootOwnerIfPrivileged();
    options.cancel = &cancel_;
    options.afterEntry = copyHook_;
    options.swapMutex = &swapMutex_;
    options.swapped = &swapped_;
    options.placed = &installed_;
    options.spaceShortage = &spaceShortage_;
    options.shownFolder = kVLInstallRoot;
    const bool copied = rootMade && VLReplaceItemAt(payloadFolder(), root.get(), splitPath(kVLInstallFolder).second,
                                                    &error, options);
    taskTrace(method, "CopyInstallDirectoryForUpdate:  copy result = " + std::to_string(copied) +
                      (copied ? std::string() : " (" + (rootMade ? error : "no installation root") + ")"));
    if (!copied) {
        copyEnded_ = true;
        return;
    }
    copySucceeded_ = true;
    // From here on every step acts on the folder the copy placed, through its descriptor, or by its
    // path only after the path was found to lead to it.
    for (const char* app : {kVLOnboardingApplication, kVLMainApplication})
        if (const UniqueFd bundle = placedItem({splitPath(app).second}); bundle.valid())
            clearQuarantine(bundle.get(), app);
    step();
    if (onDone) onDone();
    for (const char* app : {kVLMainApplication, kVLOnboardingApplication, kVLThirdApplication})
        if (placedItem({splitPath(app).second}).valid()) registerApplication(app);
    step();
    platform::clock().sleepFor(std::chrono::seconds(2));
    // The copy handed everything to root already; this only repeats it for the folder placed.
    setRootOwnershipAt(installed_.get(), ".", kVLInstallFolder);
    step();
    // A run ended meanwhile keeps the new installation but starts nothing.
    if (!cancel_) started_ = launchDaemonDirect(update, optIn);
    step();
    copyEnded_ = true;
}

void VLInstallTasks::registerApplication(const std::string& path) {
    const std::string host = platform::hostPath(path);
    std::error_code ec;
    if (!fs::exists(host, ec)) return;
    platform::desktop::Workspace::shared().registerApplication(host);
    const bool entry = !desktopEntries_ || placeDesktopEntry(host);
    taskTrace("-[VLInstallTasks registerApplication:]",
          "registered " + path + (entry ? std::string() : " (no desktop entry could be written)"));
}

// The user's desktop finds applications by their entries under the user's data folder.
bool VLInstallTasks::placeDesktopEntry(const std::string& bundleHostPath) {
    const auto bundle = platform::Bundle::atPath(bundleHostPath);
    const std::string executable = bundle ? bundle->objectForInfoDictionaryKey("CFBundleExecutable").string() : "";
    if (!bundle || executable.empty()) return true;  // nothing to start: nothing to list
    const auto name = VLDesktopEntry(*bundle, bundleHostPath + "/Contents/MacOS/" + executable);
    if (!name) return false;
    auto [home, user] = openUserHome();
    return home.valid() && platform::raised::writeFileAsUser(home.get(), user, {".local", "share", "applications"},
                                                             name->first, name->second, 0644);
}

std::optional<platform::raised::Owner> VLInstallTasks::installingOwner() const {
    return plainFileName(userName_) ? platform::raised::ownerOfUser(userName_) : std::nullopt;
}

std::pair<UniqueFd, platform::raised::Owner> VLInstallTasks::openUserHome() const {
    const auto user = platform::raised::ownerOfUser(userName_);
    if (!plainFileName(userName_) || !user) return {UniqueFd(), platform::raised::Owner{}};
    UniqueFd users = platform::raised::makeAndOpenDirectory(platform::hostPath("/Users"), 0755);
    UniqueFd home;
    if (users.valid()) {
        const bool made = ::mkdirat(users.get(), userName_.c_str(), 0755) == 0;
        home = platform::raised::openDirectoryAt(users.get(), userName_);
        if (made && home.valid() && ::geteuid() == 0) (void)::fchown(home.get(), user->uid, user->gid);
    }
    return {std::move(home), *user};
}

void VLInstallTasks::clearQuarantine(int fd, const std::string& shown) {
    // Best effort: a file system without extended attributes has no quarantine to clear.
    const bool cleared = ::fsetxattr(fd, "user.com.apple.quarantine", "", 0, 0) == 0;
    taskTrace(
        "-[VLInstallTasks copyInstallDirectoryForUpdate:optIn:onDone:]",
        "CopyInstallDirectoryForUpdate:  quarantine of " + shown + " cleared = " + std::to_string(cleared));
}

std::optional<std::pair<std::string, std::vector<std::uint8_t>>> VLDesktopEntry(const platform::Bundle& bundle,
                                                                                const std::string& executable) {
    const std::string id = bundle.bundleIdentifier();
    if (id.empty() || id.front() == '.' ||
        id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") != std::string::npos)
        return std::nullopt;
    std::string name = bundle.displayName();
    if (name.empty()) name = id;
    // One line each: a line break in a value would start a key of its own.
    for (char& c : name)
        if (c == '\n' || c == '\r') c = ' ';
    // Exec takes the program in double quotes with ", `, $ and \ escaped by a backslash; the value as
    // a whole escapes each backslash once more.
    std::string quoted = "\"";
    for (const char c : executable) {
        if (c == '\n' || c == '\r') return std::nullopt;
        if (c == '\\')
            quoted += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            quoted += std::string("\\\\") + c;
        else
            quoted += c;
    }
    quoted += "\"";
    const std::string text =
        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + quoted + "\nTerminal=false\n";
    return std::make_pair(id + ".desktop", std::vector<std::uint8_t>(text.begin(), text.end()));
}


int VLInstallTasks::setRootOwnershipForPath(const std::string& path) {
    const auto [parent, name] = splitPath(platform::hostPath(path));
    const UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return setRootOwnershipAt(dir.get(), name, path);
}

int VLInstallTasks::setRootOwnershipAt(int dirFd, const std::string& name, const std::string& shown) {
    const auto owner = platform::raised::rootOwnerIfPrivileged();
    // Through descriptors, without following links: a link below never hands its target to root.
    const int status = dirFd >= 0 && (!owner || platform::raised::ownTreeAt(dirFd, name, *owner)) ? 0 : 1;
    platform::logf(platform::LogLevel::Warning,
                   "-[VLInstallTasks setRootOwnershipForPath:] &&&&&&&& setRootOwnershipForPath command: %s, "
                   "response: %d",
                   shown.c_str(), status);
    return status;
}

std::string VLInstallTasks::installerVolume() const {
    std::vector<std::string> components;
    const fs::path exe(executablePath_);
    for (const auto& c : exe) components.push_back(c.string());
    taskTrace("-[VLInstallTasks launchDaemonDirect:optIn:]",
          "Installer launch path: " + executablePath_ + ", count: " + std::to_string(components.size()));
    if (components.size() > 3 && components[0] == "/") return "/" + components[1] + "/" + components[2];
    return executablePath_;
}

std::vector<std::string> VLInstallTasks::launchArguments(bool update, bool optIn) const {
    if (update) return {"--update", installerVolume()};
    return {"--installation", installerVolume(), "--optIn", optIn ? "YES" : "NO"};
}

bool VLInstallTasks::launchDaemonDirect(bool update, bool optIn) {
    const char* method = "-[VLInstallTasks launchDaemonDirect:optIn:]";
    taskTrace(method, "launchDaemonDirect:  update = " + std::to_string(update));
    const std::string bundleName = splitPath(kVLMainApplication).second;
    // The program started is the one the copy placed: its bundle's description is read through the
    // descriptors held since the copy, and its path is used only once it leads to that program.
    const UniqueFd contents = placedItem({bundleName, "Contents"});
    const auto info =
        contents.valid() ? platform::raised::readRegularFileAt(contents.get(), "Info.plist", kMaximumInfoSize)
                         : std::nullopt;
    const auto plist = info ? platform::parsePropertyList(*info) : std::nullopt;
    std::string name;
    if (plist && plist->isDictionary())
        if (const auto it = plist->dictionary().find("CFBundleExecutable"); it != plist->dictionary().end())
            name = it->second.string();
    if (name.empty()) name = "velmora-presentation";
    if (!placedItem({bundleName, "Contents", "MacOS", name}).valid()) {
        taskTrace(method, "launchDaemonDirect:  the application at " + std::string(kVLMainApplication) +
                              " is not the one this installation placed; not started");
        return false;
    }
    const std::string executable = platform::hostPath(kVLMainApplication) + "/Contents/MacOS/" + name;
    std::vector<std::string> arguments = launchArguments(update, optIn);
    // Started as root, the installer hands the application to the user it installs for: a child with
    // the user's ids and groups starts it, as the launch agent is written.
    if (::geteuid() == 0) {
        const auto user =
            plainFileName(userName_) ? platform::raised::accountOfUser(userName_) : std::nullopt;
        if (!user) {
            taskTrace(method, "launchDaemonDirect:  no such user " + userName_);
            return false;
        }
        std::string error;
        if (!platform::raised::startProgramAsUser(*user, executable, arguments, &error)) {
            taskTrace(method, "launchDaemonDirect:  cannot start the application as " + userName_ + ": " + error);
            return false;
        }
        return true;
    }
    platform::Process process(executable, arguments);
    process.setStandardInput(platform::Process::Stream::Null);
    if (!process.launch()) {
        taskTrace(method, "launchDaemonDirect:  " + process.error());
        return false;
    }
    return true;
}

std::string VLInstallTasks::aliasPath() const {
    return VLCountryCode(localeIdentifier_) == "JP" ? "/Applications/Tarnelle Presentation"
                                                    : "/Applications/Velmora Presentation";
}

std::string VLInstallTasks::launchAgentPath() const {
    if (!plainFileName(userName_)) return {};
    return "/Users/" + userName_ + "/Library/LaunchAgents/" + kVLLaunchAgentName;
}

bool VLInstallTasks::placeLaunchAgent() {
    const char* method = "-[VLInstallTasks finishInstallForUpdate:]";
    UniqueFd package = platform::raised::openDirectory(installerFolder_);
    const auto agent = package.valid()
                           ? platform::raised::readRegularFileAt(package.get(), kVLLaunchAgentName, kMaximumAgentSize)
                           : std::nullopt;
    if (!agent) {
        taskTrace(method, "FinishInstallForUpdate: cannot read the package's launch agent");
        return false;
    }
    // The home belongs to the user, who may put links anywhere in it: everything below it is written
    // by a child running as the user, from the home's descriptor.
    auto [home, user] = openUserHome();
    if (!home.valid() || !platform::raised::writeFileAsUser(home.get(), user, {"Library", "LaunchAgents"},
                                                            kVLLaunchAgentName, *agent, 0644)) {
        taskTrace(method, "FinishInstallForUpdate: could not place the launch agent");
        return false;
    }
    return true;
}

bool VLInstallTasks::placeAlias() {
    const char* method = "-[VLInstallTasks finishInstallForUpdate:]";
    const std::string app = platform::hostPath(kVLMainApplication);
    // Only an application this run placed, and only while its path leads to it.
    if (!placedItem({splitPath(kVLMainApplication).second}).valid()) {
        taskTrace(method, "FinishInstallForUpdate: Nil bookmark data!!!");
        return false;
    }
    // The alias is a link to the application, made beside and renamed into place, root's from the
    // start, in an applications folder no other user can change.
    const std::string name = splitPath(aliasPath()).second;
    const auto installing = installingOwner();
    std::string usersOwn;
    UniqueFd dir = VLOpenSecuredFolder(platform::hostPath("/"), {"Applications"}, installing, &usersOwn);
    // The applications folder is the user's own: it stays so, without an alias, as does what the
    // user keeps under the alias's name.
    if (!usersOwn.empty()) {
        taskTrace(method,
                  "FinishInstallForUpdate: no alias: " + usersOwn + " is " + userName_ + "'s own and stays");
        return true;
    }
    const auto owner = platform::raised::rootOwnerIfPrivileged();
    bool ok = dir.valid();
    if (ok) clearLeftoversOf(dir.get(), name, "/Applications", installing);
    // Under the alias's name: an earlier alias (root's link) is replaced; anything else of root's is
    // the administrator's and what the installing user keeps there is the user's: either stays, and
    // there is no alias. Another account's entry is set aside whole, never removed.
    struct stat st {};
    if (ok && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !foreignOwner(st, owner) &&
        !S_ISLNK(st.st_mode)) {
        taskTrace(method, "FinishInstallForUpdate: /Applications/" + name + " is a " +
                              (S_ISDIR(st.st_mode) ? "folder" : "file") + " of root's; no alias");
        return true;
    }
    const ForeignEntry found =
        ok ? setAsideUnlessUsers(dir.get(), name, "/Applications", installing) : ForeignEntry::None;
    if (found == ForeignEntry::UsersOwn) {
        taskTrace(method, "FinishInstallForUpdate: /Applications/" + name + " is " + userName_ +
                              "'s own and stays; no alias");
        return true;
    }
    ok = ok && found != ForeignEntry::Stays;
    std::string beside;
    for (int attempt = 0; ok && attempt < 16; ++attempt) {
        beside = workingName(name);
        if (::symlinkat(app.c_str(), dir.get(), beside.c_str()) == 0) break;
        ok = errno == EEXIST && attempt + 1 < 16;
        beside.clear();
    }
    if (ok) {
        ok = (!owner ||
              ::fchownat(dir.get(), beside.c_str(), owner->uid, owner->gid, AT_SYMLINK_NOFOLLOW) == 0) &&
             ::renameat(dir.get(), beside.c_str(), dir.get(), name.c_str()) == 0;
        if (!ok) ::unlinkat(dir.get(), beside.c_str(), 0);
    }
    if (!ok) taskTrace(method, "FinishInstallForUpdate: Could not create the bookmark file!");
    return ok;
}

bool VLInstallTasks::finishInstall() {
    const bool alias = placeAlias();
    const bool agent = placeLaunchAgent();
    return copyVornUnInstaller() && alias && agent;
}

bool VLInstallTasks::copyVornUnInstaller() {
    const std::string source = installerFolder_ + "/" + kVLMainInstallerBundle +
                               "/Contents/Resources/VornPresentation Uninstaller.app";
    std::string error;
    VLReplaceOptions options;
    options.owner = platform::raised::rootOwnerIfPrivileged();
    UniqueFd placed;
    options.placed = &placed;
    options.shownFolder = "/Applications/Utilities";
    options.installing = installingOwner();
    std::string usersOwn;
    const UniqueFd utilities = VLOpenSecuredFolder(platform::hostPath("/"), {"Applications", "Utilities"},
                                                   installingOwner(), &usersOwn);
    // A folder of the user's on the way stays the user's, as under the alias's name: no uninstaller
    // goes where the user could change it, and the installation is whole without it.
    if (!usersOwn.empty()) {
        taskTrace("-[VLInstallTasks copyVornUnInstaller:]",
                  "no uninstaller: " + usersOwn + " is " + userName_ + "'s own and stays");
        return true;
    }
    // Under the uninstaller's name, the installer's own earlier uninstaller (root's) is replaced; the
    // user's entry stays, with no uninstaller, and another account's is set aside first.
    const std::string name = splitPath(kVLInstalledUninstaller).second;
    const ForeignEntry found =
        utilities.valid() ? setAsideUnlessUsers(utilities.get(), name, options.shownFolder, installingOwner())
                          : ForeignEntry::None;
    if (found == ForeignEntry::UsersOwn) {
        taskTrace("-[VLInstallTasks copyVornUnInstaller:]",
                  "no uninstaller: " + std::string(kVLInstalledUninstaller) + " is " + userName_ +
                      "'s own and stays");
        return true;
    }
    if (found == ForeignEntry::Stays) error = "what another account left under its name cannot be set aside";
    if (!utilities.valid() || found == ForeignEntry::Stays ||
        !VLReplaceItemAt(source, utilities.get(), name, &error, options)) {
        taskTrace("-[VLInstallTasks copyVornUnInstaller:]", "copy failed: " + error);
        return false;
    }
    if (placed.valid()) clearQuarantine(placed.get(), kVLInstalledUninstaller);
    return true;
}

void VLInstallTasks::executeAsyncTask(const std::string& path, const std::vector<std::string>& arguments,
                                      std::function<void()> done) {
    platform::DispatchQueue::global(platform::QueuePriority::Background).async([slot = unPackTask_, path, arguments,
                                                                                 done] {
        auto task = std::make_shared<platform::Process>(path, arguments);
        {
            std::lock_guard lock(slot->mutex);
            slot->task = task;
        }
        if (task->launch())
            task->waitUntilExit();
        else
            taskTrace("-[VLInstallTasks executeAsyncTaskWithPath:arguments:doneBlock:]", task->error());
        {
            std::lock_guard lock(slot->mutex);
            if (slot->task == task) slot->task.reset();
        }
        if (done) done();
    });
}

bool VLInstallTasks::hasUnPackTask() const {
    std::lock_guard lock(unPackTask_->mutex);
    return unPackTask_->task != nullptr;
}

std::vector<std::string> currentUsers() {
    std::vector<std::string> users;
    ::setutxent();
    while (const utmpx* record = ::getutxent()) {
        if (record->ut_type != USER_PROCESS) continue;
        const std::string name(record->ut_user, ::strnlen(record->ut_user, sizeof record->ut_user));
        if (!name.empty() && std::find(users.begin(), users.end(), name) == users.end()) users.push_back(name);
    }
    ::endutxent();
    return users;
}

void VLInstallTasks::setWorkingNameHookForTesting(std::function<void(const std::string& name)> hook) {
    std::lock_guard lock(workingNameHookMutex());
    workingNameHookSlot() = std::move(hook);
}

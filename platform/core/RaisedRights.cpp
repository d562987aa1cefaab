#include "platform/core/RaisedRights.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/TerminationSignals.h"

extern char** environ;

namespace platform {

namespace {

std::mutex gSharedMutex;
std::shared_ptr<RaisedRights> gShared;

// pkexec's own statuses for an authorisation that was dismissed or could not be obtained.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

std::string findPkexec() {
    for (const char* candidate : {"/usr/bin/pkexec", "/bin/pkexec"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

RaisedRunResult runDirectly(const std::vector<std::string>& commandLine, bool throughPkexec) {
    RaisedRunResult result;
    Process process(commandLine.front(), {commandLine.begin() + 1, commandLine.end()});
    if (!process.launch()) {
        result.errorMessage = "could not start " + commandLine.front() + ": " + process.error();
        result.errorNumber = -1;
        return result;
    }
    const ProcessTermination end = process.waitUntilExit();
    if (end.reason == ProcessTermination::Reason::UncaughtSignal) {
        result.errorMessage = "the program ended by signal " + std::to_string(end.status);
        result.errorNumber = -1;
        return result;
    }
    result.exitStatus = end.status;
    if (end.status == 0) return result;
    result.errorNumber = end.status;
    if (throughPkexec && (end.status == kPkexecDismissed || end.status == kPkexecNotAuthorised))
        result.errorMessage = "the administrator request was refused";
    else
        result.errorMessage = "the program ended with status " + std::to_string(end.status);
    return result;
}

}  // namespace

RaisedRights& RaisedRights::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = std::make_shared<SystemRaisedRights>();
    return *gShared;
}

void RaisedRights::setSharedForTesting(std::shared_ptr<RaisedRights> replacement) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(replacement);
}

std::vector<std::string> SystemRaisedRights::commandLine(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         bool callerIsRoot, const std::string& pkexecPath) {
    std::vector<std::string> line;
    if (!callerIsRoot && !pkexecPath.empty()) line.push_back(pkexecPath);
    line.push_back(program);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

RaisedRunResult SystemRaisedRights::runAndWait(const std::string& program,
                                               const std::vector<std::string>& arguments) {
    const std::string pkexec = findPkexec();
    const bool root = ::geteuid() == 0;
    const auto line = commandLine(program, arguments, root, pkexec);
    logf(LogLevel::Info, "raised rights: running %s%s", program.c_str(),
         root             ? " (already root)"
         : pkexec.empty() ? " (no pkexec: with the caller's rights)"
                          : " through pkexec");
    return runDirectly(line, line.front() == pkexec && !pkexec.empty());
}

RaisedRunResult RecordingRaisedRights::runAndWait(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({program, arguments});
        answer = answer_;
    }
    if (answer == Answer::Refuse) {
        RaisedRunResult refused;
        refused.errorMessage = "the administrator request was refused";
        refused.errorNumber = -128;
        return refused;
    }
    std::vector<std::string> line{program};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return runDirectly(line, false);
}

std::vector<RecordingRaisedRights::Request> RecordingRaisedRights::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RecordingRaisedRights::setAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

}  // namespace platform

namespace platform::raised {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string besideName(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".new";
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::atomic<bool> gUserChildrenStop{false};

// Only system calls: it runs in a forked child of a threaded process. Drops to the user's ids and
// groups (when the process has rights to drop); false when that failed.
bool becomeUser(const Owner& user, const std::vector<gid_t>& groups) {
    if (::geteuid() == 0 && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 ||
                             ::setuid(user.uid) != 0))
        return false;
    if (gUserChildrenStop.load()) ::raise(SIGSTOP);
    return true;
}

std::vector<gid_t> groupsOf(const std::string& name, gid_t primary) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) count = 0;
    }
    groups.resize(static_cast<std::size_t>(count));
    if (groups.empty()) groups.push_back(primary);
    return groups;
}

std::vector<gid_t> groupsOfUid(const Owner& user) {
    if (const auto account = accountOfUid(user.uid); account && account->ids.gid == user.gid)
        return {account->groups.begin(), account->groups.end()};
    return {user.gid};
}

// Waits until `ready` answers true for a child that runs as a user, who may stop or hold it: no longer
// than kUserChildLimitMilliseconds nor past a termination signal that comes meanwhile. A child still
// running then is killed and reaped; false.
template <typename Ready>
bool waitForUserChild(pid_t pid, int watchFd, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUserChildLimitMilliseconds);
    const std::uint64_t signalsBefore = terminationSignalsSeen();
    const char* why = nullptr;
    for (;;) {
        if (ready()) return true;
        if (terminationSignalsSeen() != signalsBefore)
            why = "a termination signal came";
        else if (std::chrono::steady_clock::now() >= deadline)
            why = "it did not finish in time";
        if (why) break;
        pollfd p{watchFd, POLLIN, 0};
        // Short slices: a termination signal is seen by another thread and noticed at the next one.
        ::poll(&p, watchFd >= 0 ? 1 : 0, 20);
    }
    logf(LogLevel::Warning, "raised rights: the child acting as a user (pid %d) is ended: %s", static_cast<int>(pid),
         why);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return false;
}

int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Whether fd lies on a FAT or exFAT file system, which keeps no modes of its own.
bool keepsNoModes(int fd) {
    constexpr long kFatMagic = 0x4d44, kExFatMagic = 0x2011BAB0;
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && (fs.f_type == kFatMagic || fs.f_type == kExFatMagic);
}

}  // namespace

bool setModeWhereKept(int fd, unsigned mode) {
    if (::fchmod(fd, mode) == 0) return true;
    if (errno == ENOSYS || errno == EOPNOTSUPP) return true;
    // A FAT driver refuses a mode it cannot keep even to the file's owner.
    struct stat st {};
    return errno == EPERM && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && keepsNoModes(fd);
}

namespace {

// Only system calls: it also runs in a forked child of a threaded process.
int createNewAt(int dirFd, const char* name) {
    int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // A stale or planted entry under the name: it goes, never is written through.
        ::unlinkat(dirFd, name, 0);
        fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    return fd;
}

}  // namespace

std::optional<std::vector<std::string>> entryNames(int dirFd) {
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (!dir) return std::nullopt;
    // The copy shares its position with dirFd: a folder listed before would read as empty.
    ::rewinddir(dir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string n = entry->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);
    return names;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<Owner> ownerOfUser(const std::string& userName) {
    if (userName.empty()) return std::nullopt;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(userName.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return Owner{found->pw_uid, found->pw_gid};
}

namespace {

std::optional<Account> accountOf(const passwd* found) {
    if (!found || !found->pw_name) return std::nullopt;
    Account account{found->pw_name, Owner{found->pw_uid, found->pw_gid}, {}, found->pw_dir ? found->pw_dir : ""};
    for (const gid_t g : groupsOf(account.name, found->pw_gid)) account.groups.push_back(g);
    return account;
}

}  // namespace

std::optional<Account> accountOfUser(const std::string& userName) {
    if (userName.empty()) return std::nullopt;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(userName.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
    return accountOf(found);
}

std::optional<Account> accountOfUid(unsigned uid) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0) return std::nullopt;
    return accountOf(found);
}

void setUserChildrenStopForTesting(bool stop) { gUserChildrenStop = stop; }

std::optional<Owner> rootOwnerIfPrivileged() {
    if (::geteuid() != 0) return std::nullopt;
    return Owner{0, 0};
}

UniqueFd openDirectory(const std::string& hostPath) {
    return UniqueFd(::open(hostPath.c_str(), kDirFlags));
}

UniqueFd openDirectoryAt(int dirFd, const std::string& name, std::optional<unsigned> createMode) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
    if (createMode && ::mkdirat(dirFd, name.c_str(), *createMode) != 0 && errno != EEXIST) return {};
    return UniqueFd(::openat(dirFd, name.c_str(), kDirFlags));
}

UniqueFd makeAndOpenDirectory(const std::string& hostPath, unsigned mode) {
    std::string path = hostPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return {};
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    makeDirectories(parent, 0755);
    UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid()) return {};
    return openDirectoryAt(parentFd.get(), path.substr(slash + 1), mode);
}

std::string entryKindAt(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISLNK(st.st_mode)) return "a link";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a named pipe";
    if (S_ISREG(st.st_mode)) return "a file";
    return "not a regular file";
}

namespace {

std::mutex gAccountFactsMutex;
std::optional<AccountFacts> gAccountFactsForTesting;
// setpwent and getpwent_r share one position in the account list per process.
std::mutex gAccountListMutex;

// Buffers for the account database's answers grow to this at most.
constexpr std::size_t kAccountBufferLimit = 1u << 24;

// Runs `lookup(buffer, size)`, one of the account database's *_r calls, with a buffer that grows while
// the answer does not fit; its result.
template <typename Lookup>
int lookUpAccounts(std::vector<char>& buffer, Lookup lookup) {
    int rc;
    while ((rc = lookup(buffer.data(), buffer.size())) == ERANGE && buffer.size() < kAccountBufferLimit)
        buffer.resize(buffer.size() * 2);
    return rc;
}

std::optional<std::pair<std::string, unsigned>> userFacts(unsigned uid) {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (lookUpAccounts(buffer,
                       [&](char* b, std::size_t n) { return ::getpwuid_r(uid, &pw, b, n, &found); }) != 0 ||
        !found || !found->pw_name)
        return std::nullopt;
    return std::make_pair(std::string(found->pw_name), static_cast<unsigned>(found->pw_gid));
}

std::optional<std::vector<std::string>> groupMembersOf(unsigned gid) {
    group gr{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (lookUpAccounts(buffer,
                       [&](char* b, std::size_t n) { return ::getgrgid_r(gid, &gr, b, n, &found); }) != 0 ||
        !found)
        return std::nullopt;
    std::vector<std::string> members;
    for (char** m = found->gr_mem; m && *m; ++m) members.emplace_back(*m);
    return members;
}

std::optional<std::vector<Owner>> everyAccount() {
    std::lock_guard<std::mutex> lock(gAccountListMutex);
    std::vector<Owner> accounts;
    std::vector<char> buffer(16384);
    ::setpwent();
    int rc;
    for (;;) {
        passwd pw{};
        passwd* found = nullptr;
        rc = ::getpwent_r(&pw, buffer.data(), buffer.size(), &found);
        // Too long an entry is read again into a larger buffer.
        if (rc == ERANGE && buffer.size() < kAccountBufferLimit) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found) break;
        accounts.push_back(Owner{found->pw_uid, found->pw_gid});
    }
    ::endpwent();
    if (rc != ENOENT) return std::nullopt;
    return accounts;
}

AccountFacts accountFacts() {
    std::lock_guard<std::mutex> lock(gAccountFactsMutex);
    if (gAccountFactsForTesting) return *gAccountFactsForTesting;
    return AccountFacts{userFacts, groupMembersOf, everyAccount};
}

}  // namespace

void setAccountFactsForTesting(std::optional<AccountFacts> facts) {
    std::lock_guard<std::mutex> lock(gAccountFactsMutex);
    gAccountFactsForTesting = std::move(facts);
}

bool groupHoldsUserAlone(unsigned gid) {
    const AccountFacts facts = accountFacts();
    const unsigned uid = ::geteuid();
    const auto user = facts.user(uid);
    if (!user || user->second != gid) return false;
    const auto members = facts.groupMembers(gid);
    if (!members ||
        std::any_of(members->begin(), members->end(), [&](const std::string& m) { return m != user->first; }))
        return false;
    const auto accounts = facts.accounts();
    if (!accounts) return false;
    bool listed = false;
    for (const Owner& a : *accounts) {
        if (a.uid == uid)
            listed = true;
        else if (a.gid == gid)
            return false;
    }
    return listed;
}

namespace {

bool ownedHere(const struct stat& st) {
    if (st.st_uid == ::geteuid()) return true;
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The components of a relative path; empty ones ("a//b", a trailing "/") are skipped. None when one
// of them is "." or "..".
std::optional<std::vector<std::string>> pathComponents(const std::string& relative) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= relative.size();) {
        const auto slash = std::min(relative.find('/', start), relative.size());
        std::string part = relative.substr(start, slash - start);
        if (part == "." || part == "..") return std::nullopt;
        if (!part.empty()) parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

UniqueFd refuse(std::string* why, std::string reason) {
    if (why) *why = std::move(reason);
    return {};
}

// Whether the open folder fd is this user's own, or root's with nobody else able to write to it.
bool isOwnFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && ownedHere(st);
}

// Whether another account may write to a folder of the user's (one walk's check): through others'
// write bit, or the group's unless the group is the user's private one. A folder with an access list
// shows the list's mask in its group bits, which may stand for other accounts, so its group bit counts.
// Each group is asked about once per walk.
class OtherWriters {
  public:
    bool mayWrite(int fd, const struct stat& st) {
        if ((st.st_mode & S_IWOTH) != 0) return true;
        if ((st.st_mode & S_IWGRP) == 0) return false;
        if (::fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0 ||
            (errno != ENODATA && errno != ENOTSUP))
            return true;
        const unsigned gid = st.st_gid;
        auto known =
            std::find_if(groups_.begin(), groups_.end(), [gid](const auto& g) { return g.first == gid; });
        if (known == groups_.end()) known = groups_.insert(groups_.end(), {gid, groupHoldsUserAlone(gid)});
        return !known->second;
    }

  private:
    std::vector<std::pair<unsigned, bool>> groups_;
};

// Walks `relative` below dirFd; folders above the last one are named in `why` as `shownBase` + "/"
// + their path below it.
UniqueFd walkPrivateFolders(int dirFd, const std::string& relative, unsigned mode, std::string* why,
                            const std::string& shownBase, bool privateParents, OtherWriters& writers) {
    const auto parts = pathComponents(relative);
    if (!parts) return refuse(why, "its path holds \".\" or \"..\"");
    if (parts->empty()) return refuse(why, "it has no name");
    UniqueFd at;
    int current = dirFd;
    std::string shown = shownBase;
    for (std::size_t i = 0; i < parts->size(); ++i) {
        const std::string& name = (*parts)[i];
        const bool last = i + 1 == parts->size();
        shown += (shown.empty() || shown.back() == '/' ? "" : "/") + name;
        // mkdirat never follows a link in the folder's place: an entry there stays as it is.
        ::mkdirat(current, name.c_str(), mode);
        UniqueFd next(::openat(current, name.c_str(), kDirFlags));
        struct stat st {};
        if (!next.valid() || ::fstat(next.get(), &st) != 0) {
            const std::string kind = entryKindAt(current, name);
            if (last) return refuse(why, kind.empty() ? "it cannot be made" : kind);
            return refuse(why, shown + (kind.empty() ? " cannot be made" : " is " + kind));
        }
        // The folder written in is the user's own; one above it may also be the system's.
        if (last ? st.st_uid != ::geteuid() : !ownedHere(st))
            return refuse(why, last ? "it is another user's" : shown + " is another user's");
        if (!last && privateParents && writers.mayWrite(next.get(), st))
            return refuse(why, shown + " may be written by others");
        if (last && (st.st_mode & 07777 & ~mode) != 0 && ::fchmod(next.get(), mode) != 0) {
            char octal[16];
            std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
            return refuse(why, std::string("its mode cannot be made ") + octal);
        }
        at = std::move(next);
        current = at.get();
    }
    return at;
}

}  // namespace

UniqueFd openPrivateFolderAt(int dirFd, const std::string& relative, unsigned mode, std::string* why) {
    OtherWriters writers;
    return walkPrivateFolders(dirFd, relative, mode, why, {}, false, writers);
}

UniqueFd openPrivateFolder(const std::string& hostPath, unsigned mode, std::string* why,
                           bool privateParents) {
    const auto below = [&hostPath](const std::string& folder) {
        return hostPath.size() > folder.size() && hostPath.compare(0, folder.size(), folder) == 0 &&
               hostPath[folder.size()] == '/';
    };
    if (hostPath.empty() || hostPath[0] != '/') return refuse(why, "it is no full path");
    // The walk starts at the account's home folder, or else at a root that $VELMORA_ROOT chose (made by
    // path, as the one who chose it wants it), or else at "/": the folders between the home and the
    // programs' own ones (~/.local/share/velmora/root/...) are walked too, so a link there is refused.
    std::string start = "/";
    std::string home = accountHome();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (!home.empty() && below(home))
        start = home;
    else if (const std::string root = rootDirectory(); rootIsChosen() && below(root))
        start = root;
    if (start != "/") makeDirectories(start, 0700);
    UniqueFd startFd(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!startFd.valid()) return refuse(why, start + " cannot be opened");
    if (!isOwnFolder(startFd.get())) return refuse(why, start + " is another user's");
    struct stat startSt {};
    OtherWriters writers;
    if (privateParents && (::fstat(startFd.get(), &startSt) != 0 || writers.mayWrite(startFd.get(), startSt)))
        return refuse(why, start + " may be written by others");
    return walkPrivateFolders(startFd.get(), hostPath.substr(start.size()), mode, why, start, privateParents,
                              writers);
}

UniqueFd createNewFileAt(int dirFd, const std::string& name) {
    return UniqueFd(createNewAt(dirFd, name.c_str()));
}

std::optional<std::vector<std::uint8_t>> readRegularFileAt(int dirFd, const std::string& name, std::size_t limit) {
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (checkRegularFile(fd.get(), limit) != 0 || !readToEnd(fd.get(), limit, bytes)) return std::nullopt;
    return bytes;
}

bool writeFileAt(int dirFd, const std::string& name, const std::vector<std::uint8_t>& bytes, unsigned mode,
                 std::optional<Owner> owner) {
    const std::string beside = besideName(name);
    UniqueFd fd(createNewAt(dirFd, beside.c_str()));
    if (!fd.valid()) return false;
    bool ok = writeAll(fd.get(), bytes.data(), bytes.size()) && setModeWhereKept(fd.get(), mode);
    if (ok && owner) ok = ::fchown(fd.get(), owner->uid, owner->gid) == 0;
    ok = ok && ::fsync(fd.get()) == 0;
    fd = UniqueFd();
    if (ok && ::renameat(dirFd, beside.c_str(), dirFd, name.c_str()) == 0) return true;
    ::unlinkat(dirFd, beside.c_str(), 0);
    return false;
}

bool writeFileAsUser(int homeFd, const Owner& user, const std::vector<std::string>& folders, const std::string& name,
                     const std::vector<std::uint8_t>& bytes, unsigned mode) {
    // Everything the child needs is made before the fork: it only makes system calls.
    const std::string beside = besideName(name);
    std::vector<const char*> folderNames;
    for (const auto& f : folders) {
        if (f.empty() || f == "." || f == ".." || f.find('/') != std::string::npos) return false;
        folderNames.push_back(f.c_str());
    }
    const std::vector<gid_t> groups = groupsOfUid(user);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (!becomeUser(user, groups)) ::_exit(2);
        int dir = homeFd;
        for (const char* folder : folderNames) {
            if (::mkdirat(dir, folder, 0755) != 0 && errno != EEXIST) ::_exit(3);
            dir = ::openat(dir, folder, kDirFlags);
            if (dir < 0) ::_exit(3);
        }
        const int fd = createNewAt(dir, beside.c_str());
        if (fd < 0) ::_exit(4);
        if (!writeAll(fd, bytes.data(), bytes.size()) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0 ||
            ::close(fd) != 0 || ::renameat(dir, beside.c_str(), dir, name.c_str()) != 0) {
            ::unlinkat(dir, beside.c_str(), 0);
            ::_exit(5);
        }
        ::_exit(0);
    }
    UniqueFd watch(openProcessDescriptor(pid));
    int status = -1;  // not an exit, unless the child is reaped
    bool reaped = false;
    if (!waitForUserChild(pid, watch.get(), [&] {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            reaped = done == pid || (done < 0 && errno != EINTR);
            return reaped;
        }))
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool startProgramAsUser(const Account& user, const std::string& program, const std::vector<std::string>& arguments,
                        std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // Everything the child needs is made before the fork: it only makes system calls.
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string e = *entry;
        const std::string key = e.substr(0, e.find('='));
        if (key != "HOME" && key != "USER" && key != "LOGNAME") environment.push_back(e);
    }
    environment.push_back("HOME=" + user.home);
    environment.push_back("USER=" + user.name);
    environment.push_back("LOGNAME=" + user.name);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::vector<gid_t> groups(user.groups.begin(), user.groups.end());
    // The child tells a failed start through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    UniqueFd reading(report[0]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[1]);
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        int failure = 0;
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, 0) < 0 || !becomeUser(user.ids, groups))
            failure = errno ? errno : EPERM;
        else
            ::execve(program.c_str(), argv.data(), envp.data());
        if (failure == 0) failure = errno;
        [[maybe_unused]] auto n = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    int failure = 0;
    bool told = false;
    const bool started = waitForUserChild(pid, reading.get(), [&] {
        pollfd p{reading.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        const ssize_t n = ::read(reading.get(), &failure, sizeof failure);
        told = n == static_cast<ssize_t>(sizeof failure);
        return true;
    });
    if (!started) return fail("the program did not start in time");
    if (told) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(std::strerror(failure));
    }
    // The program outlives this call; its end is reaped here so it leaves no zombie.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

namespace {

bool sameFolder(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the folder `name` of dirFd without following a link; invalid unless it is the folder `seen`.
UniqueFd openSeenFolder(int dirFd, const std::string& name, const struct stat& seen, struct stat& opened) {
    UniqueFd fd(::openat(dirFd, name.c_str(), kDirFlags));
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !sameFolder(opened, seen)) return {};
    return fd;
}

}  // namespace

bool isMountPointAt(int dirFd, const std::string& name, const struct stat& st, dev_t device) {
    if (st.st_dev != device) return true;
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
    return ::statx(dirFd, name.c_str(), flags, STATX_BASIC_STATS, &sx) == 0 &&
           (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool walkTreeAt(int dirFd, const std::string& name, const TreeVisitor& visitor, int pairDirFd,
                const std::string& pairName, std::string* failure) {
    // A folder the walk is in: where it came from, what it is, and the entries still to visit.
    struct Level {
        std::string name, pairName;
        struct stat st {};
        struct stat pair {};
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    std::vector<Level> levels;
    UniqueFd held, heldPair;  // the folder on top of `levels` and its pair
    int current = dirFd, currentPair = pairDirFd;
    bool ok = true;
    auto fail = [&](const std::string& why) {
        logf(LogLevel::Warning, "tree walk: %s", why.c_str());
        if (failure && failure->empty()) *failure = why;
        ok = false;
    };
    auto call = [](const std::function<TreeStep(const TreeEntry&)>& step, const TreeEntry& entry) {
        return step ? step(entry) : TreeStep::Go;
    };
    // Visits one entry of the current folder; false when the walk stops.
    auto visit = [&](const std::string& entryName, const std::string& entryPair) {
        struct stat st {};
        if (::fstatat(current, entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) fail("cannot look at " + entryName + ": " + std::strerror(errno));
            return true;
        }
        const std::size_t depth = levels.size();
        TreeEntry entry{current, entryName, st, depth, -1, currentPair, entryPair, -1};
        const TreeStep reached = call(visitor.reached, entry);
        if (reached == TreeStep::Stop) return false;
        if (reached == TreeStep::Skip || !S_ISDIR(st.st_mode)) return true;
        if (depth >= kTreeDepthLimit) {
            fail(entryName + " lies deeper than " + std::to_string(kTreeDepthLimit) +
                 " folders; not entered");
            return true;
        }
        Level level{entryName, entryPair, st, {}, {}, 0};
        struct stat opened {};
        UniqueFd folder = openSeenFolder(current, entryName, st, opened);
        if (!folder.valid()) {
            fail("cannot enter " + entryName + " as the folder it was");
            return true;
        }
        UniqueFd pair;
        if (currentPair >= 0) {
            pair = UniqueFd(::openat(currentPair, entryPair.c_str(), kDirFlags));
            if (!pair.valid() || ::fstat(pair.get(), &level.pair) != 0) {
                fail("cannot enter the pair of " + entryName + ": " + std::strerror(errno));
                return true;
            }
        }
        auto names = entryNames(folder.get());
        if (!names) {
            fail("cannot list " + entryName + ": " + std::strerror(errno));
            return true;
        }
        level.names = std::move(*names);
        entry.fd = folder.get();
        entry.pairFd = pair.valid() ? pair.get() : -1;
        const TreeStep entered = call(visitor.entered, entry);
        if (entered == TreeStep::Stop) return false;
        if (entered == TreeStep::Skip) return true;
        levels.push_back(std::move(level));
        held = std::move(folder);
        heldPair = std::move(pair);
        current = held.get();
        currentPair = heldPair.valid() ? heldPair.get() : -1;
        return true;
    };
    // Goes back up from the current folder to the one it was entered from; false when that is not
    // the folder it was (the tree was moved meanwhile).
    auto leave = [&]() {
        const Level level = std::move(levels.back());
        levels.pop_back();
        UniqueFd up, upPair;
        if (!levels.empty()) {
            struct stat reached {};
            up = openSeenFolder(current, "..", levels.back().st, reached);
            if (currentPair >= 0) upPair = openSeenFolder(currentPair, "..", levels.back().pair, reached);
            if (!up.valid() || (currentPair >= 0 && !upPair.valid())) {
                fail("the folder holding " + level.name + " was moved while it was walked");
                return false;
            }
        }
        const int parent = levels.empty() ? dirFd : up.get();
        const int parentPair = levels.empty() ? pairDirFd : (upPair.valid() ? upPair.get() : -1);
        const TreeEntry entry{parent,  level.name, level.st,       levels.size(),
                              current, parentPair, level.pairName, currentPair};
        const TreeStep left = call(visitor.left, entry);
        held = std::move(up);
        heldPair = std::move(upPair);
        current = parent;
        currentPair = parentPair;
        return left != TreeStep::Stop;
    };
    if (!visit(name, pairName)) return false;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next < level.names.size()) {
            const std::string next = level.names[level.next++];
            if (!visit(next, next)) return false;
        } else if (!leave()) {
            return false;
        }
    }
    return ok;
}

bool removeTreeAt(int dirFd, const std::string& name) {
    struct stat top {};
    if (::fstat(dirFd, &top) != 0) return false;
    bool ok = true;
    TreeVisitor removal;
    removal.reached = [&](const TreeEntry& e) {
        if (!S_ISDIR(e.st.st_mode)) {
            if (::unlinkat(e.dirFd, e.name.c_str(), 0) != 0 && errno != ENOENT) ok = false;
            return TreeStep::Go;
        }
        // What is mounted in the tree is another file system's: the removal leaves it as it is.
        if (isMountPointAt(e.dirFd, e.name, e.st, top.st_dev)) {
            logf(LogLevel::Warning, "removal: %s is a mount point; left with everything in it",
                 e.name.c_str());
            ok = false;
            return TreeStep::Skip;
        }
        return TreeStep::Go;
    };
    // A folder that kept an entry (one not removed, or one put there meanwhile) stays.
    removal.left = [&](const TreeEntry& e) {
        if (::unlinkat(e.dirFd, e.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
        return TreeStep::Go;
    };
    return walkTreeAt(dirFd, name, removal) && ok;
}

// Makes the new file `to`, whose data ends at `written`, `length` long: by its length alone where
// the file system keeps holes, else (a FAT driver refuses to lengthen a file but by writing) with
// zeros written out.
bool lengthenTo(int to, off_t written, off_t length, std::vector<char>& block) {
    if (length <= written || ::ftruncate(to, length) == 0) return true;
    std::fill(block.begin(), block.end(), 0);
    for (off_t pos = written; pos < length;) {
        const auto want =
            static_cast<std::size_t>(std::min<off_t>(length - pos, static_cast<off_t>(block.size())));
        const ssize_t w = ::pwrite(to, block.data(), want, pos);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        pos += w;
    }
    return true;
}

bool copyFileData(int from, int to, const std::function<bool(std::uint64_t)>& wrote) {
    struct stat st {};
    if (::fstat(from, &st) != 0) return false;
    off_t length = st.st_size;
    off_t written = 0;  // where the data written to `to` ends
    std::vector<char> block(1u << 20);
    for (off_t at = 0; at < length;) {
        off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        if (data < 0) return false;
        if (data >= length) break;
        off_t end = ::lseek(from, data, SEEK_HOLE);
        if (end < 0) return false;
        end = std::min(end, length);
        if (data > written && !lengthenTo(to, written, data, block)) return false;
        for (off_t pos = data; pos < end;) {
            const auto want =
                static_cast<std::size_t>(std::min<off_t>(end - pos, static_cast<off_t>(block.size())));
            const ssize_t n = ::pread(from, block.data(), want, pos);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) {  // the file shrank meanwhile: the copy ends where it ended
                end = length = pos;
                break;
            }
            for (ssize_t done = 0; done < n;) {
                const ssize_t w =
                    ::pwrite(to, block.data() + done, static_cast<std::size_t>(n - done), pos + done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    if (w == 0) errno = EIO;
                    return false;
                }
                done += w;
            }
            pos += n;
            written = std::max(written, pos);
            if (wrote && !wrote(static_cast<std::uint64_t>(n))) {
                errno = ECANCELED;
                return false;
            }
        }
        at = end;
    }
    // A hole at the end is made by the length alone.
    return lengthenTo(to, written, length, block);
}

std::uint64_t dataBytesAt(int dirFd, const std::string& name, bool holesWritten) {
    std::uint64_t total = 0;
    TreeVisitor measure;
    measure.reached = [&](const TreeEntry& e) {
        if (S_ISREG(e.st.st_mode)) {
            const auto allocated = static_cast<std::uint64_t>(e.st.st_blocks) * 512u;
            total += holesWritten ? std::max(allocated, static_cast<std::uint64_t>(e.st.st_size)) : allocated;
        }
        return TreeStep::Go;
    };
    walkTreeAt(dirFd, name, measure);
    return total;
}

bool targetWritesHoles(int fd) {
    return keepsNoModes(fd);
}

std::optional<std::uint64_t> freeBytesAt(int fd) {
    struct statvfs fs {};
    // A file system that tells no size at all (a FAT driver without the call) tells no room either.
    if (::fstatvfs(fd, &fs) != 0 || fs.f_blocks == 0) return std::nullopt;
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

std::string sizeText(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

bool ownTreeAt(int dirFd, const std::string& name, const Owner& owner) {
    bool ok = true;
    TreeVisitor handOver;
    handOver.reached = [&](const TreeEntry& e) {
        if (!S_ISDIR(e.st.st_mode) &&
            ::fchownat(e.dirFd, e.name.c_str(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) != 0)
            ok = false;
        return TreeStep::Go;
    };
    handOver.entered = [&](const TreeEntry& e) {
        if (::fchown(e.fd, owner.uid, owner.gid) == 0) return TreeStep::Go;
        ok = false;
        return TreeStep::Skip;
    };
    struct stat top {};
    return ::fstatat(dirFd, name.c_str(), &top, AT_SYMLINK_NOFOLLOW) == 0 &&
           walkTreeAt(dirFd, name, handOver) && ok;
}

std::optional<std::vector<std::uint8_t>> readOwnedFileAt(int dirFd, const std::string& name,
                                                         std::size_t limit,
                                                         const std::vector<unsigned>& owners,
                                                         std::string* why) {
    auto refuse = [&](std::string reason) -> std::optional<std::vector<std::uint8_t>> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return refuse(errno == ENOENT ? "" : errno == ELOOP ? "a link" : std::strerror(errno));
    std::string kind;
    struct stat st {};
    if (checkRegularFile(fd.get(), limit, &kind) != 0 || ::fstat(fd.get(), &st) != 0)
        return refuse(kind.empty() ? std::strerror(errno) : kind);
    if (std::find(owners.begin(), owners.end(), static_cast<unsigned>(st.st_uid)) == owners.end())
        return refuse("it belongs to user id " + std::to_string(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse("others may write it");
    std::vector<std::uint8_t> bytes;
    if (!readToEnd(fd.get(), limit, bytes)) return refuse("it grew while read");
    return bytes;
}

}  // namespace platform::raised

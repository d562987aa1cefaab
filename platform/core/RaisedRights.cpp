#include "platform/core/RaisedRights.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"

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
    bool ok = writeAll(fd.get(), bytes.data(), bytes.size()) && ::fchmod(fd.get(), mode) == 0;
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
    const bool dropRights = ::geteuid() == 0;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (dropRights) {
            const gid_t group = user.gid;
            if (::setgroups(1, &group) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(2);
        }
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
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool removeTreeAt(int dirFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT;
    UniqueFd sub(::openat(dirFd, name.c_str(), kDirFlags));
    if (sub.valid()) {
        for (const auto& n : entryNames(sub.get()).value_or(std::vector<std::string>{})) removeTreeAt(sub.get(), n);
    }
    return ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool ownTreeAt(int dirFd, const std::string& name, const Owner& owner) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode))
        return ::fchownat(dirFd, name.c_str(), owner.uid, owner.gid, AT_SYMLINK_NOFOLLOW) == 0;
    UniqueFd sub(::openat(dirFd, name.c_str(), kDirFlags));
    if (!sub.valid() || ::fchown(sub.get(), owner.uid, owner.gid) != 0) return false;
    const auto names = entryNames(sub.get());
    bool ok = names.has_value();
    for (const auto& n : names.value_or(std::vector<std::string>{})) ok = ownTreeAt(sub.get(), n, owner) && ok;
    return ok;
}

}  // namespace platform::raised

#include "portable-installer/PortablePackages.h"

#include <fcntl.h>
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
#include <system_error>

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

std::function<void(const std::string&)>& entryHookSlot() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::function<void()>& stopHookSlot() {
    static std::function<void()> hook;
    return hook;
}

std::function<void(const std::string&)> entryHook() {
    std::lock_guard lock(hookMutex());
    return entryHookSlot();
}

std::function<void()> stopHook() {
    std::lock_guard lock(hookMutex());
    return stopHookSlot();
}

std::function<void(const std::string&)>& workingNameHookSlot() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

std::function<void(const std::string&)> workingNameHook() {
    std::lock_guard lock(hookMutex());
    return workingNameHookSlot();
}

namespace raised = platform::raised;
using raised::UniqueFd;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The largest settings document an update carries over.
constexpr std::size_t kSettingsLimit = 64u << 20;

bool isBundleName(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0;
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

bool copyBytes(int from, int to, TreeWalk& walk, const std::string& shown) {
    if (walk.stopped()) return false;
    const bool copied = raised::copyFileData(from, to, [&walk](std::uint64_t written) {
        walk.bytes += written;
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
                 bool insideBundle, bool keepExisting = false) {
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
        if (S_ISDIR(e.st.st_mode)) {
            if (::mkdirat(e.pairDirFd, e.pairName.c_str(), 0755) != 0 && !(keep && errno == EEXIST))
                return failed("cannot make " + path, errno);
            return TreeStep::Go;
        }
        if (!S_ISREG(e.st.st_mode)) return TreeStep::Go;
        struct stat st {};
        UniqueFd source = openEntryAt(e.dirFd, e.name, st);
        if (!source.valid() && errno == ELOOP) return TreeStep::Go;  // a link put there meanwhile
        if (!source.valid() || !S_ISREG(st.st_mode))
            return failed("cannot open " + path, source.valid() ? EINVAL : errno);
        UniqueFd target(::openat(e.pairDirFd, e.pairName.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
        if (!target.valid() && keep && errno == EEXIST) return TreeStep::Go;
        if (!target.valid()) return failed("cannot make " + path, errno);
        if (!copyBytes(source.get(), target.get(), walk, path)) return TreeStep::Stop;
        if (::close(target.release()) != 0) return failed("cannot write " + path, errno);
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
                       bool insideBundle) {
    const auto names = raised::entryNames(from);
    if (!names) return walk.fail("cannot list " + shown, errno);
    for (const auto& name : *names) {
        if (skipHidden && hidden(name)) continue;
        if (!copyEntryAt(from, to, name, walk, shown, insideBundle)) return false;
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
        if (hidden(name) && !copyEntryAt(previous, staging, name, walk, shown, false, true)) return false;
    return !keepSettings || carrySettings(previous, staging, walk, shown);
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

// Renames `from` to `to` in one folder only when nothing stands at `to`.
bool renameNoReplace(int dirFd, const std::string& from, const std::string& to) {
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system that cannot refuse to replace: the name is looked at first.
    struct stat taken {};
    if (::fstatat(dirFd, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
}

// The largest record of what runs made on a drive, and the most entries it holds.
constexpr std::size_t kRecordLimit = 256u << 10;
constexpr std::size_t kRecordEntries = 4096;

// An entry's identity on the drive: its device and inode, and its birth time where the file system
// keeps one (the inode number of a removed entry can come back with a new one).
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

// What this user's runs made on one drive folder and recorded beside the drive's lock: each entry's
// name with its identity. Every change is written at once, before the drive is changed where it adds
// an entry, so a run cut short leaves nothing of its own unrecorded.
class MadeOnDrive {
  public:
    MadeOnDrive(const DriveLock& lock, const std::string& copyName) : lock_(lock) {
        std::string why;
        const std::string text = lock.readRecord(why);
        if (!why.empty())
            platform::logf(platform::LogLevel::Warning,
                           "Copy to the drive: the record of earlier runs is not used (%s); nothing they "
                           "left is removed",
                           why.c_str());
        // "<device> <inode> <birth> <name>" a line; a line that is none of the copy's names counts not.
        std::size_t start = 0;
        while (start < text.size() && entries_.size() < kRecordEntries) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            unsigned long long device = 0, inode = 0, birth = 0;
            int used = 0;
            if (std::sscanf(line.c_str(), "%llu %llu %llu %n", &device, &inode, &birth, &used) != 3 || used <= 0)
                continue;
            const std::string name = line.substr(static_cast<std::size_t>(used));
            if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
                (name != copyName && name.rfind("." + copyName + ".", 0) != 0))
                continue;
            entries_[name] = {device, inode, birth};
        }
    }
    // Whether `name` in the drive's folder is still the entry a run of this user made there.
    bool matches(int drive, const std::string& name) const {
        const auto found = entries_.find(name);
        return found != entries_.end() && ownIdentityAt(drive, name) == found->second;
    }
    bool put(const std::string& name, const EntryIdentity& id) {
        entries_[name] = id;
        return save();
    }
    bool drop(const std::string& name) { return entries_.erase(name) == 0 || save(); }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : entries_) all.push_back(entry.first);
        return all;
    }

  private:
    bool save() {
        std::string text;
        for (const auto& [name, id] : entries_)
            text += std::to_string(id.device) + " " + std::to_string(id.inode) + " " + std::to_string(id.birth) +
                    " " + name + "\n";
        if (lock_.writeRecord(text)) return true;
        platform::logf(platform::LogLevel::Error,
                       "Copy to the drive: cannot write the record of what it made in %s: %s",
                       DriveLock::folder().c_str(), std::strerror(errno));
        return false;
    }
    const DriveLock& lock_;
    // Ordered by name: a drive's names cannot make lookups slow.
    std::map<std::string, EntryIdentity> entries_;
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
    const std::string name =
        "drive-" + std::to_string(drive.st_dev) + "-" + std::to_string(drive.st_ino) + ".lock";
    // The folder is the user's alone now, but it may have been open to others once: what one left at
    // the lock's name is kept aside, never written, locked or removed.
    struct stat st {};
    if (::fstatat(place.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(st.st_mode) || !ownEntry(st) || st.st_nlink != 1)) {
        const auto aside = takeFreeName(name + ".aside-", [&](const std::string& free) {
            return renameNoReplace(place.get(), name, free);
        });
        if (!aside) {
            why = "cannot move " + raised::entryKindAt(place.get(), name) + " of " + accountName(st.st_uid) +
                  " out of the place of the drive's lock " + folder() + "/" + name + ": " + std::strerror(errno);
            return nullptr;
        }
        platform::logf(platform::LogLevel::Warning,
                       "Drive lock: %s/%s was no file of this user's alone (it is %s's); it is kept as %s/%s",
                       folder().c_str(), name.c_str(), accountName(st.st_uid).c_str(), folder().c_str(),
                       aside->c_str());
    }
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
    return std::shared_ptr<DriveLock>(new DriveLock(held, place.release(), drive.st_dev, drive.st_ino));
}

DriveLock::~DriveLock() {
    ::close(fd_);
    ::close(place_);
}

std::string DriveLock::recordName() const {
    return "drive-" + std::to_string(device_) + "-" + std::to_string(inode_) + ".made";
}

std::string DriveLock::readRecord(std::string& why) const {
    why.clear();
    const auto bytes = raised::readOwnedFileAt(place_, recordName(), kRecordLimit, {::geteuid()}, &why);
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

bool DriveLock::writeRecord(const std::string& text) const {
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
    }
    TreeWalk walk{stop_, copiedBytes_, {}};
    auto obstruct = [this](const std::function<void(CopyObstacle&)>& set) {
        std::lock_guard lock(mutex_);
        set(obstacle_);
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

    // What earlier runs of this user made and recorded goes while it is still what they made; a
    // previous copy that a cut-short swap left aside goes back to its place first, so that a failing
    // copy leaves it working and an update keeps its settings. Nothing else is removed: what stands
    // under the copy's names otherwise (a neighbour's, or the user's own folder a neighbour renamed
    // there) stays, and one line names it.
    struct stat st {};
    bool copyThere = ::fstatat(drive.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    std::vector<std::string> kept;
    for (const auto& entry : record->names()) {
        if (!record->matches(drive.get(), entry)) {
            record->drop(entry);
        } else if (entry == name) {
            continue;
        } else if (!copyThere && entry.rfind(asidePrefix, 0) == 0 && renameNoReplace(drive.get(), entry, name)) {
            if (const auto id = ownIdentityAt(drive.get(), name)) record->put(name, *id);
            record->drop(entry);
            copyThere = true;
            platform::logf(platform::LogLevel::Warning,
                           "Copy to the drive: the previous copy left aside as %s/%s is back at %s",
                           drivePath.c_str(), entry.c_str(), targetPath_.c_str());
        } else if (raised::removeTreeAt(drive.get(), entry)) {
            record->drop(entry);
        } else {
            kept.push_back(entry);
        }
    }
    for (const auto& entry : raised::entryNames(drive.get()).value_or(std::vector<std::string>{}))
        if (entry.rfind(copyNames, 0) == 0 && !record->matches(drive.get(), entry)) kept.push_back(entry);
    if (!kept.empty()) {
        std::string names;
        for (std::size_t i = 0; i < kept.size() && i < 3; ++i) names += (i ? ", " : "") + kept[i];
        if (kept.size() > 3) names += " and " + std::to_string(kept.size() - 3) + " more";
        platform::logf(platform::LogLevel::Warning,
                       "Copy to the drive: what stands beside the copy under its names and was not made by "
                       "this user's runs, or cannot be removed whole, is kept in %s (%zu): %s",
                       drivePath.c_str(), kept.size(), names.c_str());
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
        return std::optional<std::string>();
    };

    // The previous copy, held from here on: only this user's own folder closed to others is one. A
    // link, a file or another account's folder in its place passes nothing on; another account's
    // goes out of the way at once (it is never the user's to keep working).
    UniqueFd previous;
    struct stat previousStat {};
    std::string notReplaced;  // why the entry at the copy's name is kept rather than removed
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
        } else if (!record->matches(drive.get(), name)) {
            notReplaced = "was not made by this user's runs";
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

    UniqueFd source = raised::openDirectory(sourcePath_);
    if (!source.valid()) return fail("cannot list " + sourcePath_ + ": " + std::strerror(errno));
    // Nothing is copied that would not fit on the drive (the simulated drives tell their own room).
    const std::uint64_t needed =
        roomForNewCopy(source.get(), drive.get(), previous.valid() ? previous.get() : -1);
    std::optional<std::uint64_t> room = raised::freeBytesAt(drive.get());
    if (const auto told = platform::volumes::availableCapacity(drivePath))
        room = static_cast<std::uint64_t>(std::max<std::int64_t>(*told, 0));
    if (room && needed > *room) {
        driveTooSmall_ = true;
        return fail("not enough free space on the drive: the new copy needs " + raised::sizeText(needed) +
                    ", " + raised::sizeText(*room) + " are free");
    }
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
    previous = UniqueFd();

    std::optional<std::vector<std::uint8_t>> settings;
    if (options_.mode == PortableInstallMode::Plain)
        settings = portablePlainSettingsDocument(options_.analyticsOn);
    else if (options_.mode == PortableInstallMode::Export && options_.presenterSettings)
        settings = portableExportSettingsDocument(*options_.presenterSettings);
    if (settings) {
        UniqueFd software = raised::openDirectoryAt(staging.get(), "Software", 0755);
        if (!software.valid() || !raised::writeFileAt(software.get(), "settings.json", *settings, 0644)) {
            walk.fail("cannot write the settings document", errno);
            return fail(walk.failure);
        }
        copiedBytes_ += settings->size();
    }
    if (walk.stopped()) return fail(walk.failure);
    if (::fchmod(staging.get(), 0755) != 0)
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
    // Only the previous copy this user's runs made, still as it was, is replaced (and then removed);
    // anything else at the copy's name is kept whole out of the way.
    std::string aside;
    if (::fstatat(drive.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const auto previousId = ownIdentityAt(drive.get(), name);
        if (!notReplaced.empty() || !sameEntry(st, previousStat) || !previousId ||
            !record->matches(drive.get(), name)) {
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
    if (!renameNoReplace(drive.get(), stagingName, name)) {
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
    record->drop(stagingName);
    stagingName.clear();
    if (!aside.empty() && raised::removeTreeAt(drive.get(), aside)) record->drop(aside);

    std::vector<CopiedBundle> bundles;
    for (const auto& entry : raised::entryNames(staging.get()).value_or(std::vector<std::string>{})) {
        if (hidden(entry) || !isBundleName(entry)) continue;
        if (::fstatat(staging.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            bundles.push_back({(target / entry).string(), st.st_dev, st.st_ino});
    }
    std::sort(bundles.begin(), bundles.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    std::lock_guard lock(mutex_);
    copiedBundles_ = std::move(bundles);
    return {};
}

std::vector<CopiedBundle> CopyBundle::copiedBundles() const {
    std::lock_guard lock(mutex_);
    return copiedBundles_;
}

void CopyBundle::setEntryHookForTesting(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(hookMutex());
    entryHookSlot() = std::move(hook);
}
void CopyBundle::setStopHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(hookMutex());
    stopHookSlot() = std::move(hook);
}
void CopyBundle::setWorkingNameHookForTesting(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(hookMutex());
    workingNameHookSlot() = std::move(hook);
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

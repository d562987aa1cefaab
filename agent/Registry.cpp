#include "agent/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "agent/Agent.h"
#include "agent/DebugLog.h"
#include "agent/Events.h"
#include "agent/TimeText.h"
#include "agent/Upload.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/RaisedRights.h"

namespace vaclient {

using nlohmann::json;

namespace {

// Set while this thread raises one of the registry's own events, so that building the event
// does not re-enter the registry. Per thread: the other thread's accesses go on as usual.
thread_local bool inregistry = false;

struct InRegistry {
    InRegistry() { inregistry = true; }
    ~InRegistry() { inregistry = false; }
};

constexpr std::size_t kMaxRegistryBytes = 2000;

bool makeFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) {
        ::chmod(path.c_str(), mode);
        return true;
    }
    return errno == EEXIST;
}

void refuseFile(const std::string& path, const std::string& why) {
    platform::logf(platform::LogLevel::Warning, "refusing to open %s: %s", path.c_str(), why.c_str());
}

}  // namespace

// The folder of the agent's files, made or brought to 0700: the user's own, reached without a link
// through folders only the user (or the system) can write, so that no other account reads or swaps
// the ids, the limits or the events sent under the user's name. A refusal is told once per folder
// and reason, as every access asks again.
platform::raised::UniqueFd openOwnFolder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string why;
    auto fd = platform::raised::openPrivateFolder(folder, 0700, &why, true);
    if (!fd.valid()) {
        static std::mutex toldMutex;
        static std::set<std::string> told;
        std::lock_guard<std::mutex> lock(toldMutex);
        if (told.insert(folder + '\n' + why).second)
            platform::logf(platform::LogLevel::Warning, "vaclient: refusing the data folder %s: %s",
                           folder.c_str(), why.c_str());
    }
    return fd;
}

std::string whyNotOwnAlone(const struct stat& st) {
    if (st.st_uid != ::geteuid()) return "it belongs to user id " + std::to_string(st.st_uid);
    if (st.st_nlink != 1) return "it has " + std::to_string(st.st_nlink) + " names (hard links)";
    return {};
}

int openOwnFileAt(int folder, const std::string& folderPath, const std::string& name, int flags) {
    const std::string path = folderPath + "/" + name;
    // Twice at most: what is not the user's alone goes aside and a new file takes its place.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
        const int error = errno;
        struct stat st {};
        std::string foreign;
        const auto kind = [&] {
            const std::string what = platform::raised::entryKindAt(folder, name);
            return what.empty() ? std::string("not a regular file") : what;
        };
        if (fd >= 0 && ::fstat(fd, &st) != 0) {
            const int failed = errno;
            ::close(fd);
            errno = failed;
            return -1;
        }
        if (fd >= 0 ? S_ISDIR(st.st_mode) : error == EISDIR) {
            // A folder is refused where it stands (files of the user's may live in it).
            if (fd >= 0) ::close(fd);
            refuseFile(path, "a folder");
            errno = EINVAL;
            return -1;
        }
        if (fd < 0) {
            if (error == ELOOP || error == ENXIO || error == ENODEV || error == EOPNOTSUPP) {
                foreign = kind();
            } else if (error == EACCES && kind() == "a file" &&
                       ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       st.st_uid != ::geteuid()) {
                // Another account's file that this one may not even open is set aside as well.
                foreign = whyNotOwnAlone(st);
            } else {
                errno = error;
                return -1;
            }
        } else {
            if (!S_ISREG(st.st_mode))
                foreign = kind();
            else if (foreign = whyNotOwnAlone(st); foreign.empty() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                foreign = "others may write it";
            if (foreign.empty()) {
                // What others could only read is closed to them.
                if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
                return fd;
            }
            ::close(fd);
        }
        const std::string aside = platform::keepFileAsideAt(folder, name);
        if (aside.empty() && errno == ENOENT) continue;  // another run of the agent moved it first
        if (aside.empty()) {
            refuseFile(path, foreign + "; it cannot be moved aside");
            errno = EACCES;
            return -1;
        }
        refuseFile(path, foreign + "; kept as " + folderPath + "/" + aside);
    }
    errno = EACCES;
    return -1;
}

int openOwnFile(const std::string& path, int flags) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        errno = EINVAL;
        return -1;
    }
    const std::string folderPath = path.substr(0, slash);
    const auto folder = openOwnFolder(folderPath);
    if (!folder.valid()) {
        errno = EACCES;
        return -1;
    }
    return openOwnFileAt(folder.get(), folderPath, path.substr(slash + 1), flags);
}

std::string jsonval(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(static_cast<std::uint64_t>(v.get<std::int64_t>()));
    if (v.is_number_float()) {
        // Out-of-range numbers have no unsigned value: clamp rather than convert blindly.
        const double d = v.get<double>();
        if (!(d > 0)) return "0";
        if (d >= 18446744073709551615.0) return std::to_string(UINT64_MAX);
        return std::to_string(static_cast<std::uint64_t>(d));
    }
    return {};
}

std::string GetHomeDir() {
    const std::string support = platform::hostPath("~/Library/Application Support/");
    platform::makeDirectories(support, 0755);
    const std::string velmora = support + "Velmora/";
    makeFolder(velmora, 0755);
    const std::string dir = velmora + "vaclient/";
    openOwnFolder(dir);
    return dir;
}

std::string registryFilePath() {
    return GetHomeDir() + "registry.json";
}

void MigrateSettings(const std::string& legacyHostPath) {
    const std::string target = registryFilePath();
    // The shared folder is everyone's: what lies there is copied only if it can be a registry that
    // this user's earlier agent (or an installer) left: never through a link, and never a file
    // another account owns, which would hand its values to this user's registry.
    int in = platform::openRegularFile(legacyHostPath, kMaxRegistryBytes, O_RDONLY | O_NOFOLLOW);
    if (in < 0) {
        if (errno == ELOOP)
            platform::logf(platform::LogLevel::Warning, "refusing to open %s: a link",
                           legacyHostPath.c_str());
        return;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
        platform::logf(platform::LogLevel::Warning, "refusing to open %s: it is another account's",
                       legacyHostPath.c_str());
        ::close(in);
        return;
    }
    // Made here or not at all, in one open: anything at the target (the user's registry, or a link or
    // a pipe put there) means there is nothing to copy, and is neither followed nor waited on.
    int out = openOwnFile(target, O_WRONLY | O_APPEND | O_CREAT | O_EXCL);
    if (out >= 0) {
        char buf[kMaxRegistryBytes];
        for (std::size_t copied = 0; copied < sizeof buf;) {
            ssize_t n = ::read(in, buf, sizeof buf - copied);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            copied += static_cast<std::size_t>(n);
            if (::write(out, buf, static_cast<std::size_t>(n)) != n) break;
        }
        ::close(out);
    }
    ::close(in);
}

std::string guidval() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    unsigned char b[16];
    for (int i = 0; i < 16; i += 8) {
        std::uint64_t v = rng();
        for (int j = 0; j < 8; ++j) b[i + j] = static_cast<unsigned char>(v >> (8 * j));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    return s;
}

bool isDecimalNumber(const std::string& text) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    if (text.size() == 20 && text > "18446744073709551615") return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Upload: registry values

Upload::Upload(Agent& agent) : agent_(agent) {
    recomputeLimits();
}

Upload::~Upload() = default;

std::string Upload::RegistryValue(const std::string& key, bool force, const Generator& generator) {
    if (inregistry) return {};
    if (agent_.onForegroundThread()) {
        dbg::debugstreamline("FOREGROUND THREAD calling RegistryValue after startup for %s", key.c_str());
        InRegistry guard;
        queueClientEvent(agent_, "error", "fgcallsregvalue");
    }
    const std::string path = registryFilePath();
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        // Only the first kMaxRegistryBytes are read, so any size will do. A link or a pipe in its
        // place goes aside for a new file; a folder there, or a data folder others could reach, is
        // refused for good.
        fd = openOwnFile(path, O_RDWR | O_CREAT);
        if (fd < 0 && (errno == EINVAL || errno == EACCES)) break;
        if (fd < 0) std::this_thread::sleep_for(agent_.config().scaled(std::chrono::milliseconds(1000)));
    }
    if (fd < 0) throw RegistryFileAccess();
    ::flock(fd, LOCK_EX);
    struct Unlock {
        int fd;
        ~Unlock() {
            ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    } unlock{fd};

    std::string text;
    char buf[kMaxRegistryBytes];
    std::size_t have = 0;
    while (have < sizeof buf) {
        ssize_t n = ::read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            dbg::debugline("error reading registry file");
            throw RegistryFileRead();
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    text.assign(buf, have);
    for (char& c : text)
        if (c == '\n') c = ' ';

    json doc;
    try {
        doc = parseJson(text);
        if (!doc.is_object()) throw std::runtime_error("registry is not an object");
    } catch (const std::exception& e) {
        doc = json::object();
        json members = {{"status", e.what()}, {"data", text}};
        InRegistry guard;
        queueClientEvent(agent_, "registry", have ? "parsefail" : "create", &members);
    }

    std::string oldValue;
    auto it = doc.find(key);
    const bool present = it != doc.end();
    if (!present) {
        if (key == "ClientId") {
            InRegistry guard;
            queueClientEvent(agent_, "app", "newclientid");
            dbg::debugline("PANIC! A NEW CLIENTID IS CREATED!!!!");
        }
    } else {
        oldValue = jsonval(*it);
    }
    if ((!present || force) && generator) {
        std::string newValue = generator(oldValue);
        doc[key] = newValue;
        std::string out = compactJson(doc) + "\n";
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
            dbg::debugstreamline("registry write failed errno %d", errno);
        return newValue;
    }
    return present ? oldValue : std::string();
}

std::uint64_t Upload::RegistryValueNum(const std::string& key, bool force, const Generator& generator) {
    std::string text = RegistryValue(key, force, generator);
    if (isDecimalNumber(text)) return std::stoull(text);
    if (generator && !force) {
        text = RegistryValue(key, true, generator);
        if (isDecimalNumber(text)) return std::stoull(text);
    }
    return UINT64_MAX;
}

std::string Upload::EnsureKey(const std::string& key, bool force) {
    return RegistryValue(key, force, [](const std::string&) { return guidval(); });
}

std::string Upload::clientid() {
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (!savedclientid_.empty()) return savedclientid_;
    }
    std::string id = EnsureKey("ClientId", false);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (savedclientid_.empty()) savedclientid_ = id;
    return id;
}

std::string Upload::uploadid() {
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (!saveduploadid_.empty()) return saveduploadid_;
    }
    std::string id = EnsureKey("UploadId", false);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (saveduploadid_.empty()) saveduploadid_ = id;
    return id;
}

std::string Upload::newUploadid() {
    std::string id = EnsureKey("UploadId", true);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (!id.empty()) saveduploadid_ = id;
    return id;
}

std::string Upload::getTags() {
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (savedTags_) return *savedTags_;
    }
    std::string tags = RegistryValue("Tags", false, nullptr);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    savedTags_ = tags;
    return tags;
}

std::string Upload::getLastUpload() {
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (savedLastUpload_) return *savedLastUpload_;
    }
    std::string last = RegistryValue("LastUpload", false, nullptr);
    if (!epochTime(last)) dbg::debugline("last upload not valid");
    std::lock_guard<std::mutex> lock(cacheMutex_);
    savedLastUpload_ = last;
    return last;
}

void Upload::checkSetLastUpload(const Generator& generator) {
    dbg::debugline("checkset lastupload");
    std::string value = RegistryValue("LastUpload", true, generator);
    std::lock_guard<std::mutex> lock(cacheMutex_);
    savedLastUpload_ = value;
}

void Upload::refresh() {
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        savedTags_.reset();
    }
    getLastUpload();
    uploadid();
    clientid();
    getTags();
}

void Upload::Pause() {
    RegistryValue("LastPause", true, [](const std::string&) { return utctime(); });
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (pauseCounted_) return;
        pauseCounted_ = true;
    }
    RegistryValue("PauseCount", true, [](const std::string& old) {
        return std::to_string((isDecimalNumber(old) ? std::stoull(old) : 0) + 1);
    });
}

bool Upload::Unpause() {
    {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (!pauseCounted_) return true;
        pauseCounted_ = false;
    }
    std::string now = RegistryValue("PauseCount", true, [](const std::string& old) {
        std::uint64_t v = isDecimalNumber(old) ? std::stoull(old) : 0;
        return std::to_string(v > 0 ? v - 1 : 0);
    });
    return now == "0";
}

bool Upload::IsPaused() {
    std::string v = RegistryValue("PauseCount", false, nullptr);
    return isDecimalNumber(v) && std::stoull(v) > 0;
}

// ---------------------------------------------------------------------------------------------
// Limits

namespace {
// The most the start-up jitter can take off each jittered limit.
constexpr std::uint64_t kMaxUploadJitterDown = 300;
constexpr std::uint64_t kMaxSizeJitterDown = 1000;
constexpr std::uint64_t kThirtyDays = 30ULL * 24 * 3600;

struct LimitKey {
    const char* key;
    const char* fallback;
    std::uint64_t Limits::*field;
    // The values taken, from the server or the file. Below, a jittered limit could reach zero;
    // above, an interval would never come due or a buffer never fill.
    std::uint64_t lowest;
    std::uint64_t highest;
};
// In the order server replies are applied.
const LimitKey kLimitKeys[] = {
    {"MaxLastUploadSeconds", "43200", &Limits::maxLastUploadSeconds, kMaxUploadJitterDown + 1, kThirtyDays},
    {"MaxLineBuf", "30", &Limits::maxLineBuf, 1, 100000},
    {"MaxPauseSeconds", "7200", &Limits::maxPauseSeconds, 1, kThirtyDays},
    {"MinUploadSize", "1048576", &Limits::minUploadSize, kMaxSizeJitterDown + 1, 1ULL << 30},
    {"TimeoutShutdownSeconds", "600", &Limits::timeoutShutdownSeconds, 1, kThirtyDays},
    {"PhoneHomeSeconds", "43200", &Limits::phoneHomeSeconds, 1, kThirtyDays},
};

bool inRange(const LimitKey& k, std::uint64_t v) {
    return v >= k.lowest && v <= k.highest;
}
}  // namespace

Limits Upload::limits() const {
    std::lock_guard<std::mutex> lock(limitsMutex_);
    return limits_;
}

void Upload::recomputeLimits() {
    limits_ = base_;
    if (limits_.maxLineBuf < 2) limits_.maxLineBuf = 2;
    // Signed arithmetic: a small value never wraps around to a huge one.
    auto jittered = [](std::uint64_t v, long long j) -> std::uint64_t {
        if (j < 0 && v <= static_cast<std::uint64_t>(-j)) return 1;
        if (j > 0 && v > UINT64_MAX - static_cast<std::uint64_t>(j)) return UINT64_MAX;
        return j < 0 ? v - static_cast<std::uint64_t>(-j) : v + static_cast<std::uint64_t>(j);
    };
    limits_.maxLastUploadSeconds = jittered(base_.maxLastUploadSeconds, jitterUpload_);
    limits_.minUploadSize = jittered(base_.minUploadSize, jitterSize_);
}

void Upload::setLimitBase(const std::string& key, std::uint64_t value) {
    for (const auto& k : kLimitKeys)
        if (key == k.key) base_.*k.field = value;
}

void Upload::applyJitter() {
    int r = std::rand();
    int r2 = std::rand();
    std::lock_guard<std::mutex> lock(limitsMutex_);
    jitterUpload_ = 6LL * (r % 100) - 300;
    jitterSize_ = 20LL * (r2 % 100) - 1000;
    recomputeLimits();
}

void Upload::raiseShortUploadInterval() {
    std::lock_guard<std::mutex> lock(limitsMutex_);
    if (limits_.maxLastUploadSeconds < 121) limits_.maxLastUploadSeconds = 120;
}

void Upload::LoadRegistryParameters() {
    for (const auto& k : kLimitKeys) {
        const std::string fallback = k.fallback;
        const auto toFallback = [fallback](const std::string&) { return fallback; };
        std::uint64_t v = RegistryValueNum(k.key, false, toFallback);
        // A stored value out of range is replaced like one that is not a number.
        if (!inRange(k, v)) {
            dbg::debugstreamline("registry limit %s out of range", k.key);
            v = RegistryValueNum(k.key, true, toFallback);
        }
        if (!inRange(k, v)) v = std::stoull(fallback);
        std::lock_guard<std::mutex> lock(limitsMutex_);
        setLimitBase(k.key, v);
        recomputeLimits();
    }
}

bool Upload::ResetRegistry(const json& reply, const std::string& key) {
    auto it = reply.find(key);
    if (it == reply.end()) return false;
    const LimitKey* limit = nullptr;
    for (const auto& k : kLimitKeys)
        if (key == k.key) limit = &k;
    if (!limit) return false;
    // Only a decimal number within the limit's range is taken; anything else leaves the stored
    // value and the limit in use as they are.
    std::string text = jsonval(*it);
    if (!it->is_string() && !it->is_number_unsigned()) text.clear();
    if (!isDecimalNumber(text) || !inRange(*limit, std::stoull(text))) {
        dbg::debugstreamline("ignored server limit %s", key.c_str());
        return false;
    }
    const std::uint64_t v = std::stoull(text);
    RegistryValue(key, true, [&text](const std::string&) { return text; });
    std::lock_guard<std::mutex> lock(limitsMutex_);
    setLimitBase(key, v);
    recomputeLimits();
    return true;
}

void Upload::processReply(const std::string& body, bool isUpload) {
    json reply;
    try {
        reply = parseJson(body);
    } catch (const std::exception&) {
        dbg::debugline(isUpload ? "exception processing returned json\n" + body
                                : std::string("exception processing returned json\n"));
        return;
    }
    if (!reply.is_object()) return;
    for (const auto& k : kLimitKeys) {
        try {
            ResetRegistry(reply, k.key);
        } catch (const std::exception& e) {
            dbg::debugstreamline("registry failure: %s", e.what());
        }
    }
    applyJitter();
}

}  // namespace vaclient

#include "platform/core/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"

namespace platform {

namespace {

constexpr const char* kPreferencesFolder = "~/Library/Preferences";

bool isValidDomain(const std::string& d) {
    // The domain becomes a file name; anything that could leave the preferences folder is refused.
    return !d.empty() && d != "." && d != ".." && d.find('/') == std::string::npos &&
           d.find('\0') == std::string::npos;
}

// The identity of the file at `path` now (a missing file has one too); false when it cannot be
// told.
template <class Identity>
bool identityOf(const std::string& path, Identity& out) {
    struct stat st {};
    out = Identity{};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    out.exists = true;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.seconds = st.st_mtim.tv_sec;
    out.nanoseconds = st.st_mtim.tv_nsec;
    return true;
}

enum class ReadResult { Ok, Missing, Corrupt, Unreadable };

// `why` says what is wrong with a corrupt one.
ReadResult readDomainFile(const std::string& path, Value::Dictionary& out, std::string& why) {
    std::vector<std::uint8_t> bytes;
    if (!readFile(path, bytes)) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    auto dictionary = parsePropertyListDictionary(bytes, why);
    if (!dictionary) return ReadResult::Corrupt;
    out = std::move(*dictionary);
    return ReadResult::Ok;
}

// Serialises read-modify-write of one domain file between objects and processes.
class FileLock {
  public:
    explicit FileLock(const std::string& path)
        : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        int locked = fd_ >= 0 ? -1 : 0;
        while (fd_ >= 0 && (locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (fd_ < 0 || locked != 0) {
            failure_ = std::strerror(errno);
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Why the lock could not be taken; empty when it is held.
    const std::string& failure() const { return failure_; }

  private:
    int fd_;
    std::string failure_;
};

// The objects whose writes a batch keeps. Lock order: this list, then an object's own mutex.
std::mutex g_deferredMutex;
std::vector<UserDefaults*>& deferredObjects() {
    static std::vector<UserDefaults*> objects;
    return objects;
}
std::atomic<bool> g_anyDeferred{false};
thread_local int t_batchDepth = 0;

std::mutex g_standardMutex;
std::string g_standardDomain = "com.velmora.presenter";
std::unique_ptr<UserDefaults>& standardSlot() {
    static std::unique_ptr<UserDefaults> slot;
    return slot;
}

}  // namespace

struct UserDefaults::ObserverEntry {
    ObserverId id;
    std::string key;
    Observer observer;
    std::atomic<bool> active{true};
};

UserDefaults::UserDefaults(std::string domain)
    : domain_(std::move(domain)), validDomain_(isValidDomain(domain_)) {
    if (!validDomain_) reportLocked("invalid defaults domain name '" + domain_ + "'");
}

UserDefaults::~UserDefaults() {
    {
        std::lock_guard<std::mutex> list(g_deferredMutex);
        std::erase(deferredObjects(), this);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    flushLocked();
}

UserDefaults::WriteBatch::WriteBatch() {
    ++t_batchDepth;
}

UserDefaults::WriteBatch::~WriteBatch() {
    if (--t_batchDepth > 0 || !g_anyDeferred.load()) return;
    // The list stays locked while its objects write, so none of them can go meanwhile.
    std::lock_guard<std::mutex> list(g_deferredMutex);
    for (UserDefaults* object : deferredObjects()) {
        std::lock_guard<std::mutex> lock(object->mutex_);
        object->flushLocked();
    }
    deferredObjects().clear();
    g_anyDeferred = false;
}

UserDefaults& UserDefaults::standard() {
    std::lock_guard<std::mutex> lock(g_standardMutex);
    auto& slot = standardSlot();
    if (!slot) slot = std::make_unique<UserDefaults>(g_standardDomain);
    return *slot;
}

void UserDefaults::setStandardDomain(const std::string& domain) {
    std::lock_guard<std::mutex> lock(g_standardMutex);
    if (domain == g_standardDomain) return;
    g_standardDomain = domain;
    standardSlot().reset();
}

void UserDefaults::resetStandardForTesting() {
    std::lock_guard<std::mutex> lock(g_standardMutex);
    standardSlot().reset();
}

std::string UserDefaults::filePath() const {
    // Appended in place: gcc's bounds check misreads the temporaries of a chain of `+` here.
    std::string path = kPreferencesFolder;
    path += '/';
    path += domain_;
    path += ".plist";
    return hostPath(path);
}

bool UserDefaults::readFileLocked(Value::Dictionary& out) {
    out.clear();
    diskKnown_ = false;
    const auto path = filePath();
    // The identity before and after the read: when they differ, the file changed while it was read
    // and what was read is not taken for what is there.
    FileIdentity before, after;
    const bool identified = identityOf(path, before);
    std::string why;
    const auto result = readDomainFile(path, out, why);
    switch (result) {
        case ReadResult::Ok:
        case ReadResult::Missing:
            if (identified && identityOf(path, after) && after == before) {
                diskIdentity_ = after;
                diskKnown_ = true;  // the caller keeps what was read in disk_
            }
            return true;
        case ReadResult::Unreadable:
            reportLocked("cannot read preferences file " + path + ": " + std::strerror(errno) +
                         "; it is not overwritten");
            return false;
        case ReadResult::Corrupt: {
            const auto aside = keepFileAside(path);
            if (aside.empty()) {
                reportLocked("preferences file " + path + " " + why +
                             "; it cannot be moved aside and is not overwritten");
                return false;
            }
            reportLocked("preferences file " + path + " " + why + "; kept as " + aside +
                         ", the domain starts empty");
            return true;
        }
    }
    return false;
}

bool UserDefaults::diskUnchangedLocked() const {
    FileIdentity now;
    return diskKnown_ && identityOf(filePath(), now) && now == diskIdentity_;
}

void UserDefaults::reportLocked(std::string error) {
    error_ = std::move(error);
    log(LogLevel::Error, "UserDefaults: " + error_);
}

void UserDefaults::loadLocked() {
    if (loaded_) return;
    loaded_ = true;
    if (!validDomain_) return;
    storedFromDisk_ = readFileLocked(stored_) && diskKnown_;
}

void UserDefaults::applyPendingLocked(Value::Dictionary& d) const {
    for (const auto& [key, value] : pending_) {
        if (value.isNull())
            d.erase(key);
        else
            d[key] = value;
    }
}

bool UserDefaults::flushLocked() {
    if (pending_.empty()) return true;
    if (!validDomain_) return false;
    const auto path = filePath();
    if (!makeDirectories(hostPath(kPreferencesFolder), 0700)) {
        reportLocked("cannot create the preferences folder for " + path);
        return false;
    }
    FileLock fileLock(path);
    // Written all the same (the user's settings are not dropped), but told: another process writing
    // at the same moment may now lose its keys.
    if (!fileLock.failure().empty() && !lockFailureReported_) {
        lockFailureReported_ = true;
        reportLocked("cannot take the lock " + path + ".lock (" + fileLock.failure() +
                     "): written without it, so a write of another process at the same moment may be lost");
    }
    // Merge over what is on disk now, so keys written by others since our last read survive. The
    // file is read again only when it changed since this object last read or wrote it. While it
    // is as this object's view was taken from, the view (which holds every value written here) is
    // what the file becomes.
    if (!diskUnchangedLocked()) {
        storedFromDisk_ = false;
        if (!readFileLocked(disk_)) return false;
    }
    if (!storedFromDisk_) applyPendingLocked(disk_);
    Value::Dictionary& content = storedFromDisk_ ? stored_ : disk_;
    Value written(std::move(content));
    // Nothing is written that would not read again (too large, nested too deeply): the file then
    // stays as it was, and what is kept here is written by the next flush that can.
    std::string why;
    const auto bytes = serializePropertyList(written, PropertyListFormat::Binary, &why);
    content = std::move(written.mutableDictionary());
    // A file at the bounds that this run's settings take past them would refuse every save of every
    // run: once, it is kept aside as a refused read keeps it.
    if (bytes.empty() && !startedAfresh_) return startAfreshLocked(why);
    const bool ok = !bytes.empty() && writeFileAtomically(path, bytes);
    diskKnown_ = ok && identityOf(path, diskIdentity_) && diskIdentity_.exists;
    if (!ok) {
        reportLocked("cannot write preferences file " + path +
                     (why.empty() ? std::string() : ": " + why + "; the file is left as it was"));
        return false;
    }
    pending_.clear();
    return true;
}

bool UserDefaults::startAfreshLocked(const std::string& why) {
    const auto path = filePath();
    Value::Dictionary fresh;
    for (const auto& key : written_)
        if (auto it = stored_.find(key); it != stored_.end()) fresh.emplace(key, it->second);
    std::string freshWhy;
    const auto bytes = serializePropertyList(Value(fresh), PropertyListFormat::Binary, &freshWhy);
    // Settings of this run that are beyond the bounds on their own: the file stays as it was.
    if (bytes.empty()) {
        reportLocked("cannot write preferences file " + path + ": " + freshWhy +
                     "; the file is left as it was");
        return false;
    }
    const auto aside = keepFileAside(path);
    startedAfresh_ = !aside.empty();
    const bool ok = startedAfresh_ && writeFileAtomically(path, bytes);
    diskKnown_ = ok && identityOf(path, diskIdentity_) && diskIdentity_.exists;
    if (aside.empty()) {
        reportLocked("cannot write preferences file " + path + ": " + why +
                     "; it cannot be moved aside and is left as it was");
        return false;
    }
    if (!ok) {
        reportLocked("preferences file " + path + " cannot hold this run's settings: " + why + "; kept as " +
                     aside + ", and the new file could not be written");
        return false;
    }
    // This object's view stays as it was; the file now holds only what was written here.
    reportLocked("preferences file " + path + " cannot hold this run's settings: " + why + "; kept as " +
                 aside + ", a new file holds the " + std::to_string(fresh.size()) + " written in this run");
    disk_ = std::move(fresh);
    storedFromDisk_ = false;
    pending_.clear();
    return true;
}

Value UserDefaults::effectiveLocked(const std::string& key) const {
    if (auto it = stored_.find(key); it != stored_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return Value();
}

void UserDefaults::registerDefaults(const Value::Dictionary& defaults) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, value] : defaults) registered_[key] = value;
}

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const_cast<UserDefaults*>(this)->loadLocked();
    return effectiveLocked(key);
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.isBool()) return v.boolValue();
    if (v.isNumber()) return v.real() != 0;
    return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.isBool()) return v.boolValue() ? 1 : 0;
    return v.isNumber() ? v.integer() : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v.isBool()) return v.boolValue() ? 1 : 0;
    return v.isNumber() ? v.real() : 0;
}

namespace {
// A copy of the value when it is of the kind the reader asks for, else nothing.
template <class T, bool (Value::*Is)() const, const T& (Value::*Get)() const>
std::optional<T> ofKind(const Value& v) {
    if (!(v.*Is)()) return std::nullopt;
    return (v.*Get)();
}
}  // namespace

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    return ofKind<std::string, &Value::isString, &Value::string>(objectForKey(key));
}

std::optional<Value::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    return ofKind<Value::Dictionary, &Value::isDictionary, &Value::dictionary>(objectForKey(key));
}

std::optional<Value::Array> UserDefaults::arrayForKey(const std::string& key) const {
    return ofKind<Value::Array, &Value::isArray, &Value::array>(objectForKey(key));
}

std::optional<Value::Data> UserDefaults::dataForKey(const std::string& key) const {
    return ofKind<Value::Data, &Value::isData, &Value::data>(objectForKey(key));
}

bool UserDefaults::hasStoredValue(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const_cast<UserDefaults*>(this)->loadLocked();
    return stored_.count(key) != 0;
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const_cast<UserDefaults*>(this)->loadLocked();
    Value::Dictionary all = registered_;
    for (const auto& [key, value] : stored_) all[key] = value;
    return all;
}

bool UserDefaults::setObject(const std::string& key, const Value& value) {
    Changes changes;
    bool ok;
    bool deferred = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loadLocked();
        const Value before = effectiveLocked(key);
        if (value.isNull())
            stored_.erase(key);
        else
            stored_[key] = value;
        pending_[key] = value;
        written_.insert(key);
        // Inside a batch the write waits for the batch's end (noted below, outside this lock).
        deferred = t_batchDepth > 0 && validDomain_;
        ok = deferred || flushLocked();
        Value after = effectiveLocked(key);
        if (!(after == before)) changes.emplace_back(key, std::move(after));
    }
    if (deferred) {
        std::lock_guard<std::mutex> list(g_deferredMutex);
        auto& objects = deferredObjects();
        if (std::find(objects.begin(), objects.end(), this) == objects.end()) objects.push_back(this);
        g_anyDeferred = true;
    }
    deliver(changes);
    return ok;
}

bool UserDefaults::synchronize() {
    Changes changes;
    bool ok;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loadLocked();
        ok = flushLocked();
        if (!validDomain_) return false;
        // Nothing to take in when the file is as this object's view was taken from.
        const bool unchanged = diskUnchangedLocked();
        if (unchanged && storedFromDisk_) return ok;
        Value::Dictionary fresh;
        if (unchanged)
            fresh = std::move(disk_);
        else if (!readFileLocked(fresh))
            return false;
        // From here on the view is taken from the file: what it was read or written as need not
        // be kept apart.
        storedFromDisk_ = diskKnown_;
        disk_.clear();
        // Values written here but not yet on disk stay in this object's view.
        applyPendingLocked(fresh);
        std::vector<std::string> keys;
        for (const auto& [key, value] : stored_) keys.push_back(key);
        for (const auto& [key, value] : fresh)
            if (!stored_.count(key)) keys.push_back(key);
        Value::Dictionary old;
        old.swap(stored_);
        stored_ = std::move(fresh);
        for (const auto& key : keys) {
            auto o = old.find(key);
            Value before = o != old.end()           ? o->second
                           : registered_.count(key) ? registered_.at(key)
                                                    : Value();
            Value after = effectiveLocked(key);
            if (!(after == before)) changes.emplace_back(key, std::move(after));
        }
    }
    deliver(changes);
    return ok;
}

std::string UserDefaults::lastError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const_cast<UserDefaults*>(this)->loadLocked();
    return error_;
}

UserDefaults::ObserverId UserDefaults::addObserver(const std::string& key, Observer observer) {
    auto e = std::make_shared<ObserverEntry>();
    e->key = key;
    e->observer = std::move(observer);
    std::lock_guard<std::mutex> lock(mutex_);
    e->id = nextObserver_++;
    observers_.push_back(e);
    return e->id;
}

void UserDefaults::removeObserver(ObserverId id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(observers_, [id](const auto& e) {
        if (e->id != id) return false;
        e->active = false;
        return true;
    });
}

void UserDefaults::deliver(const Changes& changes) {
    if (changes.empty()) return;
    std::vector<std::shared_ptr<ObserverEntry>> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot = observers_;
    }
    for (const auto& [key, value] : changes)
        for (const auto& e : snapshot)
            if (e->active && e->key == key) e->observer(key, value);
    NotificationCenter::defaultCenter().post(kDidChangeNotification, this);
}

}  // namespace platform

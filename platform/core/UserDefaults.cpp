#include "platform/core/UserDefaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"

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

enum class ReadResult { Ok, Missing, Corrupt, Refused, Unreadable };

// `why` says what is wrong with a corrupt or refused one. A pipe, a folder or a device in the
// file's place, or a file past the read limit, is refused as no domain file: it is kept aside as a
// corrupt one is, with one line, and the run's settings can be saved. Unless `followLink`, a
// symbolic link in the file's place is refused too.
ReadResult readDomainFile(const std::string& path, bool followLink, Value::Dictionary& out,
                          std::string& why) {
    std::vector<std::uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0 && errno == ELOOP && !followLink) {
        why = "a symbolic link";
        return ReadResult::Refused;
    }
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    const int refused = checkRegularFile(fd, kPropertyListFileLimit, &why);
    const bool read = !refused && readToEnd(fd, kPropertyListFileLimit, bytes);
    const int error = refused ? refused : errno;
    ::close(fd);
    if (refused == EINVAL || refused == EFBIG) return ReadResult::Refused;
    if (!read && error == EFBIG) {
        why = "it grew past " + std::to_string(kPropertyListFileLimit) + " bytes while read";
        return ReadResult::Refused;
    }
    if (!read) {
        errno = error;
        return ReadResult::Unreadable;
    }
    auto dictionary = parsePropertyListDictionary(std::move(bytes), why);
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

// The objects whose writes a batch keeps, each with the thread whose batch keeps them: a batch's end
// hands over (and, off the main thread, waits for) the saves of its own thread's writes, whatever
// another thread's batch handed over meanwhile. Lock order: this list, then the save queue's lock.
struct Deferred {
    UserDefaults* object;
    std::thread::id thread;
    bool operator==(const Deferred&) const = default;
};
std::mutex g_deferredMutex;
std::vector<Deferred>& deferredObjects() {
    static std::vector<Deferred> objects;
    return objects;
}
thread_local bool t_anyDeferred = false;
thread_local int t_batchDepth = 0;
// Set once the save queue has gone at exit: saves are then made where they are asked for.
std::atomic<bool> g_saveQueueGone{false};
// Set once the save queue is there.
std::atomic<bool> g_saveQueueMade{false};

std::mutex g_testHooksMutex;
std::function<void()> g_saveCopyHook;
std::function<void()> g_handOverHook;

void runTestHook(const std::function<void()>& slot) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_testHooksMutex);
        hook = slot;
    }
    if (hook) hook();
}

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

// The saves batches hand over, written one after another on a thread of their own. Each waiting
// object is listed once, with the first hand-over it stands for: its save takes whatever is pending
// when it starts, so later hand-overs of the same object are in it.
struct UserDefaults::SaveQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<UserDefaults*, std::uint64_t>> waiting;
    UserDefaults* saving = nullptr;
    std::uint64_t savingTicket = 0;
    std::uint64_t tickets = 0;
    bool stopping = false;
    std::thread thread;

    // Made with the first save handed over, so that it goes at exit (saving what waits) before
    // what the program made until then, which a save in progress may use.
    static SaveQueue& instance() {
        static SaveQueue queue;
        g_saveQueueMade = true;
        return queue;
    }
    // The queue when it is there (not made for this).
    static SaveQueue* existing() {
        return g_saveQueueMade.load() && !g_saveQueueGone.load() ? &instance() : nullptr;
    }

    ~SaveQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();  // what is waiting is saved first
        g_saveQueueGone = true;
    }

    // Hands the objects over; the ticket to wait for, or 0 when the queue is gone.
    std::uint64_t take(const std::vector<UserDefaults*>& objects) {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return 0;
        const std::uint64_t ticket = ++tickets;
        for (UserDefaults* object : objects) {
            const bool listed = std::any_of(waiting.begin(), waiting.end(),
                                            [object](const auto& entry) { return entry.first == object; });
            if (!listed) waiting.emplace_back(object, ticket);
        }
        if (!thread.joinable()) thread = std::thread([this] { run(); });
        changed.notify_all();
        return ticket;
    }

    bool done(std::uint64_t ticket) const {
        if (saving && savingTicket <= ticket) return false;
        return std::none_of(waiting.begin(), waiting.end(),
                            [ticket](const auto& entry) { return entry.second <= ticket; });
    }

    void waitFor(std::uint64_t ticket) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return done(ticket); });
    }

    void finish() {
        std::unique_lock<std::mutex> lock(mutex);
        const std::uint64_t ticket = tickets;
        changed.wait(lock, [&] { return done(ticket); });
    }

    // An object that goes: no save of it is left waiting or under way.
    void forget(UserDefaults* object) {
        std::unique_lock<std::mutex> lock(mutex);
        std::erase_if(waiting, [object](const auto& entry) { return entry.first == object; });
        changed.wait(lock, [&] { return saving != object; });
        changed.notify_all();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !waiting.empty(); });
            if (waiting.empty()) return;
            std::tie(saving, savingTicket) = waiting.front();
            waiting.pop_front();
            lock.unlock();
            {
                std::lock_guard<std::mutex> save(saving->saveMutex_);
                saving->saveLocked();
            }
            lock.lock();
            saving = nullptr;
            changed.notify_all();
        }
    }
};

UserDefaults::UserDefaults(std::string domain, Owner owner)
    : domain_(std::move(domain)),
      validDomain_(isValidDomain(domain_)),
      shared_(owner == Owner::Shared || domain_ == kGlobalDomain),
      snapshot_(std::make_shared<const Value::Dictionary>()) {
    // Every pass of every run loop is a batch.
    static constexpr RunLoop::TurnHooks kBatchPerTurn{&beginBatch, &endBatch};
    static const bool hooked = (RunLoop::setTurnHooks(&kBatchPerTurn), true);
    (void)hooked;
    if (!validDomain_) report("invalid defaults domain name '" + domain_ + "'");
}

UserDefaults::~UserDefaults() {
    {
        std::lock_guard<std::mutex> list(g_deferredMutex);
        std::erase_if(deferredObjects(), [this](const Deferred& entry) { return entry.object == this; });
    }
    if (auto* queue = SaveQueue::existing()) queue->forget(this);
    std::lock_guard<std::mutex> save(saveMutex_);
    saveLocked();
}

void UserDefaults::beginBatch() {
    ++t_batchDepth;
}

void UserDefaults::endBatch() {
    if (--t_batchDepth > 0 || !t_anyDeferred) return;
    t_anyDeferred = false;
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> list(g_deferredMutex);
        std::vector<UserDefaults*> objects;
        std::erase_if(deferredObjects(),
                      [&objects, self = std::this_thread::get_id()](const Deferred& entry) {
                          if (entry.thread != self) return false;
                          objects.push_back(entry.object);
                          return true;
                      });
        if (!g_saveQueueGone.load()) ticket = SaveQueue::instance().take(objects);
        // At exit, with the queue gone: written here. The list stays locked while its objects
        // write, so none of them can go meanwhile.
        if (ticket == 0)
            for (UserDefaults* object : objects) {
                std::lock_guard<std::mutex> save(object->saveMutex_);
                object->saveLocked();
            }
    }
    if (ticket == 0) return;
    runTestHook(g_handOverHook);
    if (!RunLoop::isMainThread()) SaveQueue::instance().waitFor(ticket);
}

UserDefaults::WriteBatch::WriteBatch() {
    beginBatch();
}

UserDefaults::WriteBatch::~WriteBatch() {
    endBatch();
}

void UserDefaults::finishSaves() {
    if (auto* queue = SaveQueue::existing()) queue->finish();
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

void UserDefaults::setSaveCopyHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_testHooksMutex);
    g_saveCopyHook = std::move(hook);
}

void UserDefaults::setHandOverHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_testHooksMutex);
    g_handOverHook = std::move(hook);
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
    // A shared domain's file that is a link leads to a file kept elsewhere, which a save would not
    // write (it replaces the link): it is left alone as one that does not read.
    const auto result = readDomainFile(path, !shared_, out, why);
    if (result == ReadResult::Ok || result == ReadResult::Missing) {
        if (identified && identityOf(path, after) && after == before) {
            diskIdentity_ = after;
            diskKnown_ = true;  // the caller keeps what was read in disk_
        }
        return true;
    }
    if (result == ReadResult::Unreadable) why = std::strerror(errno);
    if (shared_) {
        // Other programs' settings are neither moved nor replaced, whatever is wrong with the file
        // (it may be caught while its program writes it in place).
        std::string line = "preferences file " + path + " of a domain other programs share does not read (" +
                           why + "); it is left as it is, the domain answers what was last read of it, " +
                           "and no key is written into it until it reads whole (told once)";
        if (!sharedFileReported_) {
            sharedFileReported_ = true;
            report(std::move(line));
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::move(line);
        }
        return false;
    }
    if (result == ReadResult::Unreadable) {
        report("cannot read preferences file " + path + ": " + why + "; it is not overwritten");
        return false;
    }
    // Told as every reader tells a file it refuses to open.
    const std::string what =
        result == ReadResult::Refused ? "refusing to open " + path + ": " : "preferences file " + path + " ";
    const auto aside = keepFileAside(path);
    if (aside.empty()) {
        report(what + why + "; it cannot be moved aside and is not overwritten");
        return false;
    }
    report(what + why + "; kept as " + aside + ", the domain starts empty");
    return true;
}

std::optional<UserDefaults::FileIdentity> UserDefaults::fileIdentity() const {
    FileIdentity now;
    if (!validDomain_ || !identityOf(filePath(), now)) return std::nullopt;
    return now;
}

bool UserDefaults::diskUnchangedLocked() const {
    FileIdentity now;
    return diskKnown_ && identityOf(filePath(), now) && now == diskIdentity_;
}

void UserDefaults::report(std::string error) {
    log(LogLevel::Error, "UserDefaults: " + error);
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::move(error);
}

void UserDefaults::ensureLoaded() const {
    if (loaded_.load()) return;
    auto& self = const_cast<UserDefaults&>(*this);
    std::lock_guard<std::mutex> save(saveMutex_);
    if (loaded_.load()) return;
    // Nothing is stored or pending before the first read: every write reads first.
    Value::Dictionary read;
    if (validDomain_) self.storedFromDisk_ = self.readFileLocked(read) && diskKnown_;
    auto snapshot = std::make_shared<const Value::Dictionary>(std::move(read));
    std::lock_guard<std::mutex> lock(mutex_);
    self.snapshot_ = std::move(snapshot);
    self.loaded_ = true;
}

void UserDefaults::apply(const Writes& writes, Value::Dictionary& d) {
    for (const auto& [key, written] : writes) {
        if (written.value.isNull())
            d.erase(key);
        else
            d[key] = written.value;
    }
}

bool UserDefaults::saveLocked() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty()) return true;
    }
    if (!validDomain_) return false;
    const auto path = filePath();
    if (!makeDirectories(hostPath(kPreferencesFolder), 0700)) {
        report("cannot create the preferences folder for " + path);
        return false;
    }
    FileLock fileLock(path);
    // Written all the same (the user's settings are not dropped), but told: another process writing
    // at the same moment may now lose its keys.
    if (!fileLock.failure().empty() && !lockFailureReported_) {
        lockFailureReported_ = true;
        report("cannot take the lock " + path + ".lock (" + fileLock.failure() +
               "): written without it, so a write of another process at the same moment may be lost");
    }
    // Merge over what is on disk now, so keys written by others since our last read survive. The
    // file is read again only when it changed since this object last read or wrote it. While it
    // is as this object's view was taken from, the view (which holds every value written here) is
    // what the file becomes: its snapshot and the writes over it are taken under the lock, the copy
    // made and the file written without it, so readers and writers wait for neither. A writer that
    // takes no lock may change the file meanwhile: just before the rename its identity is looked at
    // again, and when it changed the file is read and merged again (a few times, then written, so
    // that one writing without end holds up no save), so that a newer value of its key is not put
    // back to the one read before.
    constexpr int kMerges = 4;
    Writes saving;
    for (int merge = 1;; ++merge) {
        if (!diskUnchangedLocked()) {
            storedFromDisk_ = false;
            if (!readFileLocked(disk_)) return false;
        }
        // What is pending now is what this save writes; what is written meanwhile waits for the next.
        Writes overlay;
        Snapshot snapshot;
        std::uint64_t upTo = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            saving = pending_;
            if (storedFromDisk_) {
                snapshot = snapshot_;
                overlay = overlay_;
                upTo = writes_;
            }
        }
        Value written;
        if (storedFromDisk_) {
            Value::Dictionary view = *snapshot;
            apply(overlay, view);
            written = Value(std::move(view));
        } else {
            apply(saving, disk_);
            written = Value(std::move(disk_));
        }
        runTestHook(g_saveCopyHook);
        // Nothing is written that would not read again (too large, nested too deeply): the file then
        // stays as it was, and what is kept here is written by the next save that can.
        std::string why;
        const auto bytes = serializePropertyList(written, PropertyListFormat::Binary, &why);
        if (storedFromDisk_) {
            // The copy is the view as it was taken: the next snapshot, with the writes made since over it.
            auto next = std::make_shared<const Value::Dictionary>(std::move(written.mutableDictionary()));
            std::lock_guard<std::mutex> lock(mutex_);
            snapshot_.swap(next);
            std::erase_if(overlay_, [upTo](const auto& entry) { return entry.second.serial <= upTo; });
            // The old snapshot goes with `next` and `snapshot`, outside the lock.
        } else {
            disk_ = std::move(written.mutableDictionary());
        }
        // A file at the bounds that this run's settings take past them would refuse every save of every
        // run: once, it is kept aside as a refused read keeps it.
        if (bytes.empty() && !startedAfresh_) return startAfreshLocked(why);
        bool changed = false;
        const bool ok = !bytes.empty() && writeFileAtomically(path, bytes, 0644, [&] {
            changed = merge < kMerges && !diskUnchangedLocked();
            return !changed;
        });
        if (changed) continue;
        const int error = errno;
        diskKnown_ = ok && identityOf(path, diskIdentity_) && diskIdentity_.exists;
        if (!ok) {
            report("cannot write preferences file " + path + ": " +
                   (why.empty() ? std::strerror(error) : why) + "; the file is left as it was");
            return false;
        }
        break;
    }
    dropSaved(saving);
    return true;
}

void UserDefaults::dropSaved(const Writes& saved) {
    // Keys written again while the file was written stay pending, with their new value.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, written] : saved)
        if (auto it = pending_.find(key); it != pending_.end() && it->second.serial == written.serial)
            pending_.erase(it);
}

bool UserDefaults::startAfreshLocked(const std::string& why) {
    const auto path = filePath();
    // Other programs' keys are never dropped for this program's.
    if (shared_) {
        report("cannot write preferences file " + path + ": " + why +
               "; other programs share it, it is left as it was");
        return false;
    }
    Value::Dictionary fresh;
    Writes saving;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& key : written_)
            if (const Value* value = storedLocked(key)) fresh.emplace(key, *value);
        saving = pending_;
    }
    std::string freshWhy;
    const auto bytes = serializePropertyList(Value(fresh), PropertyListFormat::Binary, &freshWhy);
    // Settings of this run that are beyond the bounds on their own: the file stays as it was.
    if (bytes.empty()) {
        report("cannot write preferences file " + path + ": " + freshWhy + "; the file is left as it was");
        return false;
    }
    const auto aside = keepFileAside(path);
    startedAfresh_ = !aside.empty();
    const bool ok = startedAfresh_ && writeFileAtomically(path, bytes);
    diskKnown_ = ok && identityOf(path, diskIdentity_) && diskIdentity_.exists;
    if (aside.empty()) {
        report("cannot write preferences file " + path + ": " + why +
               "; it cannot be moved aside and is left as it was");
        return false;
    }
    if (!ok) {
        report("preferences file " + path + " cannot hold this run's settings: " + why + "; kept as " +
               aside + ", and the new file could not be written");
        return false;
    }
    // This object's view stays as it was; the file now holds only what was written here.
    report("preferences file " + path + " cannot hold this run's settings: " + why + "; kept as " + aside +
           ", a new file holds the " + std::to_string(fresh.size()) + " written in this run");
    disk_ = std::move(fresh);
    storedFromDisk_ = false;
    dropSaved(saving);
    return true;
}

const Value* UserDefaults::storedLocked(const std::string& key) const {
    if (auto it = overlay_.find(key); it != overlay_.end())
        return it->second.value.isNull() ? nullptr : &it->second.value;
    if (auto it = snapshot_->find(key); it != snapshot_->end()) return &it->second;
    return nullptr;
}

Value UserDefaults::effectiveLocked(const std::string& key) const {
    if (const Value* value = storedLocked(key)) return *value;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    return Value();
}

void UserDefaults::registerDefaults(const Value::Dictionary& defaults) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, value] : defaults) registered_[key] = value;
}

Value UserDefaults::objectForKey(const std::string& key) const {
    ensureLoaded();
    std::lock_guard<std::mutex> lock(mutex_);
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
    ensureLoaded();
    std::lock_guard<std::mutex> lock(mutex_);
    return storedLocked(key) != nullptr;
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const {
    ensureLoaded();
    Value::Dictionary all;
    Snapshot snapshot;
    Writes overlay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all = registered_;
        snapshot = snapshot_;
        overlay = overlay_;
    }
    // Copied without the lock: the snapshot is never changed.
    for (const auto& [key, value] : *snapshot)
        if (!overlay.count(key)) all[key] = value;
    for (const auto& [key, written] : overlay)
        if (!written.value.isNull()) all[key] = written.value;
    return all;
}

bool UserDefaults::setObject(const std::string& key, const Value& value) {
    // A text no property list holds could never be saved, and would hold up every later save of
    // the domain with it: it is refused here, and the key keeps its value.
    std::string why;
    if (const bool keyHeld = propertyListHoldsKey(key, &why);
        !keyHeld || !propertyListHoldsTexts(value, &why)) {
        report("refusing to set " + (keyHeld ? "'" + key + "'" : std::string("a key")) + " in " + domain_ +
               ": " + why + "; its value stays as it was");
        return false;
    }
    Changes changes;
    bool ok;
    bool deferred = false;
    ensureLoaded();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Value before = effectiveLocked(key);
        const Written write{value, ++writes_};
        overlay_[key] = write;
        pending_[key] = write;
        written_.insert(key);
        // Inside a batch the write waits for the batch's end (noted below, outside this lock).
        deferred = t_batchDepth > 0 && validDomain_;
        Value after = effectiveLocked(key);
        if (!(after == before)) changes.emplace_back(key, std::move(after));
    }
    if (!deferred) {
        std::lock_guard<std::mutex> save(saveMutex_);
        ok = saveLocked();
    } else {
        ok = true;
        std::lock_guard<std::mutex> list(g_deferredMutex);
        auto& objects = deferredObjects();
        const Deferred entry{this, std::this_thread::get_id()};
        if (std::find(objects.begin(), objects.end(), entry) == objects.end()) objects.push_back(entry);
        t_anyDeferred = true;
    }
    deliver(changes);
    return ok;
}

bool UserDefaults::synchronize() {
    Changes changes;
    bool ok;
    ensureLoaded();
    {
        std::lock_guard<std::mutex> save(saveMutex_);
        ok = saveLocked();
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
        // The view as it is now, taken under the lock; the new one made and compared without it.
        Snapshot old;
        Writes overlay, pending;
        Value::Dictionary registered;
        std::uint64_t upTo = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old = snapshot_;
            overlay = overlay_;
            pending = pending_;
            registered = registered_;
            upTo = writes_;
        }
        // Values written here but not yet on disk stay in this object's view.
        apply(pending, fresh);
        auto storedBefore = [&](const std::string& key) -> const Value* {
            if (auto it = overlay.find(key); it != overlay.end())
                return it->second.value.isNull() ? nullptr : &it->second.value;
            auto it = old->find(key);
            return it != old->end() ? &it->second : nullptr;
        };
        auto effective = [&](const Value* stored, const std::string& key) {
            if (stored) return *stored;
            auto it = registered.find(key);
            return it != registered.end() ? it->second : Value();
        };
        auto compare = [&](const std::string& key) {
            auto now = fresh.find(key);
            Value after = effective(now != fresh.end() ? &now->second : nullptr, key);
            if (!(after == effective(storedBefore(key), key))) changes.emplace_back(key, std::move(after));
        };
        for (const auto& [key, value] : *old)
            if (!overlay.count(key)) compare(key);
        for (const auto& [key, written] : overlay) compare(key);
        for (const auto& [key, value] : fresh)
            if (!old->count(key) && !overlay.count(key)) compare(key);
        auto next = std::make_shared<const Value::Dictionary>(std::move(fresh));
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_.swap(next);
        // Keys written since the view was taken keep their new values over the new snapshot; their
        // writers told of them.
        std::erase_if(overlay_, [upTo](const auto& entry) { return entry.second.serial <= upTo; });
        std::erase_if(changes, [this](const auto& change) { return overlay_.count(change.first) != 0; });
    }
    deliver(changes);
    return ok;
}

std::string UserDefaults::lastError() const {
    ensureLoaded();
    std::lock_guard<std::mutex> lock(mutex_);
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

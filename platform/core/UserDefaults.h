#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

// A user-defaults domain: values stored in "~/Library/Preferences/<domain>.plist" (binary
// property list, written atomically) over registered defaults that answer reads but are never
// stored. Each object keeps its own view of the file: what it writes is readable from it at once
// and is on disk when the call returns (inside a WriteBatch: when the batch ends; on the main
// thread soon after, see WriteBatch); what another object or process wrote becomes visible here
// after synchronize(). Safe from any thread. The view is a snapshot that is never changed in place
// with the writes made since over it: a save takes the snapshot's pointer and those writes under the
// object's lock and copies the domain without it, so reads and writes never wait for a copy of the
// domain or for a file to be written.
class UserDefaults {
  public:
    // The domain every application shares (its file is "~/Library/Preferences/.GlobalPreferences.plist").
    static constexpr const char* kGlobalDomain = ".GlobalPreferences";
    // Posted on the default notification centre, object the defaults object, after every change.
    static constexpr const char* kDidChangeNotification = "NSUserDefaultsDidChangeNotification";

    // Whose the domain's file is. The program's own is kept aside when damaged and started afresh; a
    // shared one (other programs' domains, the global domain whatever is asked) is never moved or
    // replaced: a file that does not read whole (damaged, a text that is not UTF-8, caught while
    // another program writes it in place, no regular file, a symbolic link to a file kept elsewhere)
    // is left as it is, told once, the view keeps what was last read of it (nothing before a first
    // read), and no key is written into it until it reads whole again (the write stays pending).
    enum class Owner { Program, Shared };
    explicit UserDefaults(std::string domain, Owner owner = Owner::Program);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process's own domain (set by the program at start; "com.velmora.presenter" until then).
    static UserDefaults& standard();
    static void setStandardDomain(const std::string& domain);
    // Drops the standard object so the next use reads the (test's) root afresh.
    static void resetStandardForTesting();
    // Called by every save that copies the view, while it copies it (a test holds a save there);
    // empty for none.
    static void setSaveCopyHookForTesting(std::function<void()> hook);
    // Called when a batch's end has handed its saves over, before it waits for them; empty for none.
    static void setHandOverHookForTesting(std::function<void()> hook);

    // While one lives on a thread (each pass of a run loop has one), the writes made there are
    // kept, and every domain written is written once, atomically, when the thread's outermost
    // batch ends: a burst of settings changes costs one file write instead of one each. What is
    // kept is also written by synchronize() and when its object goes (at exit for the standard one).
    // A batch that ends on the main thread hands its saves to a thread of their own and does not
    // wait for them, so the main loop never waits for the disk; elsewhere its end waits for them:
    // for the saves of every domain written on its thread since its start, also when a batch of
    // another thread (a pass of the main loop) handed the same domain over meanwhile.
    class WriteBatch {
      public:
        WriteBatch();
        ~WriteBatch();
        WriteBatch(const WriteBatch&) = delete;
        WriteBatch& operator=(const WriteBatch&) = delete;
    };

    // Waits until the saves handed over by batches so far are on disk (a test that reads the file
    // itself; a program about to read its own domain in another process).
    static void finishSaves();

    const std::string& domain() const { return domain_; }
    // Host path of the domain's file.
    std::string filePath() const;

    void registerDefaults(const Value::Dictionary& defaults);

    // The stored value, else the registered one, else null.
    Value objectForKey(const std::string& key) const;
    // Typed reads: a value of another kind (or none) answers NO, 0 or nothing.
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<Value::Dictionary> dictionaryForKey(const std::string& key) const;
    std::optional<Value::Array> arrayForKey(const std::string& key) const;
    std::optional<Value::Data> dataForKey(const std::string& key) const;
    // Whether the domain's file holds the key (registered defaults do not count).
    bool hasStoredValue(const std::string& key) const;
    // Stored values over registered ones.
    Value::Dictionary dictionaryRepresentation() const;

    // A null value removes the key. Returns false when the domain could not be written (the value
    // stays readable from this object and is written by the next successful write), and when the key
    // or a text of the value is not UTF-8 or a key holds NUL (no property list holds it): that value
    // is refused with one line and the key keeps the value it had.
    bool setObject(const std::string& key, const Value& value);
    bool setBool(const std::string& key, bool value) { return setObject(key, Value(value)); }
    bool setInteger(const std::string& key, std::int64_t value) {
        return setObject(key, Value(static_cast<long long>(value)));
    }
    bool setDouble(const std::string& key, double value) { return setObject(key, Value(value)); }
    bool removeObject(const std::string& key) { return setObject(key, Value()); }

    // Writes what is not yet on disk, then reads the file again so that values written by other
    // objects and processes become visible. Observers of keys whose value changed are told.
    bool synchronize();

    // What identifies the domain file's content without reading it: a file replaced by rename has
    // another inode, one rewritten in place another size or time.
    struct FileIdentity {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t seconds = 0, nanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    // The file's identity now (one stat, no read); nothing when it cannot be told.
    std::optional<FileIdentity> fileIdentity() const;

    // The last problem met (unreadable or corrupt file, failed write), empty when none.
    std::string lastError() const;

    // Per-key observation: the handler gets the key's new value (null when removed), on the thread
    // that made the change, after the change is visible.
    using ObserverId = std::uint64_t;
    using Observer = std::function<void(const std::string& key, const Value& newValue)>;
    ObserverId addObserver(const std::string& key, Observer observer);
    void removeObserver(ObserverId id);

  private:
    struct ObserverEntry;
    struct SaveQueue;
    using Changes = std::vector<std::pair<std::string, Value>>;
    // A value written here (null: removed) and the write's number, which tells a key written again
    // from the write a save took.
    struct Written {
        Value value;
        std::uint64_t serial = 0;
    };
    using Writes = std::map<std::string, Written>;
    using Snapshot = std::shared_ptr<const Value::Dictionary>;
    static void beginBatch();
    static void endBatch();
    // Reads the file the first time the object is used.
    void ensureLoaded() const;
    // Reads the domain file (empty when missing); a damaged file of the program's own is moved aside
    // first. False, with the reason reported, when the file exists but could not be read or moved
    // aside, and when a shared file does not read whole: it must then not be overwritten. Needs
    // saveMutex_.
    bool readFileLocked(Value::Dictionary& out);
    // Whether the file is still as this object last read or wrote it (disk_ then holds it).
    bool diskUnchangedLocked() const;
    void report(std::string error);
    // Writes what is pending. Needs saveMutex_, not mutex_: the view is copied under mutex_, the
    // file written without it.
    bool saveLocked();
    // A save refused by the bounds: the file kept aside and a new one of this object's own settings.
    bool startAfreshLocked(const std::string& why);
    // Takes what a save wrote off pending_, but for keys written again since.
    void dropSaved(const Writes& saved);
    static void apply(const Writes& writes, Value::Dictionary& d);
    // The stored value of the view, or nullptr.
    const Value* storedLocked(const std::string& key) const;
    Value effectiveLocked(const std::string& key) const;
    void deliver(const Changes& changes);

    const std::string domain_;
    const bool validDomain_;
    const bool shared_;
    // mutex_ guards the view (snapshot_, overlay_, writes_, registered_, pending_, written_, error_,
    // observers_) and is held only for what costs no copy of the domain; saveMutex_ the file and
    // what is known of it (disk_, diskKnown_, storedFromDisk_, diskIdentity_, startedAfresh_,
    // lockFailureReported_, sharedFileReported_), held through a save. Order: saveMutex_, then mutex_.
    mutable std::mutex mutex_;
    mutable std::mutex saveMutex_;
    std::atomic<bool> loaded_{false};
    // The stored values: the snapshot with the writes made since over it. A save of a view taken
    // from the file makes the next snapshot from its copy.
    Snapshot snapshot_;
    Writes overlay_;
    std::uint64_t writes_ = 0;
    Value::Dictionary registered_;
    // Whether the file's identity and content, as this object last read or wrote it, are known;
    // and whether the view was taken from that content (so that it is that content with pending_
    // applied). When not, disk_ holds the content. A flush or synchronize reads the file again
    // only when its identity changed since.
    Value::Dictionary disk_;
    bool diskKnown_ = false;
    bool storedFromDisk_ = false;
    FileIdentity diskIdentity_;
    // Keys written here and not yet on disk (null: removal).
    Writes pending_;
    // Every key written through this object, and whether a save refused by the bounds has once
    // kept the file aside to start it afresh.
    std::set<std::string> written_;
    bool startedAfresh_ = false;
    std::string error_;
    bool lockFailureReported_ = false;  // told once per object, not at every write
    bool sharedFileReported_ = false;   // a shared file that does not read whole, told once per object
    std::vector<std::shared_ptr<ObserverEntry>> observers_;
    ObserverId nextObserver_ = 1;
};

}  // namespace platform

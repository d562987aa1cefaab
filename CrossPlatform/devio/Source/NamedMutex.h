#pragma once

#include <functional>
#include <string>

// Cross-process lock over one System V semaphore, found through a key made from a folder under
// /tmp. Every process of this user that names the same lock shares it.
//
// A wait for it has an end: a process that behaves holds it for one exchange, one reply time-out at
// most, so a lock not given back within twice the longest reply time-out is held by a process that
// hangs, or by a semaphore another account made that is never given. The caller then goes on without
// it, and this process's later waits on that lock only try it, until it is had again. A lock that
// cannot be had at all, or one given up on, is told once per name in one line.
//
// The lock is this user's or none: a set under its key that another account owns or made cannot
// be had, at once (it could be held for ever, or opened to everyone), and a value above 1 (which
// would let two holders in) is told and the lock not trusted.
class NamedMutex {
public:
    static constexpr long long kWaitBoundMs = 12000;

    NamedMutex(std::string name, bool lock);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    void init(std::string name);
    // True when the lock is held: only then is it to be unlocked.
    bool lock();
    void unlock();
    int semaphore_id() const { return semid_; }

    // Creates or attaches a set of count semaphores; the id, or -1 with errno set.
    static int initsem(int key, int count);
    // The file in a lock's key folder that tells the set a process made there: "<id> <key>". Sets
    // outlive their processes; a test or benchmark that owns the root removes the recorded ones it
    // finds unchanged and unused (tests/support/DeviceLockSets.h).
    static constexpr const char* kMadeSetRecord = "made-set";
    // Records the set `id` under `key` as made by this process in the key's folder (host path).
    static void recordMadeSet(const std::string& folder, int id, int key);
    // The folder whose path keys the semaphore of a name (literal form, before host mapping).
    static std::string key_path(const std::string& name);
    // Tests: runs between the first look at the key's set and attaching to it, where another
    // account may make one.
    static std::function<void(int key)>& afterFirstLookForTesting();

private:
  bool had();
  static int createOrAttach(int key, int count, bool* made);

  std::string name_;
  std::string keyPath_;
  bool heldForLifetime_ = false;
  int semid_ = -1;
};

namespace devio {

// Lock name of a device: receivers and every device behind a receiver share the path segment
// that starts at the last "USB Receiver@" (blanks as '_'), or "VornOmnira"; any other device
// uses "devio_0x<pid>".
std::string device_lock_name(const std::string& path, unsigned int pid, bool receiverOrSlot);

}  // namespace devio

#pragma once

#include <string>

// Cross-process lock over one System V semaphore, found through a key made from a folder under
// /tmp. Every process of this user that names the same lock shares it.
class NamedMutex {
public:
    NamedMutex(std::string name, bool lock);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    void init(std::string name);
    void lock();
    void unlock();
    int semaphore_id() const { return semid_; }

    // Creates or attaches a set of count semaphores; the id, or -1 with errno set.
    static int initsem(int key, int count);
    // The folder whose path keys the semaphore of a name (literal form, before host mapping).
    static std::string key_path(const std::string& name);

private:
    bool lockForLifetime_;
    int semid_ = -1;
};

namespace devio {

// Lock name of a device: receivers and every device behind a receiver share the path segment
// that starts at the last "USB Receiver@" (blanks as '_'), or "VornOmnira"; any other device
// uses "devio_0x<pid>".
std::string device_lock_name(const std::string& path, unsigned int pid, bool receiverOrSlot);

}  // namespace devio

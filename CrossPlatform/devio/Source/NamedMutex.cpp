#include "NamedMutex.h"

#include <cerrno>
#include <cstdio>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include "TimeHook.h"
#include "platform/core/Paths.h"

namespace {
// Only this user's processes may use the lock (the main application and the analytics agent
// run as the same user).
constexpr int kSemaphoreMode = 0600;
constexpr unsigned kFolderMode = 0700;

union semun_arg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};
}  // namespace

NamedMutex::NamedMutex(std::string name, bool lock) : lockForLifetime_(lock) {
    if (name.empty()) return;
    init(std::move(name));
    if (lock) this->lock();
}

NamedMutex::~NamedMutex() {
    if (lockForLifetime_) unlock();
}

std::string NamedMutex::key_path(const std::string& name) { return "/tmp/devio_semaphore_" + name; }

void NamedMutex::init(std::string name) {
    const std::string path = platform::hostPath(key_path(name));
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) platform::makeDirectories(path.substr(0, slash), kFolderMode);
    ::mkdir(path.c_str(), kFolderMode);  // an existing folder is fine
    key_t key = ::ftok(path.c_str(), 97);
    if (key == -1) return;
    semid_ = initsem(key, 1);
}

void NamedMutex::lock() {
    sembuf op{0, -1, SEM_UNDO};
    while (::semop(semid_, &op, 1) == -1 && errno == EINTR) {
    }
}

void NamedMutex::unlock() {
    sembuf op{0, 1, SEM_UNDO};
    ::semop(semid_, &op, 1);
}

int NamedMutex::initsem(int key, int count) {
    int semid = ::semget(key, count, IPC_CREAT | IPC_EXCL | kSemaphoreMode);
    if (semid >= 0) {
        for (int i = 0; i < count; ++i) {
            sembuf op{static_cast<unsigned short>(i), 1, 0};
            if (::semop(semid, &op, 1) == -1) {
                int e = errno;
                ::semctl(semid, 0, IPC_RMID);
                errno = e;
                return -1;
            }
        }
        return semid;
    }
    if (errno != EEXIST) return -1;
    semid = ::semget(key, count, 0);
    if (semid < 0) return -1;
    for (int look = 0; look < 10; ++look) {
        semid_ds ds{};
        semun_arg arg;
        arg.buf = &ds;
        if (::semctl(semid, count - 1, IPC_STAT, arg) == 0 && ds.sem_otime != 0) return semid;
        devio::timing::sleep_ms(500);
    }
    errno = ETIME;
    return -1;
}

namespace devio {

std::string device_lock_name(const std::string& path, unsigned int pid, bool receiverOrSlot) {
    if (receiverOrSlot) {
        const auto at = path.rfind("USB Receiver@");
        if (at != std::string::npos) {
            const auto slash = path.find('/', at);
            if (slash != std::string::npos) {
                std::string name = path.substr(at, slash - at);
                for (char& c : name)
                    if (c == ' ') c = '_';
                return name;
            }
        }
        return "VornOmnira";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "devio_0x%x", pid);
    return buf;
}

}  // namespace devio

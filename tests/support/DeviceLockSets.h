#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "CrossPlatform/devio/Source/NamedMutex.h"

// The System V semaphore sets of the device library's locks outlive the processes that made them.
// Each lock's key derives from its folder "<root>/tmp/devio_semaphore_<name>" (ftok, 97), and the
// process that made the set records it there (NamedMutex::kMadeSetRecord). A test or benchmark that
// owns the root removes, once its run is over, the sets recorded under it that it finds unchanged
// (the same id, under the folder's key, made by this user; a set removed and made again gets another
// id) and unused: nobody waits on one, and the last process to operate on it is this one or has
// ended. Keys of other folders can meet the same key, so another
// root's live process may have attached to such a set: that is why a set in use stays. A set nobody
// recorded (another account's, one an earlier run left under a key that meets this root's, one a
// test made directly) stays too.
inline void removeRecordedDeviceLockSets(const std::string& root) {
    const std::string folder = root + "/tmp";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name, path = folder + "/" + name;
        if (name.rfind("devio_semaphore_", 0) != 0) continue;
        const int lockFolder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (lockFolder < 0) continue;
        struct stat folderStat {}, record {}, now {};
        const int recordFd = ::openat(lockFolder, NamedMutex::kMadeSetRecord,
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        char text[128] = {};
        const bool recorded = recordFd >= 0 && ::fstat(lockFolder, &folderStat) == 0 &&
                          folderStat.st_uid == ::geteuid() && ::fstat(recordFd, &record) == 0 &&
                          S_ISREG(record.st_mode) && record.st_uid == ::geteuid() &&
                          ::read(recordFd, text, sizeof text - 1) > 0;
        if (recordFd >= 0) ::close(recordFd);
        ::close(lockFolder);
        int id = -1;
        long long key = 0;
        // The key of the folder read above (not of one put in its place since).
        const key_t folderKey = recorded ? ::ftok(path.c_str(), 97) : -1;
        if (!recorded || std::sscanf(text, "%d %lld", &id, &key) != 2 || folderKey == -1 ||
            key != folderKey || ::lstat(path.c_str(), &now) != 0 || now.st_ino != folderStat.st_ino ||
            now.st_dev != folderStat.st_dev)
            continue;
        semid_ds set{};
        union {
            int val;
            semid_ds* buf;
            unsigned short* array;
        } arg{};
        arg.buf = &set;
        if (::semctl(id, 0, IPC_STAT, arg) != 0 || set.sem_perm.__key != folderKey ||
            set.sem_perm.cuid != ::geteuid())
            continue;
        const int lastOperator = ::semctl(id, 0, GETPID);
        const bool ended = lastOperator == 0 || lastOperator == ::getpid() ||
                           (lastOperator > 0 && ::kill(lastOperator, 0) != 0 && errno == ESRCH);
        if (ended && ::semctl(id, 0, GETNCNT) == 0 && ::semctl(id, 0, GETZCNT) == 0)
            ::semctl(id, 0, IPC_RMID);
    }
    ::closedir(dir);
}

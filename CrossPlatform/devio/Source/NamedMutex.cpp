#include "NamedMutex.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include "TimeHook.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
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

// What this process knows of each lock (by the path of its key), shared by the devices that name it.
struct LockState {
    bool toldUnavailable = false;
    bool toldAboveOne = false;
    bool givenUp = false;  // not given back within the bound: later waits only try it
    bool toldGivenUp = false;
};
std::mutex& statesMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, LockState>& states() {
    static std::map<std::string, LockState> s;
    return s;
}

void tellUnavailable(const std::string& key, const std::string& name, const std::string& why) {
    {
        std::lock_guard<std::mutex> guard(statesMutex());
        if (std::exchange(states()[key].toldUnavailable, true)) return;
    }
    platform::logf(platform::LogLevel::Warning,
                   "devio: the device lock %s cannot be had (%s); exchanges with its devices are not kept "
                   "apart from other processes'",
                   name.c_str(), why.c_str());
}

// A free lock has the value 1: one above it lets two processes in at once. Told once per name.
void tellAboveOne(const std::string& key, const std::string& name, int value) {
    {
        std::lock_guard<std::mutex> guard(statesMutex());
        if (std::exchange(states()[key].toldAboveOne, true)) return;
    }
    platform::logf(
        platform::LogLevel::Warning,
        "devio: the device lock %s has the value %d, above 1, and is not trusted; exchanges with its "
        "devices are not kept apart from other processes'",
        name.c_str(), value);
}

// Why the set already under the key cannot be this user's lock (another account owns or made it: it
// could hold it for ever, or raise its value to let everyone in); empty when it can, or when there
// is none yet.
std::string foreignSetOf(int id) {
    semid_ds ds{};
    semun_arg arg;
    arg.buf = &ds;
    if (::semctl(id, 0, IPC_STAT, arg) != 0) return {};  // closed to us: attaching says so
    const uid_t me = ::geteuid();
    if (ds.sem_perm.uid != me) return "its semaphore is user " + std::to_string(ds.sem_perm.uid) + "'s";
    if (ds.sem_perm.cuid != me) return "its semaphore was made by user " + std::to_string(ds.sem_perm.cuid);
    return {};
}

std::string foreignSet(key_t key) {
    const int id = ::semget(key, 1, 0);
    return id < 0 ? std::string() : foreignSetOf(id);
}

// An attacher looks ten times, 500 ms apart, for the creator to initialise the set.
constexpr int kCreatorLooks = 10;
constexpr long long kCreatorLookMs = 500;

// Whether a set made at `made` (the wall clock's seconds) was made longer ago than the looks for its
// creator last: one never operated on since was left by a creator that ended between making and
// initialising it, which takes a moment, and will never be initialised. Measured on the library's
// clock, so that a test's manual time ages it.
bool madeLongerAgoThanTheLooks(time_t made) {
    const auto drift = std::chrono::duration_cast<std::chrono::seconds>(devio::timing::now() -
                                                                        std::chrono::steady_clock::now());
    const auto age = std::chrono::seconds(::time(nullptr) - made) + drift;
    return age >= std::chrono::milliseconds(kCreatorLooks * kCreatorLookMs);
}

// A pause between looks, on the library's clock.
void pauseForALook() {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    devio::timing::wait_until(cv, lock, devio::timing::now() + devio::timing::scaled_ms(kCreatorLookMs),
                              [] { return false; });
}

bool givenUp(const std::string& key) {
    std::lock_guard<std::mutex> guard(statesMutex());
    return states()[key].givenUp;
}

void setGivenUp(const std::string& key, const std::string& name, bool on) {
    bool tell = false;
    {
        std::lock_guard<std::mutex> guard(statesMutex());
        LockState& state = states()[key];
        state.givenUp = on;
        tell = on && !std::exchange(state.toldGivenUp, true);
    }
    if (tell)
        platform::logf(
            platform::LogLevel::Warning,
            "devio: the device lock %s was not given back within %lld ms; exchanges with its devices "
            "go on without it while it is held",
            name.c_str(), NamedMutex::kWaitBoundMs);
}
}  // namespace

NamedMutex::NamedMutex(std::string name, bool lock) {
    if (name.empty()) return;
    init(std::move(name));
    if (lock) heldForLifetime_ = this->lock();
}

NamedMutex::~NamedMutex() {
    if (heldForLifetime_) unlock();
}

std::string NamedMutex::key_path(const std::string& name) { return "/tmp/devio_semaphore_" + name; }

std::function<void(int key)>& NamedMutex::afterFirstLookForTesting() {
    static std::function<void(int key)> hook;
    return hook;
}

void NamedMutex::init(std::string name) {
    name_ = std::move(name);
    const std::string path = platform::hostPath(key_path(name_));
    keyPath_ = path;
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) platform::makeDirectories(path.substr(0, slash), kFolderMode);
    ::mkdir(path.c_str(), kFolderMode);  // an existing folder is fine
    key_t key = ::ftok(path.c_str(), 97);
    if (key != -1) {
        if (const std::string why = foreignSet(key); !why.empty()) {
            tellUnavailable(keyPath_, name_, why);
            return;
        }
        if (afterFirstLookForTesting()) afterFirstLookForTesting()(key);
    }
    bool made = false;
    const int id = key == -1 ? -1 : createOrAttach(key, 1, &made);
    if (made) recordMadeSet(path, id, key);
    if (id == -1) {
        tellUnavailable(keyPath_, name_, std::strerror(errno));
        return;
    }
    // Another account may have made the set between the look above and attaching to it.
    if (const std::string why = foreignSetOf(id); !why.empty()) {
        tellUnavailable(keyPath_, name_, why);
        return;
    }
    if (const int value = ::semctl(id, 0, GETVAL); value > 1) {
        tellAboveOne(keyPath_, name_, value);
        return;
    }
    semid_ = id;
}

// Taken: the value is 0 unless it was above 1 before, when it is given back at once and the lock
// is not trusted.
bool NamedMutex::had() {
    const int value = ::semctl(semid_, 0, GETVAL);
    if (value <= 0) return true;
    unlock();
    tellAboveOne(keyPath_, name_, value + 1);
    return false;
}

bool NamedMutex::lock() {
    if (semid_ < 0) return false;
    if (givenUp(keyPath_)) {
        sembuf op{0, -1, SEM_UNDO | IPC_NOWAIT};
        if (::semop(semid_, &op, 1) != 0) return false;
        setGivenUp(keyPath_, name_, false);
        return had();
    }
    const auto deadline = devio::timing::now() + devio::timing::scaled_ms(kWaitBoundMs);
    for (;;) {
        // In real time one wait to the deadline; in a test's manual time short real slices, so that
        // the test's clock decides when the bound has passed.
        const auto left =
            std::max(deadline - devio::timing::now(), std::chrono::steady_clock::duration::zero());
        const auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(
            devio::timing::manual()
                ? std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(1))
                : left);
        timespec wait{static_cast<time_t>(slice.count() / 1000000000),
                      static_cast<long>(slice.count() % 1000000000)};
        sembuf op{0, -1, SEM_UNDO};
        if (::semtimedop(semid_, &op, 1, &wait) == 0) return had();
        if (errno != EAGAIN && errno != EINTR) {
            tellUnavailable(keyPath_, name_, std::strerror(errno));
            return false;
        }
        if (left == std::chrono::steady_clock::duration::zero()) break;
    }
    setGivenUp(keyPath_, name_, true);
    return false;
}

void NamedMutex::unlock() {
    sembuf op{0, 1, SEM_UNDO};
    ::semop(semid_, &op, 1);
}

int NamedMutex::initsem(int key, int count) {
    bool made = false;
    return createOrAttach(key, count, &made);
}

// The set outlives the process; what a run made is told by this record in the key's folder (which
// only this user can write), so that a test or benchmark that owns the root can remove exactly that
// set once the run is over. A set that cannot be recorded just stays.
void NamedMutex::recordMadeSet(const std::string& folder, int id, int key) {
    const std::string text = std::to_string(id) + " " + std::to_string(key) + "\n";
    platform::writeFileAtomically(folder + "/" + kMadeSetRecord,
                                  std::vector<std::uint8_t>(text.begin(), text.end()), 0600);
}

int NamedMutex::createOrAttach(int key, int count, bool* made) {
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
        *made = true;
        return semid;
    }
    if (errno != EEXIST) return -1;
    semid = ::semget(key, count, 0);
    if (semid < 0) return -1;
    for (int look = 0; look < kCreatorLooks; ++look) {
        semid_ds ds{};
        semun_arg arg;
        arg.buf = &ds;
        // A set this account may not even look at (another account's, closed) will not become usable.
        if (::semctl(semid, count - 1, IPC_STAT, arg) != 0) return -1;
        if (ds.sem_otime != 0) return semid;
        if (madeLongerAgoThanTheLooks(ds.sem_ctime)) break;
        pauseForALook();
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

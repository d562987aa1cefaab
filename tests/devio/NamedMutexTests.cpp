#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "DevioTestSupport.h"
#include "NamedMutex.h"
#include "platform/core/Paths.h"
#include "support/HostileFiles.h"
#include "support/OtherAccount.h"
#include "support/TempRoot.h"

using namespace devio;

TEST(LockName, DerivationTable) {
    struct Case {
        std::string path;
        unsigned pid;
        bool receiver;
        std::string name;
    } cases[] = {
        {"IOService:/AppleACPI/XHC1@14/USB Receiver@14100000/IOUSBHost/Remote@1", 0xC52B, true,
         "USB_Receiver@14100000"},
        {"IOService:/a/USB Receiver@1/b/USB Receiver@2 x/IOHID", 0xC534, true, "USB_Receiver@2_x"},
        {"IOService:/a/USB Receiver@3", 0xC52B, true, "VornOmnira"},  // no "/" after it
        {"IOService:/a/b", 0xC52B, true, "VornOmnira"},
        {"IOService:/a/b", 0xB01A, false, "devio_0xb01a"},
        {"IOService:/a/USB Receiver@3/x", 0x1, false, "devio_0x1"},
    };
    for (const auto& c : cases) EXPECT_EQ(device_lock_name(c.path, c.pid, c.receiver), c.name) << c.path;
}

class NamedMutexTest : public DevioTest {};

// A test's root takes with it the device lock sets that its run made and recorded there, unless
// another process still uses one (a process of another root whose key meets it may have attached and
// operated on it). A set under one of its keys that nobody recorded (left by an earlier run whose
// folder had the same inode, or another account's) stays. Every set is made under a key no earlier
// run's set holds.
TEST(TestRootLockSets, GoWithTheRootOnlyWhenThisRunMadeThemAndNoOtherProcessUsesThem) {
    const auto nobody = platform::raised::ownerOfUser("nobody");
    const std::string pid = std::to_string(::getpid());
    int ours = -1, unrecorded = -1, inUse = -1, theirs = -1;
    int release[2] = {-1, -1};
    ASSERT_EQ(::pipe(release), 0);
    pid_t user = -1;
    // However the test ends, the other process ends once the root has gone.
    const auto endUser = [&] {
        for (int& fd : release)
            if (fd >= 0) ::close(fd), fd = -1;
        if (user > 0) ::waitpid(user, nullptr, 0), user = -1;
    };
    const std::shared_ptr<void> endUserAtTheEnd(nullptr, [&](void*) { endUser(); });
    {
        TempRoot root;
        const auto lockFolder = [](const std::string& name) {
            return platform::hostPath(NamedMutex::key_path(name));
        };
        ASSERT_TRUE(freeDeviceLockKey("ours" + pid) && freeDeviceLockKey("inuse" + pid));
        NamedMutex lock("ours" + pid, false), used("inuse" + pid, false);
        ours = lock.semaphore_id();
        inUse = used.semaphore_id();
        ASSERT_GE(ours, 0);
        ASSERT_GE(inUse, 0);
        unrecorded = makeSetUnderAFreeKey(lockFolder("unrecorded" + pid), makeOwnSet);
        ASSERT_GE(unrecorded, 0);
        // Another process takes and gives back the lock, and lives on.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        user = ::fork();
        if (user == 0) {
            ::close(release[1]);
            ::close(ready[0]);
            sembuf op{0, -1, SEM_UNDO};
            char c = 0;
            if (::semop(inUse, &op, 1) != 0) ::_exit(1);
            op.sem_op = 1;
            if (::semop(inUse, &op, 1) != 0) ::_exit(1);
            (void)!::write(ready[1], "u", 1);
            (void)!::read(release[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the other process could not use the lock";
        ::close(ready[0]);
        if (::geteuid() == 0 && nobody) {
            theirs = makeSetUnderAFreeKey(lockFolder("theirs" + pid), [&](key_t key) {
                const auto made = runAsAccount(*nobody, [key] {
                    const int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
                    return std::to_string(id >= 0 ? id : -errno);
                });
                return made ? std::stoi(*made) : -1;
            });
            ASSERT_GE(theirs, 0) << "the account nobody could not make its set";
        }
    }
    endUser();
    EXPECT_EQ(::semctl(ours, 0, GETVAL), -1) << "this run's set stayed";
    EXPECT_EQ(::semctl(unrecorded, 0, GETVAL), 0) << "a set nobody recorded went";
    EXPECT_EQ(::semctl(inUse, 0, GETVAL), 1) << "a set another process used went";
    for (const int id : {unrecorded, inUse}) ::semctl(id, 0, IPC_RMID);
    if (theirs < 0) return;
    EXPECT_EQ(::semctl(theirs, 0, GETVAL), 0) << "another account's set went";
    ::semctl(theirs, 0, IPC_RMID);
}

TEST_F(NamedMutexTest, FolderAndSemaphoreArePrivateToTheUser) {
    NamedMutex m("devio_0xtest" + std::to_string(::getpid()), false);
    ASSERT_GE(m.semaphore_id(), 0);
    struct stat st;
    ASSERT_EQ(
        ::stat(platform::hostPath(NamedMutex::key_path("devio_0xtest" + std::to_string(::getpid()))).c_str(),
               &st),
        0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    semid_ds ds{};
    ASSERT_EQ(::semctl(m.semaphore_id(), 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    ::semctl(m.semaphore_id(), 0, IPC_RMID);
}

TEST_F(NamedMutexTest, TwoProcessesSerialiseOnOneName) {
    const std::string name = "serialise" + std::to_string(::getpid());
    ASSERT_TRUE(freeDeviceLockKey(name));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    NamedMutex parent(name, false);
    ASSERT_GE(parent.semaphore_id(), 0);
    parent.lock();
    pid_t child = ::fork();
    if (child == 0) {
        NamedMutex m(name, false);
        if (!m.lock()) ::_exit(3);  // waits (well within its bound) until the parent unlocks
        char c = 'C';
        (void)!::write(fds[1], &c, 1);
        m.unlock();
        ::_exit(0);
    }
    // While the parent holds the lock the child cannot write.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    char p = 'P';
    ASSERT_EQ(::write(fds[1], &p, 1), 1);
    parent.unlock();
    int status = 0;
    ::waitpid(child, &status, 0);
    char buf[2] = {};
    ASSERT_EQ(::read(fds[0], buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "PC");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(fds[0]);
    ::close(fds[1]);
    ::semctl(parent.semaphore_id(), 0, IPC_RMID);
}

TEST_F(NamedMutexTest, UnusableRootLeavesTheLockInert) {
    ::setenv("VELMORA_ROOT", "/proc/velmora-not-writable", 1);
    NamedMutex m("x", true);  // must neither block nor crash
    EXPECT_EQ(m.semaphore_id(), -1);
    m.unlock();
}

TEST_F(NamedMutexTest, AttachWaitsForCreatorsInitialisation) {
    timing::set_scale(0.01);
    const std::string name = "attach" + std::to_string(::getpid());
    ASSERT_TRUE(freeDeviceLockKey(name));
    NamedMutex probe(name, false);  // folder exists now
    const std::string path = platform::hostPath(NamedMutex::key_path(name));
    key_t key = ::ftok(path.c_str(), 97);
    ::semctl(probe.semaphore_id(), 0, IPC_RMID);
    // A creator that never initialises: the attacher gives up with ETIME after ten looks.
    int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    errno = 0;
    EXPECT_EQ(NamedMutex::initsem(key, 1), -1);
    EXPECT_EQ(errno, ETIME);
    // Once initialised, attaching succeeds.
    sembuf op{0, 1, 0};
    ::semop(id, &op, 1);
    EXPECT_EQ(NamedMutex::initsem(key, 1), id);
    ::semctl(id, 0, IPC_RMID);
}

// A set of this account's made and never operated on, longer ago than the looks for its creator last
// (the creator was killed in between), is judged at once: attaching gives up with ETIME without
// looking ten times. The guard lets the looks end if they are made, so that a fault fails the test
// instead of hanging it.
TEST_F(NamedMutexTest, ASetNeverOperatedOnSinceLongAgoIsJudgedAtOnce) {
    timing::set_manual(true);
    timing::set_scale(10);  // looks in real time would outlast the guard
    const std::string name = "stale" + std::to_string(::getpid());
    ASSERT_TRUE(freeDeviceLockKey(name));
    NamedMutex probe(name, false);
    const key_t key = ::ftok(platform::hostPath(NamedMutex::key_path(name)).c_str(), 97);
    ::semctl(probe.semaphore_id(), 0, IPC_RMID);
    const int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    timing::advance_ms(6000);
    auto attached = std::async(std::launch::async, [key] {
        errno = 0;
        const int got = NamedMutex::initsem(key, 1);
        return std::pair{got, errno};
    });
    const bool atOnce = attached.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (attached.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        timing::advance_ms(500);
    const auto [got, error] = attached.get();
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(got, -1);
    EXPECT_EQ(error, ETIME);
    ::semctl(id, 0, IPC_RMID);
}

namespace {

// Runs lock() on another thread; the clock is the test's (manual time).
std::future<bool> lockAside(NamedMutex& m) {
    return std::async(std::launch::async, [&m] { return m.lock(); });
}

// Waits (a few real seconds at most) until a process waits on the semaphore.
bool someoneWaitsOn(int id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (::semctl(id, 0, GETNCNT) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What became of a lock() on another thread within `limit`, in words.
std::string waitAfter(std::future<bool>& wait, std::chrono::milliseconds limit) {
    return wait.wait_for(limit) == std::future_status::ready ? "over" : "still waiting";
}

std::size_t linesWith(const CapturedLog& log, const std::string& text) {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line.find(text) != std::string::npos;
    return n;
}

}  // namespace

// A lock that is never given back (a semaphore made first with the lock's key and value 0): a wait
// ends at its bound, twice the longest reply time-out, told once; this process's later waits on it,
// through any object of the name, only try it until it is free again; then it is waited for again.
TEST_F(NamedMutexTest, ALockNeverGivenBackIsWaitedForOnlyUpToItsBound) {
    timing::set_manual(true);
    const std::string name = "held" + std::to_string(::getpid());
    const int id = plantHeldDeviceLock(name);
    ASSERT_GE(id, 0);
    CapturedLog log;
    NamedMutex first(name, false), second(name, false);
    ASSERT_EQ(first.semaphore_id(), id);
    std::future<bool> waiting, again;
    // However the test ends, a wait still under way then ends too.
    const std::shared_ptr<void> giveAtTheEnd(nullptr, [id](void*) { ::semctl(id, 0, SETVAL, 1000); });

    waiting = lockAside(first);
    ASSERT_TRUE(someoneWaitsOn(id));
    timing::advance_ms(NamedMutex::kWaitBoundMs - 1);
    EXPECT_EQ(waitAfter(waiting, std::chrono::milliseconds(20)), "still waiting")
        << "the wait ended before its bound";
    timing::advance_ms(1);
    ASSERT_EQ(waitAfter(waiting, std::chrono::seconds(10)), "over") << "the wait did not end at its bound";
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(linesWith(log, "devio: the device lock " + name + " was not given back within 12000 ms"), 1u)
        << testing::PrintToString(log.lines());

    // Later exchanges do not wait the bound again: the clock stands still and they go on.
    for (NamedMutex* m : {&first, &second}) {
        auto tried = lockAside(*m);
        if (waitAfter(tried, std::chrono::seconds(5)) != "over") {
            ADD_FAILURE() << "a later lock waits again on the lock that was never given back";
            ::semctl(id, 0, SETVAL, 1000);
            timing::advance_ms(NamedMutex::kWaitBoundMs);
            return;
        }
        EXPECT_FALSE(tried.get());
    }

    // Given back, it is had again, and then waited for again within its bound.
    ASSERT_EQ(::semctl(id, 0, SETVAL, 1), 0);
    EXPECT_TRUE(second.lock());
    second.unlock();
    sembuf take{0, -1, 0};
    ASSERT_EQ(::semop(id, &take, 1), 0);
    again = lockAside(first);
    ASSERT_TRUE(someoneWaitsOn(id)) << "waited for again once it had been had";
    timing::advance_ms(NamedMutex::kWaitBoundMs);
    ASSERT_EQ(waitAfter(again, std::chrono::seconds(10)), "over") << "the wait did not end at its bound";
    EXPECT_FALSE(again.get());
    EXPECT_EQ(linesWith(log, "was not given back"), 1u) << "told once";
}

// Another account's semaphore under the lock's key, closed to this one: the lock cannot be had at
// all. That is said once, at once (no waits for an initialisation that cannot be seen), and the
// lock neither blocks nor is unlocked.
TEST_F(NamedMutexTest, ALockThatCannotBeHadIsToldOnceAndNotWaitedFor) {
    const auto nobody = platform::raised::ownerOfUser("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the account nobody";
    timing::set_scale(0.001);
    const std::string name = "closed" + std::to_string(::getpid());
    const int id = plantHeldDeviceLock(name, 0600);  // root's, closed to the account below
    ASSERT_GE(id, 0);
    ASSERT_EQ(::semctl(id, 0, SETVAL, 1), 0);
    ASSERT_EQ(::chmod(root_->path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod((root_->path() + "/tmp").c_str(), 0711), 0);
    const auto seen = runAsAccount(*nobody, [&] {
        CapturedLog log;
        NamedMutex a(name, false), b(name, false);
        std::string out = std::to_string(a.semaphore_id()) + " " + std::to_string(a.lock()) +
                          std::to_string(b.lock()) + std::to_string(a.lock());
        for (const auto& line : log.lines()) out += "\n" + line;
        return out;
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "-1 000\ndevio: the device lock " + name +
                         " cannot be had (Permission denied); exchanges with its devices are not kept apart "
                         "from other processes'");
    EXPECT_EQ(::semctl(id, 0, GETVAL), 1) << "never unlocked by the account that could not lock it";
}

// The lock is this user's or none. A semaphore under its key that another account owns, or made,
// cannot be had: at once (no waits for an initialisation, none for a holder), told in one line. A
// value above 1 would let two holders in: told, and the lock not trusted, whether the value was
// there at the start or raised later, and then never left lower than it was found.
TEST_F(NamedMutexTest, ALockIsThisUsersOrNone) {
    const auto nobody = platform::raised::ownerOfUser("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the account nobody";
    timing::set_scale(0.001);
    const std::string otherUser = std::to_string(nobody->uid);
    const auto setOwner = [](int id, uid_t uid) {
        semid_ds ds{};
        if (::semctl(id, 0, IPC_STAT, &ds) != 0) return false;
        ds.sem_perm.uid = uid;
        return ::semctl(id, 0, IPC_SET, &ds) == 0;
    };
    struct Case {
        const char* name;
        // Turns the planted lock (this user's, held) into the case's; the id of the set under the key.
        std::function<int(int id, key_t key)> arrange;
        std::string cannotBeHad;  // the reason in the line; empty: the lock is had at the start
        int raisedTo = 0;         // then its value is raised to this, and a lock is tried
        int toldValue = 0;        // the value said to be above 1, if any
    } cases[] = {
        {"owned by another account", [&](int id, key_t) { return setOwner(id, nobody->uid) ? id : -1; },
         "its semaphore is user " + otherUser + "'s"},
        {"made by another account, owned by this one",
         [&](int id, key_t key) {
             ::semctl(id, 0, IPC_RMID);
             const auto made = runAsAccount(*nobody, [key] {
                 const int own = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
                 sembuf give{0, 1, 0};
                 return std::to_string(own >= 0 && ::semop(own, &give, 1) == 0 ? own : -1);
             });
             const int theirs = made ? std::stoi(*made) : -1;
             return theirs >= 0 && setOwner(theirs, ::geteuid()) ? theirs : -1;
         },
         "its semaphore was made by user " + otherUser},
        {"of the value 5 at the start",
         [](int id, key_t) { return ::semctl(id, 0, SETVAL, 5) == 0 ? id : -1; }, "", 0, 5},
        {"raised to 3 later", [](int id, key_t) { return ::semctl(id, 0, SETVAL, 1) == 0 ? id : -1; }, "", 3,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "ours" + std::to_string(&c - cases) + "-" + std::to_string(::getpid());
        const int planted = plantHeldDeviceLock(name);
        ASSERT_GE(planted, 0);
        const key_t key = ::ftok(platform::hostPath(NamedMutex::key_path(name)).c_str(), 97);
        const int id = c.arrange(planted, key);
        ASSERT_GE(id, 0);
        const std::shared_ptr<void> removeAtTheEnd(nullptr, [id](void*) { ::semctl(id, 0, IPC_RMID); });
        CapturedLog log;
        NamedMutex m(name, false);
        if (!c.cannotBeHad.empty() || c.raisedTo == 0) {
            EXPECT_EQ(m.semaphore_id(), -1) << "taken as this user's lock";
        } else {
            ASSERT_EQ(m.semaphore_id(), id);
            ASSERT_EQ(::semctl(id, 0, SETVAL, c.raisedTo), 0);
        }
        const int before = ::semctl(id, 0, GETVAL);
        EXPECT_FALSE(m.lock());
        EXPECT_FALSE(m.lock());
        EXPECT_EQ(::semctl(id, 0, GETVAL), before) << "the value was changed";
        const std::string line =
            c.cannotBeHad.empty()
                ? "devio: the device lock " + name + " has the value " + std::to_string(c.toldValue) +
                      ", above 1, and is not trusted; exchanges with its devices are not kept apart from "
                      "other "
                      "processes'"
                : "devio: the device lock " + name + " cannot be had (" + c.cannotBeHad +
                      "); exchanges with its devices are not kept apart from other processes'";
        EXPECT_EQ(log.lines(), std::vector<std::string>{line});
    }
}

// Another account makes the set under the key between the first look (none there) and attaching:
// the set attached to is looked at again, so the lock is not had, told in one line, and the other
// account's semaphore is left as it was.
TEST_F(NamedMutexTest, ASetAnotherAccountMakesAfterTheFirstLookIsNotHad) {
    const auto nobody = platform::raised::ownerOfUser("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the account nobody";
    timing::set_scale(0.001);
    const std::string name = "late" + std::to_string(::getpid());
    // A folder whose key no set holds yet (made with one, which then goes).
    const int planted = plantHeldDeviceLock(name);
    ASSERT_GE(planted, 0);
    ASSERT_EQ(::semctl(planted, 0, IPC_RMID), 0);
    int theirs = -1;
    NamedMutex::afterFirstLookForTesting() = [&](int key) {
        const auto made = runAsAccount(*nobody, [key] {
            const int own = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
            sembuf give{0, 1, 0};
            return std::to_string(own >= 0 && ::semop(own, &give, 1) == 0 ? own : -1);
        });
        theirs = made ? std::stoi(*made) : -1;
    };
    CapturedLog log;
    NamedMutex m(name, false);
    NamedMutex::afterFirstLookForTesting() = nullptr;
    ASSERT_GE(theirs, 0) << "the other account could not make its set";
    const std::shared_ptr<void> removeAtTheEnd(nullptr, [theirs](void*) { ::semctl(theirs, 0, IPC_RMID); });
    EXPECT_EQ(m.semaphore_id(), -1) << "another account's set taken as this user's lock";
    EXPECT_FALSE(m.lock());
    EXPECT_EQ(::semctl(theirs, 0, GETVAL), 1) << "the other account's semaphore was changed";
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "devio: the device lock " + name + " cannot be had (its semaphore is user " +
                               std::to_string(nobody->uid) +
                               "'s); exchanges with its devices are not kept apart from other "
                               "processes'"});
}

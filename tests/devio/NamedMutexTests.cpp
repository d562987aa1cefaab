#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "DevioTestSupport.h"
#include "NamedMutex.h"
#include "platform/core/Paths.h"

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

TEST_F(NamedMutexTest, FolderAndSemaphoreArePrivateToTheUser) {
    NamedMutex m("devio_0xtest" + std::to_string(::getpid()), false);
    ASSERT_GE(m.semaphore_id(), 0);
    struct stat st;
    ASSERT_EQ(::stat(platform::hostPath(NamedMutex::key_path("devio_0xtest" + std::to_string(::getpid()))).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    semid_ds ds{};
    ASSERT_EQ(::semctl(m.semaphore_id(), 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    ::semctl(m.semaphore_id(), 0, IPC_RMID);
}

TEST_F(NamedMutexTest, TwoProcessesSerialiseOnOneName) {
    const std::string name = "serialise" + std::to_string(::getpid());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    NamedMutex parent(name, false);
    ASSERT_GE(parent.semaphore_id(), 0);
    parent.lock();
    pid_t child = ::fork();
    if (child == 0) {
        NamedMutex m(name, false);
        m.lock();  // blocks until the parent unlocks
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

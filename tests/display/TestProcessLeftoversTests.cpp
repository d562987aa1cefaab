// What a test process that aborts leaves behind: its X server ends with it, and a later run removes
// its root, and only the roots of runs that ended.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "display/XServerFixture.h"
#include "support/DeepFolders.h"
#include "support/TempRoot.h"
#include "support/TestMount.h"

namespace fs = std::filesystem;

namespace {

// The descriptor of this process's open file at `path`, or -1.
int openDescriptorOf(const std::string& path) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == path) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// One buffer of data and room for one descriptor, as a message over a local socket.
struct OneDescriptorMessage {
    iovec data;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    OneDescriptorMessage(char* bytes, std::size_t size) : data{bytes, size} {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    OneDescriptorMessage(const OneDescriptorMessage&) = delete;
    OneDescriptorMessage& operator=(const OneDescriptorMessage&) = delete;
};

// Sends one line and, with it, a descriptor over a local socket.
bool sendLineAndDescriptor(int socket, const std::string& line, int fd) {
    OneDescriptorMessage m(const_cast<char*>(line.data()), line.size());
    cmsghdr* header = CMSG_FIRSTHDR(&m.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(socket, &m.message, 0) == ssize_t(line.size());
}

// Receives what sendLineAndDescriptor sent: the line and the descriptor (-1 when none came).
std::pair<std::string, int> receiveLineAndDescriptor(int socket) {
    char buffer[4096];
    OneDescriptorMessage m(buffer, sizeof buffer);
    const ssize_t got = ::recvmsg(socket, &m.message, MSG_CMSG_CLOEXEC);
    int fd = -1;
    for (cmsghdr* h = CMSG_FIRSTHDR(&m.message); got > 0 && h; h = CMSG_NXTHDR(&m.message, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(h), sizeof fd);
    return {got > 0 ? std::string(buffer, std::size_t(got)) : std::string(), fd};
}

// A test process killed while its X server runs and its root is in use: the server goes with it, and
// the next run's first root removes the one it left. Every run of this user sweeps /tmp when it
// starts, so the killed process's record is kept locked through a descriptor it handed over (the
// same open file, so the same lock) until this test sweeps itself.
TEST(TestProcessLeftovers, AKilledTestProcessLeavesNoXServerAndTheNextRunRemovesItsRoot) {
    int report[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(report[0]);
        TempRoot root;
        XvfbServer server;
        const std::string line = std::to_string(server.pid()) + " " + root.path() + "\n";
        const int record = openDescriptorOf(root.path() + TempRoot::kRecordSuffix);
        if (record < 0 || !sendLineAndDescriptor(report[1], line, record)) ::_exit(1);
        ::pause();  // until killed: nothing of its own clean-up runs
        ::_exit(0);
    }
    ::close(report[1]);
    auto [line, record] = receiveLineAndDescriptor(report[0]);
    ::close(report[0]);
    pid_t server = -1;
    std::string root;
    std::istringstream(line) >> server >> root;
    ASSERT_GT(server, 0) << "the test process did not start its X server: " << line;
    ASSERT_EQ(root.rfind("/tmp/velmora-test-", 0), 0u) << line;
    ASSERT_GE(record, 0) << "the test process did not hand over its record";
    // Open while the server surely runs (its test process waits), so its end shows whatever reaps it.
    const int serverEnd = int(::syscall(SYS_pidfd_open, server, 0));
    ASSERT_GE(serverEnd, 0);
    ::kill(test, SIGKILL);
    ASSERT_EQ(::waitpid(test, nullptr, 0), test);

    pollfd ended{serverEnd, POLLIN, 0};
    const bool gone = ::poll(&ended, 1, int(std::chrono::milliseconds(kAnswerBound).count())) == 1;
    EXPECT_TRUE(gone) << "the X server (process " << server << ") outlives its test process";
    if (!gone) ::kill(server, SIGKILL);
    ::close(serverEnd);

    ASSERT_TRUE(fs::exists(root));
    ::close(record);  // the killed run's lock goes with its last descriptor
    TempRoot::removeRootsOfEndedRuns("/tmp");
    EXPECT_FALSE(fs::exists(root)) << "the killed run's root stays: " << root;
    EXPECT_FALSE(fs::exists(root + TempRoot::kRecordSuffix)) << "the killed run's record stays";
}

// Only the roots a later run can tell are ended runs' own go: a folder of this user beside a record
// that is a file of this user no process holds and that names that very folder, with nothing mounted
// at it or inside it. The rest stays untouched, whatever its name, also when the folder holding them
// is given through a link.
TEST(TestProcessLeftovers, ALaterRunRemovesOnlyTheRootsOfRunsThatEnded) {
    TempRoot scratch;
    const std::string parent = scratch.path() + "/tmp", outside = scratch.path() + "/outside";
    const std::string linkedParent = scratch.path() + "/linked";
    fs::create_directories(parent);
    fs::create_directory_symlink(parent, linkedParent);
    fs::create_directories(outside + "/velmora-test-ended");
    fs::create_directories(outside + "/source");
    std::ofstream(outside + "/source/kept") << "kept";
    const auto recordOf = [](const std::string& folder) { return folder + TempRoot::kRecordSuffix; };
    const auto record = [&](const std::string& folder) {
        std::ofstream(recordOf(folder)) << TempRoot::recordText(folder);
    };
    record(outside + "/velmora-test-ended");
    std::vector<int> held;
    std::vector<TestMount> mounts;
    mounts.reserve(4);
    constexpr uid_t kOther = 4321;
    struct Case {
        const char* name;
        bool rootOnly;                                        // made with rights only root has
        std::function<void(const std::string& folder)> make;  // the folder is there
        bool removed;                                         // both the folder and its record go
    };
    const Case cases[] = {
        {"velmora-test-ended", false, record, true},
        {"velmora-test-gone", false,
         [&](const std::string& folder) {
             fs::remove(folder);
             record(folder);
         },
         true},
        {"velmora-test-in-use", false,
         [&](const std::string& folder) {
             record(folder);
             held.push_back(::open(recordOf(folder).c_str(), O_RDONLY | O_CLOEXEC));
             ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
         },
         false},
        {"velmora-test-without-record", false, [](const std::string&) {}, false},
        {"velmora-test-record-a-link", false,
         [&](const std::string& folder) {
             fs::create_symlink(recordOf(outside + "/velmora-test-ended"), recordOf(folder));
         },
         false},
        {"velmora-test-another-users", true,
         [&](const std::string& folder) {
             record(folder);
             ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);
         },
         false},
        {"velmora-test-another-users-record", true,
         [&](const std::string& folder) {
             record(folder);
             ASSERT_EQ(::chown(recordOf(folder).c_str(), kOther, kOther), 0);
         },
         false},
        {"velmora-test-a-mount-inside", true,
         [&](const std::string& folder) {
             record(folder);
             std::ofstream(folder + "/own") << "own";
             fs::create_directory(folder + "/mounted");
             mounts.push_back(TestMount::tmpfs(folder + "/mounted", "size=64k"));
             ASSERT_TRUE(mounts.back().mounted());
             std::ofstream(folder + "/mounted/kept") << "kept";
         },
         false},
        // Another folder mounted at the root after its run ended, or before the record was read.
        {"velmora-test-a-bind-mount-at-it", true,
         [&](const std::string& folder) {
             record(folder);
             mounts.push_back(TestMount::bind(outside + "/source", folder));
             ASSERT_TRUE(mounts.back().mounted());
         },
         false},
        {"velmora-test-a-bind-mount-at-it-recorded", true,
         [&](const std::string& folder) {
             mounts.push_back(TestMount::bind(outside + "/source", folder));
             ASSERT_TRUE(mounts.back().mounted());
             record(folder);
         },
         false},
        // A folder made under the root's name after the run ended is not the run's.
        {"velmora-test-made-anew", false,
         [&](const std::string& folder) {
             record(folder);
             std::ofstream(folder + "/own") << "own";
             fs::create_directory(folder + ".anew");
             std::ofstream(folder + ".anew/own") << "own";
             fs::remove_all(folder);
             fs::rename(folder + ".anew", folder);
         },
         false},
        // An older run's record names no root.
        {"velmora-test-older-record", false,
         [&](const std::string& folder) {
             std::ofstream(folder + "/own") << "own";
             std::ofstream(recordOf(folder)) << "1\n";
         },
         false},
        {"velmora-test-a-link",  // to an ended run's root elsewhere
         false,
         [&](const std::string& folder) {
             fs::remove(folder);
             fs::create_directory_symlink(outside + "/velmora-test-ended", folder);
             record(folder);
         },
         false},
        {"another-name", false, record, false},
    };
    const auto there = [](const std::string& path) { return fs::exists(fs::symlink_status(path)); };
    std::vector<bool> recorded;
    for (const auto& c : cases) {
        if (c.rootOnly && !TestMount::possible()) continue;
        const std::string folder = parent + "/" + c.name;
        fs::create_directory(folder);
        c.make(folder);
        recorded.push_back(there(recordOf(folder)));
    }

    // Twice: what a first sweep cannot remove is not emptied by the next.
    for (int sweep = 0; sweep < 2; ++sweep) TempRoot::removeRootsOfEndedRuns(linkedParent);
    std::size_t i = 0;
    for (const auto& c : cases) {
        if (c.rootOnly && !TestMount::possible()) continue;
        const std::string folder = parent + "/" + c.name;
        EXPECT_EQ(there(folder), !c.removed) << c.name;
        EXPECT_EQ(there(recordOf(folder)), recorded[i++] && !c.removed) << c.name << "'s record";
    }
    for (const char* name :
         {"velmora-test-a-mount-inside", "velmora-test-made-anew", "velmora-test-older-record"}) {
        if (fs::exists(parent + "/" + name)) {
            EXPECT_TRUE(fs::exists(parent + "/" + name + "/own")) << name << ": the root was emptied";
        }
    }
    EXPECT_TRUE(fs::exists(outside + "/velmora-test-ended")) << "the link's target goes";
    EXPECT_TRUE(fs::exists(recordOf(outside + "/velmora-test-ended"))) << "the linked record goes";
    EXPECT_TRUE(fs::exists(outside + "/source/kept")) << "the files of the folder mounted at a root go";
    if (!mounts.empty()) {
        EXPECT_TRUE(fs::exists(parent + "/velmora-test-a-mount-inside/mounted/kept"))
            << "the mount's files go";
    }
    for (const int fd : held) ::close(fd);
}

// The removal itself stays on the root's file system: a folder mounted at the root leaves everything
// as it was, and what is mounted below (another file system, or a folder of the same one bound there)
// is not entered, while the rest goes whatever its depth.
TEST(TestProcessLeftovers, TheRemovalNeverLeavesTheRootsFileSystem) {
    if (!TestMount::possible()) GTEST_SKIP() << "mounting needs root";
    TempRoot scratch;
    const std::string source = scratch.path() + "/source";
    fs::create_directories(source);
    std::ofstream(source + "/kept") << "kept";
    enum Mount { AtIt, TmpfsBelow, BoundBelow, None };
    for (const Mount m : {AtIt, TmpfsBelow, BoundBelow, None}) {
        SCOPED_TRACE(int(m));
        const std::string folder = scratch.path() + "/folder";
        fs::create_directories(folder + "/below");
        std::ofstream(folder + "/below/own") << "own";
        {
            const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_TRUE(makeFolderChain(dir, "deep", 100));
            ::close(dir);
        }
        std::optional<TestMount> mount;
        if (m == AtIt) mount.emplace(TestMount::bind(source, folder));
        if (m != AtIt && m != None) fs::create_directory(folder + "/mounted");
        if (m == TmpfsBelow) mount.emplace(TestMount::tmpfs(folder + "/mounted", "size=64k"));
        if (m == BoundBelow) mount.emplace(TestMount::bind(source, folder + "/mounted"));
        if (m == TmpfsBelow) std::ofstream(folder + "/mounted/kept") << "kept";
        ASSERT_TRUE(!mount || mount->mounted());

        EXPECT_EQ(TempRoot::removeFolderOnItsFileSystem(folder), m == None);
        EXPECT_TRUE(fs::exists(source + "/kept")) << "the bound folder's files go";
        if (m == TmpfsBelow || m == BoundBelow) {
            EXPECT_TRUE(fs::exists(folder + "/mounted/kept")) << "the mount's files go";
            EXPECT_FALSE(fs::exists(folder + "/below")) << "what could go stays";
            EXPECT_FALSE(fs::exists(folder + "/deep")) << "what could go stays";
        }
        mount.reset();
        fs::remove_all(folder);
    }
}

}  // namespace

// What a test process that aborts leaves behind: its X server ends with it, and a later run removes
// its root, and only the roots of runs that ended.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "display/XServerFixture.h"
#include "support/TempRoot.h"
#include "support/TestMount.h"

namespace fs = std::filesystem;

namespace {

// A test process killed while its X server runs and its root is in use: the server goes with it, and
// the next run's first root removes the one it left.
TEST(TestProcessLeftovers, AKilledTestProcessLeavesNoXServerAndTheNextRunRemovesItsRoot) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(report[0]);
        TempRoot root;
        XvfbServer server;
        const std::string line = std::to_string(server.pid()) + " " + root.path() + "\n";
        if (::write(report[1], line.data(), line.size()) != ssize_t(line.size())) ::_exit(1);
        ::pause();  // until killed: nothing of its own clean-up runs
        ::_exit(0);
    }
    ::close(report[1]);
    std::string line;
    char c;
    while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(report[0]);
    pid_t server = -1;
    std::string root;
    std::istringstream(line) >> server >> root;
    ASSERT_GT(server, 0) << "the test process did not start its X server: " << line;
    ASSERT_EQ(root.rfind("/tmp/velmora-test-", 0), 0u) << line;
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
    TempRoot::removeRootsOfEndedRuns("/tmp");
    EXPECT_FALSE(fs::exists(root)) << "the killed run's root stays: " << root;
    EXPECT_FALSE(fs::exists(root + TempRoot::kRecordSuffix)) << "the killed run's record stays";
}

// Only the roots a later run can tell are ended runs' own go: a folder of this user beside a record
// that is a file of this user no process holds. The rest stays, whatever its name.
TEST(TestProcessLeftovers, ALaterRunRemovesOnlyTheRootsOfRunsThatEnded) {
    TempRoot scratch;
    const std::string parent = scratch.path() + "/tmp", outside = scratch.path() + "/outside";
    fs::create_directories(parent);
    fs::create_directories(outside + "/velmora-test-ended");
    const auto recordOf = [](const std::string& folder) { return folder + TempRoot::kRecordSuffix; };
    const auto record = [&](const std::string& folder) { std::ofstream(recordOf(folder)) << "1\n"; };
    record(outside + "/velmora-test-ended");
    std::vector<int> held;
    std::optional<TestMount> mount;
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
             fs::create_directory(folder + "/mounted");
             mount.emplace(TestMount::tmpfs(folder + "/mounted", "size=64k"));
             ASSERT_TRUE(mount->mounted());
             std::ofstream(folder + "/mounted/kept") << "kept";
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

    TempRoot::removeRootsOfEndedRuns(parent);
    std::size_t i = 0;
    for (const auto& c : cases) {
        if (c.rootOnly && !TestMount::possible()) continue;
        const std::string folder = parent + "/" + c.name;
        EXPECT_EQ(there(folder), !c.removed) << c.name;
        EXPECT_EQ(there(recordOf(folder)), recorded[i++] && !c.removed) << c.name << "'s record";
    }
    EXPECT_TRUE(fs::exists(outside + "/velmora-test-ended")) << "the link's target goes";
    EXPECT_TRUE(fs::exists(recordOf(outside + "/velmora-test-ended"))) << "the linked record goes";
    if (mount) {
        EXPECT_TRUE(fs::exists(parent + "/velmora-test-a-mount-inside/mounted/kept"))
            << "the mount's files go";
    }
    for (const int fd : held) ::close(fd);
}

}  // namespace

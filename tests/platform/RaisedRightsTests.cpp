#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/core/RaisedRights.h"
#include "support/DeepFolders.h"
#include "support/FileText.h"
#include "support/HostileFiles.h"
#include "support/SparseFiles.h"
#include "support/TempRoot.h"
#include "support/TestMount.h"

using platform::RaisedRights;
using platform::RecordingRaisedRights;
using platform::SystemRaisedRights;

TEST(RaisedRights, CommandLineGoesThroughPkexecOnlyForAnOrdinaryCallerThatHasIt) {
    struct Case {
        bool root;
        std::string pkexec;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {false, "/usr/bin/pkexec", {"/usr/bin/pkexec", "/opt/p", "ja_JP", "anna"}},
        {true, "/usr/bin/pkexec", {"/opt/p", "ja_JP", "anna"}},
        {false, "", {"/opt/p", "ja_JP", "anna"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemRaisedRights::commandLine("/opt/p", {"ja_JP", "anna"}, c.root, c.pkexec), c.expected)
            << "root " << c.root << " pkexec '" << c.pkexec << "'";
}

TEST(RaisedRights, RecordingStandInRecordsAndAnswersTheOutcome) {
    RecordingRaisedRights rights;
    // Every argument arrives as one word, whatever characters it holds.
    const std::string tricky = "en; touch /tmp/never $(id)";
    auto ok =
        rights.runAndWait("/bin/sh", {"-c", "test \"$1\" = 'en; touch /tmp/never $(id)'", "sh", tricky});
    EXPECT_FALSE(ok.failed()) << ok.errorMessage;
    EXPECT_EQ(ok.exitStatus, 0);

    auto exited = rights.runAndWait("/bin/sh", {"-c", "exit 3"});
    EXPECT_TRUE(exited.failed());
    EXPECT_EQ(exited.errorNumber, 3);
    EXPECT_EQ(exited.exitStatus, 3);

    auto missing = rights.runAndWait("/nonexistent/program", {});
    EXPECT_TRUE(missing.failed());
    EXPECT_FALSE(missing.errorMessage.empty());

    rights.setAnswer(RecordingRaisedRights::Answer::Refuse);
    auto refused = rights.runAndWait("/bin/true", {"x"});
    EXPECT_TRUE(refused.failed());
    EXPECT_EQ(refused.exitStatus, -1);

    const auto requests = rights.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].arguments.back(), tricky);
    EXPECT_EQ(requests[3].program, "/bin/true");
    EXPECT_EQ(requests[3].arguments, std::vector<std::string>{"x"});
}

TEST(RaisedRights, SharedFacilityCanBeReplacedAndRestored) {
    auto recording = std::make_shared<RecordingRaisedRights>(RecordingRaisedRights::Answer::Refuse);
    RaisedRights::setSharedForTesting(recording);
    EXPECT_TRUE(RaisedRights::shared().runAndWait("/bin/true", {}).failed());
    EXPECT_EQ(recording->requests().size(), 1u);
    RaisedRights::setSharedForTesting(nullptr);
    EXPECT_NE(dynamic_cast<SystemRaisedRights*>(&RaisedRights::shared()), nullptr);
}

// Code with raised rights reads files in folders others may change: only a plain file of a bounded
// size, never through a link, never waiting on a pipe; refusals are quiet (the caller decides what
// to tell).
TEST(RaisedRights, ReadsOnlyARegularFileOfBoundedSizeAndFollowsNoLink) {
    constexpr std::size_t kLimit = 1024;
    TempRoot root;
    const auto folder = platform::raised::openDirectory(root.path());
    ASSERT_TRUE(folder.valid());
    CapturedLog log;
    for (const auto& k : kHostileFileKinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(placeHostileFile(root.path() + "/file", k.kind, kLimit + 1));
        EXPECT_FALSE(platform::raised::readRegularFileAt(folder.get(), "file", kLimit));
    }
    std::filesystem::remove_all(root.path() + "/file");
    std::ofstream(root.path() + "/file") << std::string(kLimit, 'x');
    ASSERT_EQ(::symlink((root.path() + "/file").c_str(), (root.path() + "/link").c_str()), 0);
    EXPECT_FALSE(platform::raised::readRegularFileAt(folder.get(), "link", kLimit));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(platform::raised::readRegularFileAt(folder.get(), "file", kLimit),
              std::vector<std::uint8_t>(kLimit, 'x'));
}

namespace {

namespace fs = std::filesystem;

void placeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

}  // namespace

// A removal with raised rights in a folder others can change: links in the tree go as links, what
// they lead to stays.
TEST(RaisedRights, TreeRemovalRemovesLinksWithoutFollowingThem) {
    TempRoot root;
    placeText(root.path() + "/outside/keep", "kept");
    placeText(root.path() + "/tree/deep/file", "gone");
    ASSERT_EQ(::symlink((root.path() + "/outside").c_str(), (root.path() + "/tree/folder-link").c_str()), 0);
    ASSERT_EQ(
        ::symlink((root.path() + "/outside/keep").c_str(), (root.path() + "/tree/deep/file-link").c_str()),
        0);
    const auto folder = platform::raised::openDirectory(root.path());
    ASSERT_TRUE(folder.valid());
    EXPECT_TRUE(platform::raised::removeTreeAt(folder.get(), "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() + "/tree")));
    std::string kept;
    std::getline(std::ifstream(root.path() + "/outside/keep"), kept);
    EXPECT_EQ(kept, "kept");
}

// Something mounted on the removed folder or below it (a drive's staging folder mounted over by
// someone who prepared the drive) is another file system: it keeps everything, and what is beside
// the mount point still goes.
TEST(RaisedRights, TreeRemovalLeavesWhatIsMountedInTheTree) {
    if (!TestMount::possible()) GTEST_SKIP() << "mounting a file system needs root";
    struct Case {
        const char* name;
        const char* mountedAt;  // below the tree; empty for the tree itself
        bool bind;
    } cases[] = {
        {"a file system mounted on the removed folder", "", false},
        {"a file system mounted below it", "deep/mount", false},
        {"a folder of the same file system bound below it", "deep/mount", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const std::string tree = root.path() + "/tree", at = tree + "/" + c.mountedAt;
        placeText(root.path() + "/bound/file", "bound");
        fs::create_directories(at);
        TestMount mount =
            c.bind ? TestMount::bind(root.path() + "/bound", at) : TestMount::tmpfs(at, "size=1m");
        ASSERT_TRUE(mount.mounted()) << std::strerror(errno);
        placeText(at + "/inner/file", "mounted");
        placeText(tree + "/beside/file", "beside");  // on the mounted file system when it is the tree
        const auto folder = platform::raised::openDirectory(root.path());
        ASSERT_TRUE(folder.valid());
        EXPECT_FALSE(platform::raised::removeTreeAt(folder.get(), "tree"));
        EXPECT_TRUE(fs::exists(at + "/inner/file"));
        EXPECT_EQ(fs::exists(tree + "/beside"), *c.mountedAt == '\0');
        if (c.bind) {
            EXPECT_TRUE(fs::exists(root.path() + "/bound/file"));
        }
    }
}

// A file of gigabytes that holds a few blocks of data is copied as those blocks: its holes stay
// holes and the copy has its length.
TEST(RaisedRights, FileDataCopyKeepsHolesAsHoles) {
    constexpr off_t kGiB = off_t{1} << 30;
    const std::string block(4096, 'x'), tail(10000, 'y');
    struct Case {
        const char* name;
        off_t length;
        DataPieces pieces;
    } cases[] = {
        {"data, an 8 GiB hole, data", 8 * kGiB + 10000, {{0, block}, {8 * kGiB, tail}}},
        {"a hole first and last", 8 * kGiB, {{4 * kGiB, block}}},
        {"only a hole", 8 * kGiB, {}},
        {"no hole", 10000, {{0, tail}}},
        {"empty", 0, {}},
    };
    TempRoot root;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from = root.path() + "/from", to = root.path() + "/to";
        fs::remove(to);
        ASSERT_TRUE(makeSparseFile(from, c.length, c.pieces));
        {
            platform::raised::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
            platform::raised::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            ASSERT_TRUE(platform::raised::copyFileData(in.get(), out.get())) << std::strerror(errno);
        }
        EXPECT_EQ(sparseLayoutOf(to), sparseLayoutOf(from));
        EXPECT_LT(allocatedBytesOf(to), 1u << 20);
    }
    // Asked to stop after its first block, the copy ends there.
    ASSERT_TRUE(makeSparseFile(root.path() + "/big", 3 << 20, {{0, std::string(3 << 20, 'z')}}));
    platform::raised::UniqueFd in(::open((root.path() + "/big").c_str(), O_RDONLY | O_CLOEXEC));
    platform::raised::UniqueFd out(
        ::open((root.path() + "/big-copy").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    int blocks = 0;
    EXPECT_FALSE(
        platform::raised::copyFileData(in.get(), out.get(), [&](std::uint64_t) { return ++blocks < 1; }));
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(blocks, 1);
}

namespace {

// Runs `work` on a thread of its own on which every ftruncate fails with EPERM, as a FAT driver that
// lengthens a file only by writing answers.
void whereFilesAreNotLengthened(const std::function<void()>& work) {
    std::thread([&work] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0) << std::strerror(errno);
        ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0) << std::strerror(errno);
        work();
    }).join();
}

}  // namespace

// Where the driver refuses to lengthen a file, the copy writes its holes out as zeros: the copy
// holds the same bytes and has the same length, a hole at its end included.
TEST(RaisedRights, FileDataCopyWritesHolesWhereTheDriverRefusesToLengthenAFile) {
    TempRoot root;
    const std::string from = root.path() + "/from", to = root.path() + "/to";
    ASSERT_TRUE(makeSparseFile(from, 3 << 20, {{0, std::string(4096, 'x')}, {(1 << 20) + 5, "tail"}}));
    whereFilesAreNotLengthened([&] {
        platform::raised::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        platform::raised::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_EQ(::ftruncate(out.get(), 1), -1);  // the refusal is in place
        EXPECT_TRUE(platform::raised::copyFileData(in.get(), out.get())) << std::strerror(errno);
    });
    EXPECT_EQ(std::filesystem::file_size(to), 3u << 20);
    EXPECT_TRUE(readFileText(to) == readFileText(from)) << "the copy's bytes differ";
}

namespace {

// Runs `work` on a thread with a stack of `bytes`: a walk that took stack for each level would
// overflow it long before the deepest trees below end.
void onSmallStack(std::size_t bytes, std::function<void()> work) {
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_attr_init(&attributes), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    ASSERT_EQ(::pthread_create(
                  &thread, &attributes,
                  [](void* w) -> void* {
                      (*static_cast<std::function<void()>*>(w))();
                      return nullptr;
                  },
                  &work),
              0);
    ::pthread_join(thread, nullptr);
    ::pthread_attr_destroy(&attributes);
}

}  // namespace

// A chain of folders as deep as walks go is removed and handed over; a deeper one (19,000 levels, as
// a neighbour makes in a moment) fails the walks and stays, on a small stack, with one folder held.
TEST(RaisedRights, TreeWalksTakeNoStackPerLevelAndEndAtTheirDepth) {
    using platform::raised::kTreeDepthLimit;
    struct Case {
        const char* name;
        std::size_t depth;
        bool walked;
    } cases[] = {
        {"as deep as walks go", kTreeDepthLimit, true},
        {"one level deeper", kTreeDepthLimit + 1, false},
        {"19,000 levels", 19000, false},
    };
    TempRoot root;
    // A memory file system where one can be mounted: removing thousands of folders one by one is slow
    // on a disk that discards what it frees.
    const std::string place = root.path() + "/place";
    fs::create_directories(place);
    std::optional<TestMount> memory;
    if (TestMount::possible()) memory.emplace(TestMount::tmpfs(place, "size=64m"));
    const auto folder = platform::raised::openDirectory(place);
    ASSERT_TRUE(folder.valid());
    CapturedLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(makeFolderChain(folder.get(), "chain", c.depth));
        bool owned = false, removed = false;
        onSmallStack(256u << 10, [&] {
            platform::raised::dataBytesAt(folder.get(), "chain", false);
            owned = platform::raised::ownTreeAt(folder.get(), "chain", {::getuid(), ::getgid()});
            removed = platform::raised::removeTreeAt(folder.get(), "chain");
        });
        EXPECT_EQ(owned, c.walked);
        EXPECT_EQ(removed, c.walked);
        EXPECT_EQ(fs::exists(place + "/chain"), !c.walked);
        if (!c.walked) {
            EXPECT_TRUE(removeFolderChain(folder.get(), "chain"));
        }
    }
}

// A folder moved out of the tree while the walk is below it: the walk never goes up into the folder
// that now holds it, and fails.
TEST(RaisedRights, ATreeWalkGoesBackOnlyToTheFolderItCameFrom) {
    TempRoot root;
    placeText(root.path() + "/tree/a/b/file", "gone");
    fs::create_directories(root.path() + "/outside");
    const auto folder = platform::raised::openDirectory(root.path());
    ASSERT_TRUE(folder.valid());
    using platform::raised::TreeEntry;
    using platform::raised::TreeStep;
    platform::raised::TreeVisitor removal;
    removal.reached = [](const TreeEntry& e) {
        if (!S_ISDIR(e.st.st_mode)) ::unlinkat(e.dirFd, e.name.c_str(), 0);
        return TreeStep::Go;
    };
    removal.entered = [&](const TreeEntry& e) {
        if (e.depth == 2) fs::rename(root.path() + "/tree/a", root.path() + "/outside/a");
        return TreeStep::Go;
    };
    removal.left = [](const TreeEntry& e) {
        ::unlinkat(e.dirFd, e.name.c_str(), AT_REMOVEDIR);
        return TreeStep::Go;
    };
    CapturedLog log;
    std::string failure;
    EXPECT_FALSE(platform::raised::walkTreeAt(folder.get(), "tree", removal, -1, {}, &failure));
    EXPECT_NE(failure.find("was moved"), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(root.path() + "/outside/a/b"));
    EXPECT_TRUE(fs::exists(root.path() + "/outside/a"));
    EXPECT_TRUE(fs::exists(root.path() + "/tree"));
}

namespace {

// An access list on a folder that lets the account `uid` write to it: its mask becomes the group bits.
bool grantWriteByList(const std::string& folder, unsigned uid) {
    struct Entry {
        std::uint16_t tag, perm;
        std::uint32_t id;
    };
    constexpr std::uint32_t kVersion = 2, kNoId = ~0u;
    const Entry entries[] = {
        {0x01, 7, kNoId}, {0x02, 7, uid}, {0x04, 5, kNoId}, {0x10, 7, kNoId}, {0x20, 5, kNoId}};
    std::string list(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
    for (const Entry& e : entries) {
        list.append(reinterpret_cast<const char*>(&e.tag), 2)
            .append(reinterpret_cast<const char*>(&e.perm), 2);
        list.append(reinterpret_cast<const char*>(&e.id), 4);
    }
    return ::setxattr(folder.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
}

}  // namespace

// A umask of 002 leaves folders its group may write. Below them a private folder is opened only when
// that group holds the user alone; any doubt (a group or account list that cannot be read, an account
// list without the user, an access list) refuses. The account list is read once per opening.
TEST(RaisedRights, APrivateFolderBelowFoldersItsGroupMayWriteIsOpenedOnlyForTheUsersPrivateGroup) {
    using platform::raised::AccountFacts;
    using platform::raised::Owner;
    TempRoot root;
    const std::string above = root.path() + "/above", next = above + "/next", last = next + "/last";
    struct stat st {};
    const unsigned me = ::geteuid(), other = me + 1;
    using Names = std::vector<std::string>;
    using Owners = std::vector<Owner>;
    using Members = std::optional<Names>;
    using Accounts = std::optional<Owners>;
    enum class Extra { None, OthersBit, AccessList };
    const struct Case {
        const char* name;
        int primaryOffset;  // the user's primary group: the folders' group plus this
        Members members;
        Accounts accounts;  // with the folders' group for the user's own entry
        Extra extra;
        bool opened;
    } cases[] = {
        {"the user's private group", 0, Names{}, Owners{{me, 0}, {other, 1}}, Extra::None, true},
        {"the user listed in its own group", 0, Names{"me"}, Owners{{me, 0}}, Extra::None, true},
        {"another member", 0, Names{"me", "them"}, Owners{{me, 0}}, Extra::None, false},
        {"another account's primary group", 0, Names{}, Owners{{me, 0}, {other, 0}}, Extra::None, false},
        {"not the user's primary group", 1, Names{}, Owners{{me, 0}}, Extra::None, false},
        {"members that cannot be read", 0, std::nullopt, Owners{{me, 0}}, Extra::None, false},
        {"accounts that cannot be read", 0, Names{}, std::nullopt, Extra::None, false},
        {"an account list without the user", 0, Names{}, Owners{{other, 1}}, Extra::None, false},
        {"others' write bit", 0, Names{}, Owners{{me, 0}}, Extra::OthersBit, false},
        {"an access list", 0, Names{}, Owners{{me, 0}}, Extra::AccessList, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(above);
        fs::create_directories(next);
        for (const std::string& folder : {above, next}) ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
        if (c.extra == Extra::OthersBit) {
            ASSERT_EQ(::chmod(next.c_str(), 0777), 0);
        }
        if (c.extra == Extra::AccessList && !grantWriteByList(next, other)) {
            std::cout << "skipped the access list: the file system keeps none (" << std::strerror(errno)
                      << ")\n";
            continue;
        }
        ASSERT_EQ(::stat(above.c_str(), &st), 0);
        const unsigned group = st.st_gid;
        int accountListsRead = 0;
        AccountFacts facts;
        facts.user = [&](unsigned uid) -> std::optional<std::pair<std::string, unsigned>> {
            if (uid != me) return std::nullopt;
            return std::make_pair(std::string("me"), group + static_cast<unsigned>(c.primaryOffset));
        };
        facts.groupMembers = [&](unsigned gid) { return gid == group ? c.members : std::nullopt; };
        facts.accounts = [&]() -> Accounts {
            ++accountListsRead;
            if (!c.accounts) return std::nullopt;
            Owners list;
            for (const Owner& a : *c.accounts) list.push_back({a.uid, group + a.gid});
            return list;
        };
        platform::raised::setAccountFactsForTesting(facts);
        std::string why;
        const bool opened = platform::raised::openPrivateFolder(last, 0700, &why, true).valid();
        platform::raised::setAccountFactsForTesting(std::nullopt);
        EXPECT_EQ(opened, c.opened) << why;
        if (c.opened) {
            EXPECT_EQ(accountListsRead, 1);
        } else {
            EXPECT_EQ(why, (c.extra == Extra::None ? above : next) + " may be written by others");
        }
        // Without the flag the walk asks nothing of the groups, as before.
        EXPECT_TRUE(platform::raised::openPrivateFolder(last, 0700).valid());
    }
}

// The copy to the drive where the drive's top folder is not the user's alone: links planted in the
// place of the previous copy, of the drive's folder or of the new copy's folder while it fills, and a
// copy asked to stop half-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/RaisedRights.h"
#include "portable-installer/DriveCopy.h"
#include "portable-installer/PortablePages.h"
#include "support/DeepFolders.h"
#include "support/FileText.h"
#include "support/FolderTree.h"
#include "support/Gate.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/TestMount.h"

namespace fs = std::filesystem;

namespace drive_copy_tests {

class SilentDelegate : public CopyBundleDelegate {
  public:
    void setCopyProgress(double) override {}
    void didFinishedCopyWithError(const std::string&) override {}
};

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The names in a drive's folder that begin with `prefix`.
std::vector<std::string> namesOn(const fs::path& drive, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(drive))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().filename());
    return found;
}

// How many files below a folder hold this text.
std::size_t filesHolding(const fs::path& folder, const std::string& text) {
    std::size_t found = 0;
    for (const auto& [path, held] : folderTree(folder)) found += held == text;
    return found;
}

class DriveCopy : public ::testing::Test {
  public:
    void SetUp() override {
        // A user's home with what must never leave it, and what a drive's owner would like to plant there.
        writeText(home_ / ".ssh/id_ed25519", "private key");
        writeText(home_ / ".bash_history", "history");
        writeText(home_ / "Software/settings.json", "{\"home\": 1}");
        writeText(home_ / "Documents/notes.txt", "notes");
        homeBefore_ = folderTree(home_);
        // The unpacked packages.
        writeText(source_ / "Lite.exe", "new program");
        writeText(source_ / "Lite.app/Contents/Info.plist", "<plist/>");
        writeText(source_ / "Windows/readme.txt", "readme");
        fs::create_directories(drive_);
    }
    void TearDown() override {
        CopyBundle::setEntryHookForTesting({});
        CopyBundle::setStopHookForTesting({});
    }
    std::string copy(PortableInstallMode mode, const std::string& drive) {
        CopyBundle bundle(std::make_shared<SilentDelegate>(), {mode, true, nullptr});
        return bundle.copyNow(source_.string(), drive + "/VornPresentation");
    }
    // A previous copy on the drive, with a hidden entry of its own and its settings document.
    void previousCopy() {
        writeText(drive_ / "VornPresentation/Old.exe", "old program");
        writeText(drive_ / "VornPresentation/.ssh/authorized_keys", "the drive owner's key");
        writeText(drive_ / "VornPresentation/Software/settings.json", "{\"drive\": 1}");
    }

    TempRoot root_;
    const fs::path home_ = root_.path() + "/Users/me";
    const fs::path source_ = root_.path() + "/work/Packages";
    const fs::path drive_ = root_.path() + "/Volumes/KEY";
    std::map<std::string, std::string> homeBefore_;
};

// A link in the place of the previous copy (or of the copy a cut swap left aside) is no previous
// copy: nothing is carried off what it points to, nothing is written through it, and the new copy
// takes its place. A link in the place of the drive's folder is not written through at all.
TEST_F(DriveCopy, ALinkInThePlaceOfThePreviousCopyOrOfTheDrivesFolderLeadsNowhere) {
    struct Case {
        const char* name;
        PortableInstallMode mode;
        std::function<void(DriveCopy&)> plant;
        bool installed;
    };
    const std::vector<Case> cases = {
        {"previous copy a link, plain installation", PortableInstallMode::Plain,
         [](DriveCopy& t) { fs::create_directory_symlink(t.home_, t.drive_ / "VornPresentation"); }, true},
        {"previous copy a link, update", PortableInstallMode::Update,
         [](DriveCopy& t) { fs::create_directory_symlink(t.home_, t.drive_ / "VornPresentation"); }, true},
        {"copy left aside a link", PortableInstallMode::Update,
         [](DriveCopy& t) { fs::create_directory_symlink(t.home_, t.drive_ / ".VornPresentation.previous"); },
         true},
        {"drive's folder a link", PortableInstallMode::Update,
         [](DriveCopy& t) {
             fs::remove_all(t.drive_);
             fs::create_directory_symlink(t.home_, t.drive_);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_);
        fs::create_directories(drive_);
        c.plant(*this);
        const std::string failure = copy(c.mode, drive_.string());
        EXPECT_EQ(failure.empty(), c.installed) << failure;
        EXPECT_EQ(folderTree(home_), homeBefore_) << "the home changed";
        if (!c.installed) continue;
        const fs::path copied = drive_ / "VornPresentation";
        EXPECT_FALSE(fs::is_symlink(copied));
        EXPECT_EQ(readFileText((copied / "Lite.exe").string()), "new program");
        for (const char* carried : {".ssh", ".bash_history", "Documents"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(copied / carried))) << carried;
        const std::string settings = readFileText((copied / "Software/settings.json").string());
        if (c.mode == PortableInstallMode::Update)
            EXPECT_EQ(settings, "") << "an update writes no settings and kept none of the home's";
        else
            EXPECT_NE(settings.find("useroptions"), std::string::npos) << settings;
        // A link no run made stays where it was, a link, and is not followed.
        EXPECT_EQ(fs::is_symlink(drive_ / ".VornPresentation.previous"),
                  std::string(c.name) == "copy left aside a link");
        EXPECT_FALSE(fs::exists(fs::symlink_status(drive_ / ".VornPresentation.incoming")));
    }
}

// Another user who can write the drive's top folder swaps the new copy's folder for a link to the
// installing user's home while it fills, after each entry in turn (the programs, the carried-over
// hidden entries, the settings document): nothing lands outside the drive, and the swap is no success.
TEST_F(DriveCopy, TheNewCopysFolderSwappedForALinkWhileItFillsLeadsNowhere) {
    // How many entries a copy tells of: the swap is tried after each of them.
    previousCopy();
    int entries = 0;
    CopyBundle::setEntryHookForTesting([&](const std::string&) { ++entries; });
    ASSERT_EQ(copy(PortableInstallMode::Update, drive_.string()), "");
    ASSERT_GT(entries, 4);

    constexpr int kAttempts = 50;
    int swaps = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fs::remove_all(drive_);
        previousCopy();
        const int swapAfter = attempt % entries + 1;
        const fs::path taken = drive_ / ("taken-" + std::to_string(attempt));
        int seen = 0;
        fs::path staging;
        CopyBundle::setEntryHookForTesting([&](const std::string&) {
            if (++seen != swapAfter) return;
            const auto working = namesOn(drive_, ".VornPresentation.incoming-");
            ASSERT_EQ(working.size(), 1u);
            staging = drive_ / working[0];
            fs::rename(staging, taken);
            fs::create_directory_symlink(home_, staging);
            ++swaps;
        });
        const auto mode = attempt % 2 ? PortableInstallMode::Update : PortableInstallMode::Plain;
        const std::string failure = copy(mode, drive_.string());
        EXPECT_NE(failure, "") << "a copy whose folder was taken away is no success";
        EXPECT_EQ(folderTree(home_), homeBefore_) << "written outside the drive";
        EXPECT_EQ(readFileText((drive_ / "VornPresentation/Old.exe").string()), "old program");
        EXPECT_FALSE(fs::exists(drive_ / "VornPresentation/Lite.exe"));
        // The planted link is not the run's own: it stays, and nothing went through it.
        EXPECT_TRUE(fs::is_symlink(staging)) << staging;
    }
    EXPECT_EQ(swaps, kAttempts);
}

// A copy asked to stop (the program is ending) copies nothing more, removes the new copy's folder
// and ends as a failure; the previous copy stays. Asked before it begins, it begins not.
TEST_F(DriveCopy, AStoppedCopyEndsAtOnceAndLeavesThePreviousCopy) {
    // Larger than one block of the copy.
    writeText(source_ / "Big.bin", std::string(3 << 20, 'b'));
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stopped before it began" : "stopped while it copies");
        fs::remove_all(drive_);
        previousCopy();
        struct Recorder : CopyBundleDelegate {
            std::promise<std::string> end;
            void setCopyProgress(double) override {}
            void didFinishedCopyWithError(const std::string& failure) override { end.set_value(failure); }
        };
        auto recorder = std::make_shared<Recorder>();
        auto bundle = std::make_shared<CopyBundle>(
            recorder, CopyBundle::Options{PortableInstallMode::Plain, false, nullptr});
        // The copy waits after its first entry until it is asked to stop, or the test ends.
        auto stopAsked = std::make_shared<Gate>();
        auto entries = std::make_shared<std::atomic<int>>(0);
        const AtScopeExit unhook([] {
            CopyBundle::setEntryHookForTesting({});
            CopyBundle::setStopHookForTesting({});
        });
        const OpenOnExit letGo(stopAsked);
        CopyBundle::setEntryHookForTesting([stopAsked, entries](const std::string&) {
            if (++*entries == 1) stopAsked->pass();
        });
        CopyBundle::setStopHookForTesting([stopAsked] { stopAsked->open(); });
        if (stopFirst) bundle->stop();
        bundle->copyBundleAtPath(source_.string(), (drive_ / "VornPresentation").string());
        if (!stopFirst) {
            ASSERT_TRUE(stopAsked->waitForArrival());
            bundle->stop();
        }
        auto end = recorder->end.get_future();
        ASSERT_EQ(end.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_NE(end.get(), "");
        EXPECT_EQ(*entries, stopFirst ? 0 : 1) << "the copy went on after the stop";
        EXPECT_TRUE(namesOn(drive_, ".VornPresentation.incoming").empty());
        EXPECT_EQ(readFileText((drive_ / "VornPresentation/Old.exe").string()), "old program");
        EXPECT_TRUE(readFileText((drive_ / "VornPresentation/Software/settings.json").string()) ==
                    "{\"drive\": 1}")
            << "the previous copy's settings document changed";
        EXPECT_FALSE(fs::exists(drive_ / "VornPresentation/Lite.exe"));
        CopyBundle::setEntryHookForTesting({});
        CopyBundle::setStopHookForTesting({});
    }
}

// The drive the previous copy lies on holds a chain of 19,000 folders (a prepared drive): the update
// walks it one level at a time, fails at the walks' depth, and leaves the previous copy as it was.
TEST_F(DriveCopy, APreviousCopyTooDeepToWalkFailsTheCopyAndStays) {
    // A memory file system where one can be mounted: thousands of folders go quickly there.
    std::optional<TestMount> memory;
    if (TestMount::possible()) {
        memory.emplace(TestMount::tmpfs(drive_.string(), "size=64m"));
        ASSERT_TRUE(memory->mounted());
    }
    previousCopy();
    const auto previous = platform::raised::openDirectory((drive_ / "VornPresentation").string());
    ASSERT_TRUE(makeFolderChain(previous.get(), "deep", 19000));
    const auto before = folderTree(drive_ / "VornPresentation/Software");
    const std::string failure = copy(PortableInstallMode::Update, drive_.string());
    EXPECT_NE(failure.find("deeper than"), std::string::npos) << failure;
    EXPECT_EQ(readFileText((drive_ / "VornPresentation/Old.exe").string()), "old program");
    EXPECT_EQ(folderTree(drive_ / "VornPresentation/Software"), before);
    EXPECT_TRUE(namesOn(drive_, ".VornPresentation.incoming").empty());
    EXPECT_TRUE(removeFolderChain(previous.get(), "deep"));
}

// The drive fills up after the check before the copy (it told more room than it has, or something
// else wrote to it): the copy fails as one that would not fit, and the previous copy stays.
TEST_F(DriveCopy, RoomThatRunsOutDuringTheCopyIsToldAsTheDrivesShortage) {
    if (!TestMount::possible()) GTEST_SKIP() << "mounting a small file system needs root";
    TestMount small = TestMount::tmpfs(drive_.string(), "size=1m");
    ASSERT_TRUE(small.mounted());
    previousCopy();
    writeText(source_ / "Windows/data.bin", std::string(64u << 10, 'd'));
    bool filled = false;
    CopyBundle::setEntryHookForTesting([&](const std::string&) {
        if (std::exchange(filled, true)) return;
        const int fd = ::open((drive_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
    });
    CopyBundle bundle(std::make_shared<SilentDelegate>(), {PortableInstallMode::Plain, true, nullptr});
    const std::string failure = bundle.copyNow(source_.string(), (drive_ / "VornPresentation").string());
    EXPECT_TRUE(filled);
    EXPECT_NE(failure, "");
    EXPECT_TRUE(bundle.driveTooSmall()) << failure;
    EXPECT_EQ(readFileText((drive_ / "VornPresentation/Old.exe").string()), "old program");
    EXPECT_TRUE(namesOn(drive_, ".VornPresentation.incoming").empty());
}

namespace {

std::vector<std::string> leftoversOn(const fs::path& drive) {
    return namesOn(drive, ".VornPresentation.leftover-");
}

constexpr std::size_t kTooDeep = platform::raised::kTreeDepthLimit + 88;

}  // namespace

// What the previous copy passes on holds a folder deeper than walks go (a hidden one in any
// installation, any one in an update, where settings documents are looked for throughout): the copy
// fails before it writes anything, names that folder, and leaves nothing that blocks the next run,
// which installs once the folder is gone.
TEST_F(DriveCopy, WhatThePreviousCopyPassesOnIsWalkedThroughBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        PortableInstallMode mode;
        const char* deep;
    };
    for (const Case& c : {Case{"a hidden folder, plain installation", PortableInstallMode::Plain, ".deep"},
                          Case{"a folder, update", PortableInstallMode::Update, "deep"}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_);
        fs::create_directories(drive_);
        previousCopy();
        const auto previous = platform::raised::openDirectory((drive_ / "VornPresentation").string());
        ASSERT_TRUE(makeFolderChain(previous.get(), c.deep, kTooDeep));
        CopyBundle bundle(std::make_shared<SilentDelegate>(), {c.mode, true, nullptr});
        const std::string target = (drive_ / "VornPresentation").string();
        const std::string failure = bundle.copyNow(source_.string(), target);
        EXPECT_NE(failure.find("deeper than"), std::string::npos) << failure;
        EXPECT_EQ(bundle.obstacle().folder, target + "/" + c.deep);
        EXPECT_TRUE(namesOn(drive_, ".VornPresentation.incoming").empty()) << "a copy was written before the failure";
        EXPECT_TRUE(leftoversOn(drive_).empty());
        EXPECT_EQ(readFileText((drive_ / "VornPresentation/Old.exe").string()), "old program");
        EXPECT_TRUE(removeFolderChain(previous.get(), c.deep));
        const std::string again = bundle.copyNow(source_.string(), target);
        EXPECT_EQ(again, "");
        EXPECT_EQ(bundle.obstacle().folder, "");
        EXPECT_EQ(readFileText((drive_ / "VornPresentation/Lite.exe").string()), "new program");
    }
}

// What an earlier run made and recorded but could not remove whole (the new copy's folder of a
// stopped run, or the previous copy a run replaced, each holding a tree deeper than walks go) blocks
// no later run and stays; the first run that can remove it does.
TEST_F(DriveCopy, WhatEarlierRunsMadeAndCouldNotRemoveBlocksNoRunAndGoesLater) {
    for (const std::string prefix : {".VornPresentation.incoming-", ".VornPresentation.previous-"}) {
        SCOPED_TRACE(prefix);
        fs::remove_all(drive_);
        fs::create_directories(drive_);
        ASSERT_EQ(copy(PortableInstallMode::Plain, drive_.string()), "");
        const auto drive = platform::raised::openDirectory(drive_.string());
        if (prefix == ".VornPresentation.incoming-") {
            CopyBundle bundle(std::make_shared<SilentDelegate>(), {PortableInstallMode::Plain, true, nullptr});
            bool made = false;
            CopyBundle::setEntryHookForTesting([&](const std::string&) {
                const auto working = namesOn(drive_, prefix);
                if (made || working.size() != 1u) return;
                const auto folder = platform::raised::openDirectoryAt(drive.get(), working[0]);
                made = makeFolderChain(folder.get(), "deep", kTooDeep);
                bundle.stop();
            });
            EXPECT_NE(bundle.copyNow(source_.string(), (drive_ / "VornPresentation").string()), "");
            CopyBundle::setEntryHookForTesting({});
            ASSERT_TRUE(made);
        } else {
            const auto installed = platform::raised::openDirectory((drive_ / "VornPresentation").string());
            ASSERT_TRUE(makeFolderChain(installed.get(), "deep", kTooDeep));
            EXPECT_EQ(copy(PortableInstallMode::Plain, drive_.string()), "");
        }
        const auto left = namesOn(drive_, prefix);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(copy(PortableInstallMode::Plain, drive_.string()), "");
        EXPECT_EQ(readFileText((drive_ / "VornPresentation/Lite.exe").string()), "new program");
        EXPECT_EQ(namesOn(drive_, ".VornPresentation."), left) << "more than the earlier run's folder stays";
        const auto level = platform::raised::openDirectoryAt(drive.get(), left[0]);
        ASSERT_TRUE(removeFolderChain(level.get(), "deep"));
        EXPECT_EQ(copy(PortableInstallMode::Plain, drive_.string()), "");
        EXPECT_TRUE(namesOn(drive_, ".VornPresentation.").empty()) << "what a run made and can go stays";
    }
}

// The copy an earlier run made, still as it was, is replaced and removed, its hidden entries carried
// over. One the user opened to others, or another folder of the user's in its place, is kept whole
// beside the new copy: nothing in it is lost.
TEST_F(DriveCopy, OnlyTheCopyAnEarlierRunMadeIsReplacedAndRemoved) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& copy)> change;
        bool removed;  // the previous copy goes
        bool carried;  // its hidden entries come along
    };
    const fs::path talks = drive_ / "Talks";
    const std::vector<Case> cases = {
        {"as the earlier run made it", [](const fs::path&) {}, true, true},
        {"opened to all by the user", [](const fs::path& copy) { ::chmod(copy.c_str(), 0777); }, false, false},
        {"opened to its group, as a copy under umask 002 is", [](const fs::path& copy) { ::chmod(copy.c_str(), 0775); },
         false, false},
        {"another folder of the user's in its place",
         [&talks](const fs::path& copy) {
             fs::rename(copy, talks);
             writeText(copy / ".mine/data.txt", "my data");
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_);
        fs::create_directories(drive_);
        const fs::path copied = drive_ / "VornPresentation";
        ASSERT_EQ(copy(PortableInstallMode::Plain, drive_.string()), "");
        writeText(copied / ".mine/data.txt", "my data");
        c.change(copied);
        const std::size_t before = filesHolding(drive_, "my data");
        EXPECT_EQ(copy(PortableInstallMode::Plain, drive_.string()), "");
        EXPECT_EQ(readFileText((copied / "Lite.exe").string()), "new program");
        EXPECT_EQ(fs::exists(copied / ".mine/data.txt"), c.carried);
        EXPECT_EQ(filesHolding(drive_, "my data"), before + c.carried - c.removed) << "the user's data went";
        EXPECT_EQ(leftoversOn(drive_).size(), c.removed ? 0u : 1u);
        EXPECT_TRUE(namesOn(drive_, ".VornPresentation.previous").empty());
    }
}

// Two installations onto one drive at once: the second ends at once, says that another one runs
// there and touches nothing; the first completes.
TEST_F(DriveCopy, ASecondInstallationOntoTheSameDriveSaysAnotherRunsThereAndTouchesNothing) {
    previousCopy();
    auto held = std::make_shared<Gate>();
    const OpenOnExit letGo(held);
    CopyBundle::setEntryHookForTesting([held](const std::string&) {
        if (held->arrivals() == 0) held->pass();
    });
    const std::string target = (drive_ / "VornPresentation").string();
    auto first = std::async(std::launch::async, [&] {
        CopyBundle bundle(std::make_shared<SilentDelegate>(), {PortableInstallMode::Plain, true, nullptr});
        return bundle.copyNow(source_.string(), target);
    });
    ASSERT_TRUE(held->waitForArrival());
    CopyBundle::setEntryHookForTesting({});
    const auto before = folderTree(drive_);
    CopyBundle second(std::make_shared<SilentDelegate>(), {PortableInstallMode::Update, false, nullptr});
    const std::string failure = second.copyNow(source_.string(), target);
    EXPECT_NE(failure.find("another installation runs on the drive"), std::string::npos) << failure;
    EXPECT_TRUE(second.obstacle().driveBusy);
    EXPECT_EQ(folderTree(drive_), before) << "the second installation changed the drive";
    held->open();
    EXPECT_EQ(first.get(), "");
    EXPECT_EQ(readFileText((drive_ / "VornPresentation/Lite.exe").string()), "new program");
    EXPECT_NE(readFileText((drive_ / "VornPresentation/Software/settings.json").string()).find("useroptions"),
              std::string::npos);
}

namespace {

// The system's unprivileged account, for the cases that need a neighbour (the tests run as root).
std::optional<platform::raised::Owner> neighbourAccount() {
    if (::geteuid() != 0) return std::nullopt;
    return platform::raised::ownerOfUser("nobody");
}

void ownTree(const fs::path& top, const platform::raised::Owner& owner) {
    ASSERT_EQ(::lchown(top.c_str(), owner.uid, owner.gid), 0) << top;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        ASSERT_EQ(::lchown(entry.path().c_str(), owner.uid, owner.gid), 0) << entry.path();
}

}  // namespace

// Nothing on the drive is removed because of its name. Where a neighbour may rename the user's
// folders (a drive folder open to others without the sticky bit, or another account's), the copy
// refuses and touches nothing. Elsewhere what stands under the copy's names and no run of the user's
// made (the neighbour's, or the user's own folders a neighbour renamed there while the drive folder
// was open) stays whole, and lines say where; only the user's own folder closed to others passes
// its hidden entries on.
TEST_F(DriveCopy, NothingOnTheDriveIsRemovedBecauseOfItsName) {
    const auto neighbour = neighbourAccount();
    struct Case {
        const char* name;
        unsigned driveMode;
        bool driveTheirs;
        // Planted under the copy's names: the user's own folders, or the neighbour's.
        bool plantedTheirs;
        bool previousTheirs;    // "VornPresentation" is the neighbour's
        unsigned previousMode;  // of the previous copy
        bool installed;
    };
    const std::vector<Case> cases = {
        {"the user's folders renamed in a drive folder open to all", 0777, false, false, false, 0755, false},
        {"the user's folders renamed in another account's drive folder", 0755, true, false, false, 0755,
         false},
        {"the neighbour's folders under the copy's names, sticky drive folder", 01777, false, true, false,
         0755, true},
        {"the neighbour's folder as the previous copy, sticky drive folder", 01777, false, false, true, 0755,
         true},
        {"the user's previous copy open to others", 0755, false, false, false, 0777, true},
        {"the user's folders renamed there earlier, drive folder closed since", 0755, false, false, false, 0755,
         true},
    };
    const std::vector<std::string> workingNames = {
        ".VornPresentation.leftover-0badc0de", ".VornPresentation.incoming", ".VornPresentation.previous",
        ".VornPresentation.incoming-0badc0de", ".VornPresentation.previous-0badc0de"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool needsNeighbour = c.driveTheirs || c.plantedTheirs || c.previousTheirs;
        if (needsNeighbour && !neighbour) continue;
        fs::remove_all(drive_);
        fs::create_directories(drive_);
        previousCopy();
        const fs::path previous = drive_ / "VornPresentation";
        // The user's own folders under those names are what a neighbour renamed there.
        for (const auto& name : workingNames) writeText(drive_ / name / "notes.txt", "talk notes");
        if (c.plantedTheirs)
            for (const auto& name : workingNames) ownTree(drive_ / name, *neighbour);
        if (c.previousTheirs) ownTree(previous, *neighbour);
        ::chmod(previous.c_str(), c.previousMode);
        if (c.driveTheirs) ownTree(drive_, *neighbour);
        ::chmod(drive_.c_str(), c.driveMode);
        const auto before = folderTree(drive_);

        const LogCapture log;
        const std::string failure = copy(PortableInstallMode::Plain, drive_.string());
        EXPECT_EQ(failure.empty(), c.installed) << failure;
        for (const auto& name : workingNames)
            EXPECT_EQ(readFileText((drive_ / name / "notes.txt").string()), "talk notes") << name;
        if (!c.installed) {
            EXPECT_NE(failure.find("other users may write to the drive's folder"), std::string::npos)
                << failure;
            EXPECT_EQ(folderTree(drive_), before) << "a refused drive changed";
            continue;
        }
        EXPECT_EQ(readFileText((previous / "Lite.exe").string()), "new program");
        // Hidden entries come along only from the user's own previous copy closed to others.
        const bool carried = !c.previousTheirs && (c.previousMode & 022) == 0;
        EXPECT_EQ(fs::exists(previous / ".ssh/authorized_keys"), carried);
        // The previous copy no run of the user's made is kept whole, out of the way, and one line
        // says where; one more names what stays under the copy's names.
        EXPECT_EQ(filesHolding(drive_, "old program"), 1u);
        EXPECT_EQ(log.count("; it is kept whole as " + drive_.string() + "/.VornPresentation.leftover-"), 1u);
        EXPECT_EQ(log.count("is kept in " + drive_.string() + " (" + std::to_string(workingNames.size()) + ")"),
                  1u);
    }
    if (!neighbour) GTEST_SKIP() << "the neighbour's cases need root and the account \"nobody\"";
}

namespace {

// Runs `run` with the effective ids of `user`, and takes root back.
template <class Run>
void asUser(const platform::raised::Owner& user, Run run) {
    ASSERT_EQ(::setegid(user.gid), 0);
    ASSERT_EQ(::seteuid(user.uid), 0);
    run();
    ASSERT_TRUE(::seteuid(0) == 0 && ::setegid(0) == 0) << "the test could not take root back";
}

// A place an ordinary user works in, inside the test's root: the user's own root folder (its home and
// the drive's lock lie there) with the unpacked packages, and a drive folder of root's open to all
// with the sticky bit.
struct UserPlace {
    explicit UserPlace(const TempRoot& root, const platform::raised::Owner& user)
        : mine(root.path() + "/user"), drive(root.path() + "/Volumes/SHARED") {
        ::chmod(root.path().c_str(), 0711);
        writeText(mine / "Packages/Lite.exe", "new program");
        for (const auto& entry : fs::recursive_directory_iterator(mine))
            EXPECT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0);
        EXPECT_EQ(::chown(mine.c_str(), user.uid, user.gid), 0);
        fs::create_directories(drive);
        ::chmod(drive.parent_path().c_str(), 0755);
        ::chmod(drive.c_str(), 01777);
        ::setenv("VELMORA_ROOT", mine.c_str(), 1);
    }
    ~UserPlace() { ::setenv("VELMORA_ROOT", mine.parent_path().c_str(), 1); }
    std::string copy() const {
        CopyBundle bundle(std::make_shared<SilentDelegate>(), {PortableInstallMode::Plain, true, nullptr});
        return bundle.copyNow((mine / "Packages").string(), (drive / "VornPresentation").string());
    }
    const fs::path mine, drive;
};

constexpr unsigned kNeighbourUid = 4242;

}  // namespace

// An ordinary user installs into root's drive folder open to all with the sticky bit, where the user
// can move nothing of another account's: the neighbour's entries under the copy's working names (as
// they were and as they are now drawn) block no run and stay as they are; the neighbour's folder at
// the copy's own name ends the run with a page that names its owner and asks for another folder.
TEST(DriveCopyAsUser, ANeighboursEntriesInAStickyDriveFolderBlockNoRunOrAreNamed) {
    const auto user = neighbourAccount();
    if (!user) GTEST_SKIP() << "acting as an ordinary user needs root and the account \"nobody\"";
    TempRoot root;
    const UserPlace place(root, *user);
    const std::vector<std::string> working = {".VornPresentation.incoming", ".VornPresentation.previous",
                                              ".VornPresentation.incoming-0badc0de",
                                              ".VornPresentation.previous-0badc0de"};
    for (const auto& name : working) writeText(place.drive / name / "notes.txt", "the neighbour's notes");
    for (const auto& name : working) ownTree(place.drive / name, {kNeighbourUid, kNeighbourUid});
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        std::string failure = "not run";
        asUser(*user, [&] { failure = place.copy(); });
        EXPECT_EQ(failure, "");
        EXPECT_EQ(readFileText((place.drive / "VornPresentation/Lite.exe").string()), "new program");
        for (const auto& name : working)
            EXPECT_EQ(readFileText((place.drive / name / "notes.txt").string()), "the neighbour's notes") << name;
    }

    const fs::path copied = place.drive / "VornPresentation";
    fs::remove_all(copied);
    writeText(copied / "notes.txt", "the neighbour's notes");
    ownTree(copied, {kNeighbourUid, kNeighbourUid});
    const auto before = folderTree(place.drive);
    CopyObstacle obstacle;
    std::string failure;
    asUser(*user, [&] {
        CopyBundle bundle(std::make_shared<SilentDelegate>(), {PortableInstallMode::Plain, true, nullptr});
        failure = bundle.copyNow((place.mine / "Packages").string(), copied.string());
        obstacle = bundle.obstacle();
    });
    EXPECT_NE(failure.find("cannot move " + copied.string() + " out of the way"), std::string::npos) << failure;
    EXPECT_EQ(folderTree(place.drive), before) << "the drive changed";
    EXPECT_EQ(obstacle.folder, copied.string());
    const auto account = platform::raised::accountOfUid(kNeighbourUid);
    EXPECT_EQ(obstacle.owner, account ? account->name : "user id " + std::to_string(kNeighbourUid));
    InstallationFailedPageController page(false, false, obstacle);
    page.view();
    const std::string text = page.lblDescription->stringValue();
    EXPECT_NE(text.find("The folder " + copied.string() + " belongs to another user (" + obstacle.owner + ")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Please install into another folder of the drive."), std::string::npos) << text;
}

// A working name the copy draws that is found taken (planted right before the copy takes it) is left
// as it is, never removed nor written into: the copy draws another. Tried for the new copy's folder,
// the previous copy's aside name and a leftover name.
TEST_F(DriveCopy, AWorkingNameFoundTakenIsLeftAsItIs) {
    std::map<std::string, std::string> planted;  // by the name's kind
    CopyBundle::setWorkingNameHookForTesting([&](const std::string& name) {
        const std::string kind = name.substr(0, name.size() - 8);
        if (planted.count(kind)) return;
        writeText(drive_ / name / "notes.txt", "talk notes");
        planted[kind] = name;
    });
    previousCopy();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(copy(PortableInstallMode::Plain, drive_.string()), "");
        EXPECT_EQ(readFileText((drive_ / "VornPresentation/Lite.exe").string()), "new program");
    }
    CopyBundle::setWorkingNameHookForTesting({});
    EXPECT_EQ(planted.size(), 3u);
    for (const auto& [kind, name] : planted) {
        EXPECT_EQ(readFileText((drive_ / name / "notes.txt").string()), "talk notes") << name;
        EXPECT_EQ(folderTree(drive_ / name).size(), 1u) << name << ": written into";
    }
}

// What stands at the drive lock's name in the user's folder and is not the user's own regular file
// alone (left there while the folder was open to others) is kept aside and the run goes on; the lock
// is then a regular file of the user's alone, 0600, and nothing another entry led to is touched.
TEST_F(DriveCopy, WhatStandsAtTheLocksNameAndIsNoFileOfTheUsersAloneIsSetAside) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock, DriveCopy& t)> plant;
        fs::file_type kept;  // what is kept aside; none when the user's own file stays the lock
        bool needsRoot = false;
    };
    const std::vector<Case> cases = {
        {"another account's file",
         [](const fs::path& lock, DriveCopy&) {
             writeText(lock, "theirs");
             EXPECT_EQ(::chown(lock.c_str(), kNeighbourUid, kNeighbourUid), 0);
         },
         fs::file_type::regular, true},
        {"a named pipe", [](const fs::path& lock, DriveCopy&) { EXPECT_EQ(::mkfifo(lock.c_str(), 0666), 0); },
         fs::file_type::fifo},
        {"a link to a file of the user's",
         [](const fs::path& lock, DriveCopy& t) { fs::create_symlink(t.home_ / ".bash_history", lock); },
         fs::file_type::symlink},
        {"a second link of a file of the user's",
         [](const fs::path& lock, DriveCopy& t) { fs::create_hard_link(t.home_ / ".bash_history", lock); },
         fs::file_type::regular},
        {"the user's own file open to others",
         [](const fs::path& lock, DriveCopy&) {
             writeText(lock, "");
             ::chmod(lock.c_str(), 0666);
         },
         fs::file_type::none},
    };
    const std::string lockName =
        DriveLock::nameOf(platform::raised::openDirectory(drive_.string()).get()) + ".lock";
    const fs::path lock = fs::path(DriveLock::folder()) / lockName;
    const fs::path history = home_ / ".bash_history";
    ::chmod(history.c_str(), 0640);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        fs::remove_all(DriveLock::folder());
        fs::create_directories(DriveLock::folder());
        ::chmod(DriveLock::folder().c_str(), 0700);
        c.plant(lock, *this);
        EXPECT_EQ(copy(PortableInstallMode::Plain, drive_.string()), "");
        struct stat st {};
        ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(DriveLock::folder()))
            if (entry.path().filename().string().rfind(lockName + ".aside-", 0) == 0) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), c.kept == fs::file_type::none ? 0u : 1u);
        if (!aside.empty()) {
            EXPECT_EQ(fs::symlink_status(aside[0]).type(), c.kept);
        }
        EXPECT_EQ(folderTree(home_), homeBefore_) << "the home changed";
        ASSERT_EQ(::stat(history.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the user's file became the lock";
    }
}

// The lock that keeps this user's installations onto a drive apart is a file in the user's own
// folder, closed to others: a lock of any kind another account holds on the drive's folder stops no
// installation.
TEST_F(DriveCopy, NoOtherAccountCanHoldTheDrivesLock) {
    for (const int kind : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(kind == LOCK_SH ? "shared" : "exclusive");
        fs::remove_all(drive_);
        previousCopy();
        const auto drive = platform::raised::openDirectory(drive_.string());
        ASSERT_EQ(::flock(drive.get(), kind | LOCK_NB), 0);
        EXPECT_EQ(copy(PortableInstallMode::Plain, drive_.string()), "");
        EXPECT_EQ(readFileText((drive_ / "VornPresentation/Lite.exe").string()), "new program");
    }
    struct stat folder {};
    ASSERT_EQ(::lstat(DriveLock::folder().c_str(), &folder), 0) << DriveLock::folder();
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

}  // namespace drive_copy_tests

// What the copy to the drive removes, carries over and keeps, judged by the content of the files the
// installer put there; the record that follows the drive; what stands at the record's name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/core/RaisedRights.h"
#include "portable-installer/DriveContent.h"
#include "portable-installer/DriveCopy.h"
#include "portable-installer/DriveFiles.h"
#include "portable-installer/KilledCopy.h"
#include "support/FileText.h"
#include "support/FolderTree.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;

namespace drive_content_tests {

class QuietDelegate : public CopyBundleDelegate {
  public:
    void setCopyProgress(double) override {}
    void didFinishedCopyWithError(const std::string&) override {}
};

void putText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
}

// How many files below a folder hold this text.
std::size_t copiesOf(const fs::path& folder, const std::string& text) {
    std::size_t found = 0;
    for (const auto& [path, held] : folderTree(folder)) found += held == text;
    return found;
}

class DriveContent : public ::testing::Test {
  public:
    void SetUp() override {
        putText(source_ / "Lite.exe", "new program");
        putText(source_ / "Lite.app/Contents/Info.plist", "<plist/>");
        putText(source_ / "Win/VornPresentation.exe", "windows program");
        fs::create_directories(drive_);
    }
    void TearDown() override {
        CopyBundle::setWorkingNameHookForTesting({});
        CopyBundle::setNoReplaceRefusedForTesting(false);
        CopyBundle::setSwapHookForTesting({});
    }
    std::string copy(PortableInstallMode mode = PortableInstallMode::Plain) {
        CopyBundle bundle(std::make_shared<QuietDelegate>(), {mode, true, nullptr});
        return bundle.copyNow(source_.string(), (drive_ / "VornPresentation").string());
    }
    std::vector<std::string> leftovers() const {
        return entriesStartingWith(drive_, ".VornPresentation.leftover-");
    }
    std::string driveName() const {
        return DriveLock::nameOf(platform::raised::openDirectory(drive_.string()).get());
    }

    TempRoot root_;
    const fs::path source_ = root_.path() + "/work/Packages";
    const fs::path drive_ = root_.path() + "/Volumes/STICK";
    const fs::path copied_ = drive_ / "VornPresentation";
};

// The installed copy with files of the user's in it: a file the package does not have comes along
// into the new copy (one line names it) and the previous copy goes; a file of the package's the user
// changed cannot come along, so the previous copy is kept whole with a line. A folder of the user's
// at the copy's name (here the installed copy's own folder, emptied and filled by the user: the same
// inode and birth time, as when a file system without birth times hands a freed inode number to the
// user's new folder) holds nothing the installer put there and is kept whole.
TEST_F(DriveContent, FilesOfTheUsersInTheCopyAreCarriedOrKeptNeverRemoved) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& copy)> change;
        std::size_t leftovers;
        bool carried;  // MyTalk.key is in the new copy
    };
    const std::vector<Case> cases = {
        {"a talk put into the copy",
         [](const fs::path& copy) { putText(copy / "Talks/MyTalk.key", "my talk"); }, 0, true},
        {"a talk beside a program of the package's the user changed",
         [](const fs::path& copy) {
             putText(copy / "Talks/MyTalk.key", "my talk");
             putText(copy / "Win/VornPresentation.exe", "patched by the user");
         },
         1, true},
        {"a hidden file of the user's named as a document written beside its place",
         [](const fs::path& copy) { putText(copy / ".notes.1.2.new", "my talk"); }, 0, false},
        {"the copy's folder emptied and filled by the user",
         [](const fs::path& copy) {
             for (const auto& entry : fs::directory_iterator(copy)) fs::remove_all(entry.path());
             putText(copy / "Talks/MyTalk.key", "my talk");
             putText(copy / ".mine/data.txt", "my data");
         },
         1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_);
        fs::create_directories(drive_);
        ASSERT_EQ(copy(), "");
        c.change(copied_);
        const LogCapture log;
        EXPECT_EQ(copy(PortableInstallMode::Update), "");
        EXPECT_EQ(readFileText((copied_ / "Lite.exe").string()), "new program");
        EXPECT_EQ(readFileText((copied_ / "Win/VornPresentation.exe").string()), "windows program");
        EXPECT_EQ(leftovers().size(), c.leftovers);
        EXPECT_EQ(fs::exists(copied_ / "Talks/MyTalk.key"), c.carried);
        EXPECT_GE(copiesOf(drive_, "my talk"), 1u) << "the user's talk is lost";
        if (c.carried) {
            EXPECT_EQ(log.count("files of the user's in the previous copy are carried into"), 1u);
        }
        if (c.leftovers) {
            EXPECT_EQ(log.count("is kept whole as " + drive_.string() + "/.VornPresentation.leftover-"), 1u);
            const auto left = leftovers();
            if (!left.empty()) {
                EXPECT_GE(copiesOf(drive_ / left[0], "my talk"), 1u);
            }
        }
        EXPECT_EQ(copiesOf(drive_, "patched by the user"), c.leftovers && c.carried ? 1u : 0u);
        EXPECT_TRUE(entriesStartingWith(drive_, ".VornPresentation.previous-").empty());
    }
}

// A program of the package's that the user changed to one of the same length is no twin of the new
// copy's: the previous copy holding it is kept whole.
TEST_F(DriveContent, AFileOfThePackagesChangedToOneOfTheSameLengthIsKept) {
    ASSERT_EQ(copy(), "");
    putText(copied_ / "Win/VornPresentation.exe", "patched program");
    EXPECT_EQ(copy(PortableInstallMode::Update), "");
    EXPECT_EQ(copiesOf(drive_, "patched program"), 1u) << "the user's changed program is lost";
    EXPECT_EQ(leftovers().size(), 1u);
}

// Runs killed while a file is half written leave their working folders; the next whole run removes
// them, each holding only package files and the part a file was written under.
TEST_F(DriveContent, WorkingFoldersOfRunsKilledMidFileGoWithTheNextRun) {
    putText(source_ / "Mac/large.bin", std::string(3u << 20, 'l'));
    ASSERT_EQ(copy(), "");
    putText(copied_ / "Talks/MyTalk.key", "my talk");
    for (int run = 0; run < 3; ++run)
        ASSERT_TRUE(copyKilledMidFile("/large.bin", [&] { copy(PortableInstallMode::Update); }));
    EXPECT_FALSE(entriesStartingWith(drive_, ".VornPresentation.incoming-").empty());
    EXPECT_EQ(copy(PortableInstallMode::Update), "");
    EXPECT_TRUE(entriesStartingWith(drive_, ".VornPresentation.").empty());
    EXPECT_EQ(readFileText((copied_ / "Mac/large.bin").string()).size(), 3u << 20);
    EXPECT_EQ(readFileText((copied_ / "Talks/MyTalk.key").string()), "my talk");
}

// Runs killed while the user's files are carried into the new copy's folder, or once the previous
// copy left the copy's name (right after the exchange, between the swap's two renames, before the
// previous copy goes): the working folder holds copies of the user's files (the twins of those in the
// copy, the settings document the user changed where a plain installation moved it), which the next
// whole run removes with it. Nothing of the user's is lost.
TEST_F(DriveContent, RunsKilledWhileTheUsersFilesAreCarriedOrMidSwapLeaveNoWorkingFolder) {
    constexpr auto kUpdate = PortableInstallMode::Update, kPlain = PortableInstallMode::Plain;
    struct Case {
        const char* name;
        PortableInstallMode mode;  // of the killed run and the next one
        std::function<bool(const std::function<void()>& copy)> kill;
    };
    const std::vector<Case> cases = {
        {"an update, while the video is carried", kUpdate,
         [](const auto& copy) { return copyKilledMidFile("/Talks/video.mp4", copy); }},
        {"an update, between the swap's renames", kUpdate, copyKilledMidSwap},
        {"a plain installation, right after the exchange", kPlain, copyKilledAfterThePreviousCopyLeft},
        {"a plain installation, between the swap's renames", kPlain, copyKilledMidSwap},
        {"a plain installation, before the previous copy goes", kPlain,
         [](const auto& copy) { return copyKilledAtLine("files of the user's in the previous copy", copy); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drive_);
        fs::create_directories(drive_);
        ASSERT_EQ(copy(), "");
        putText(copied_ / "MyTalk.key", "my talk");
        putText(copied_ / "Talks/video.mp4", std::string(3u << 20, 'v'));
        putText(copied_ / "Software/settings.json", "{\"mine\": 1}");
        ASSERT_TRUE(c.kill([&] { copy(c.mode); }));
        EXPECT_FALSE(entriesStartingWith(drive_, ".VornPresentation.").empty());
        EXPECT_EQ(copy(c.mode), "");
        EXPECT_TRUE(entriesStartingWith(drive_, ".VornPresentation.").empty()) << "a working folder stays";
        EXPECT_EQ(readFileText((copied_ / "MyTalk.key").string()), "my talk");
        EXPECT_EQ(readFileText((copied_ / "Talks/video.mp4").string()).size(), 3u << 20);
        EXPECT_EQ(readFileText((copied_ / "Lite.exe").string()), "new program");
        EXPECT_EQ(copiesOf(drive_, "{\"mine\": 1}"), 1u);
        EXPECT_EQ(readFileText((copied_ / (c.mode == kPlain ? "Software/settings.json.previous"
                                                            : "Software/settings.json"))
                                   .string()),
                  "{\"mine\": 1}");
    }
}

// A run cut between the swap's two renames, then a run from another home (without the record that
// names the previous copy aside): the previous copy, the user's closed folder under its working name
// with a manifest, is put back, and the run leaves no working folder and the user's files in the copy.
TEST_F(DriveContent, AfterACutMidSwapARunFromAnotherHomePutsThePreviousCopyBack) {
    ASSERT_EQ(copy(), "");
    putText(copied_ / "Talks/MyTalk.key", "my talk");
    ASSERT_TRUE(copyKilledMidSwap([&] { copy(PortableInstallMode::Update); }));
    ASSERT_FALSE(fs::exists(copied_));
    fs::remove_all(DriveLock::folder());
    EXPECT_EQ(copy(PortableInstallMode::Update), "");
    EXPECT_EQ(readFileText((copied_ / "Talks/MyTalk.key").string()), "my talk");
    EXPECT_TRUE(entriesStartingWith(drive_, ".VornPresentation.").empty());
}

// Where the file system exchanges two names at once, the swap leaves the copy's name never empty:
// once the previous copy left it, the new copy stands there.
TEST_F(DriveContent, WhereNamesCanBeExchangedTheSwapLeavesTheCopysNameNeverEmpty) {
    ASSERT_EQ(copy(), "");
    putText(copied_ / "MyTalk.key", "my talk");
    std::vector<std::string> atTheName;
    CopyBundle::setSwapHookForTesting(
        [&] { atTheName.push_back(readFileText((copied_ / "Lite.exe").string())); });
    EXPECT_EQ(copy(PortableInstallMode::Update), "");
    EXPECT_EQ(atTheName, std::vector<std::string>{"new program"});
    EXPECT_EQ(readFileText((copied_ / "MyTalk.key").string()), "my talk");
    EXPECT_TRUE(entriesStartingWith(drive_, ".VornPresentation.").empty());
}

// An update from another computer (no record of this user's runs in its home): the manifest that
// travels in the copy tells the earlier version's files, so none of them, in the application bundle
// or beside it, comes along as the user's, and no leftover stays; the user's own file comes along.
TEST_F(DriveContent, AnUpdateFromAnotherComputerKnowsTheEarlierVersionsFiles) {
    putText(source_ / "Mac/readme.txt", "the earlier readme");
    putText(source_ / "Lite.app/Contents/Resources/old.nib", "the earlier nib");
    ASSERT_EQ(copy(), "");
    putText(copied_ / "Talks/MyTalk.key", "my talk");
    fs::remove_all(DriveLock::folder());  // another home
    fs::remove(source_ / "Mac/readme.txt");
    fs::remove(source_ / "Lite.app/Contents/Resources/old.nib");
    putText(source_ / "Lite.exe", "newer program");
    EXPECT_EQ(copy(PortableInstallMode::Update), "");
    EXPECT_EQ(readFileText((copied_ / "Lite.exe").string()), "newer program");
    EXPECT_EQ(copiesOf(drive_, "the earlier readme"), 0u);
    EXPECT_EQ(copiesOf(drive_, "the earlier nib"), 0u);
    EXPECT_EQ(readFileText((copied_ / "Talks/MyTalk.key").string()), "my talk");
    EXPECT_TRUE(entriesStartingWith(drive_, ".VornPresentation.").empty());
}

// An update from another computer of a copy without its manifest: the earlier version's files in the
// application bundle are no file of the user's and do not come along into the new bundle.
TEST_F(DriveContent, WithoutRecordOrManifestTheEarlierBundlesFilesAreNotCarried) {
    putText(source_ / "Lite.app/Contents/Resources/old.nib", "the earlier nib");
    ASSERT_EQ(copy(), "");
    fs::remove_all(DriveLock::folder());  // another home
    fs::remove(copied_ / ".vorn-installed");
    fs::remove(source_ / "Lite.app/Contents/Resources/old.nib");
    EXPECT_EQ(copy(PortableInstallMode::Update), "");
    EXPECT_FALSE(fs::exists(copied_ / "Lite.app/Contents/Resources/old.nib"))
        << "a stale file in the new bundle";
}

// A manifest in the copy that is not used (one open to others, one naming no file) is told, with why.
TEST_F(DriveContent, AManifestNotUsedIsToldWhy) {
    const fs::path manifest = copied_ / ".vorn-installed";
    const std::vector<std::pair<const char*, std::function<void()>>> unused = {
        {"open to others", [&] { ASSERT_EQ(::chmod(manifest.c_str(), 0666), 0); }},
        {"naming no file", [&] { putText(manifest, "1 2 Lite.exe\n"); }},
    };
    for (const auto& [name, spoil] : unused) {
        SCOPED_TRACE(name);
        fs::remove_all(drive_);
        fs::create_directories(drive_);
        ASSERT_EQ(copy(), "");
        fs::remove_all(DriveLock::folder());  // another home
        spoil();
        const LogCapture log;
        EXPECT_EQ(copy(PortableInstallMode::Update), "");
        EXPECT_EQ(log.count("/VornPresentation/.vorn-installed is not used ("), 1u);
    }
}

// What names the drive: an id file of the user's that cannot be used is replaced by a new id (with a
// line); nothing is written into a drive folder others may change, which is named by its device and
// inode.
TEST_F(DriveContent, AnUnusableDriveIdIsReplacedAndNoneIsWrittenWhereOthersMayChangeTheFolder) {
    const fs::path id = drive_ / ".vorn-drive-id";
    const std::vector<std::pair<const char*, std::function<void()>>> unusable = {
        {"empty", [&] { putText(id, ""); }},
        {"a megabyte of text", [&] { putText(id, std::string(1u << 20, 'a')); }},
        {"32 characters, not hexadecimal", [&] { putText(id, std::string(32, 'z') + "\n"); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(id.c_str(), 0600), 0); }},
        {"a link", [&] { fs::create_symlink(root_.path() + "/elsewhere", id); }},
    };
    for (const auto& [name, plant] : unusable) {
        SCOPED_TRACE(name);
        fs::remove(id);
        plant();
        const LogCapture log;
        const std::string named = driveName();
        EXPECT_EQ(named.size(), 6u + 32u) << named;
        EXPECT_EQ(readFileText(id.string()), named.substr(6) + "\n");
        EXPECT_EQ(log.count("a new id replaces it"), 1u);
    }
    fs::remove(id);
    ::chmod(drive_.c_str(), 0777);
    struct stat st {};
    ASSERT_EQ(::stat(drive_.c_str(), &st), 0);
    EXPECT_EQ(driveName(), "drive-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino));
    EXPECT_FALSE(fs::exists(id)) << "an id written where others may change it";
}

// What another account put into the copy while the user had it open to others is no entry of the
// user's: after the user closed the copy again, nothing of it comes along into the new copy, and the
// previous copy that holds it is kept whole rather than removed.
TEST_F(DriveContent, ANeighboursEntriesInTheCopyAreNotCarried) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving an entry to another account needs root";
    ASSERT_EQ(copy(), "");
    putText(copied_ / ".mine/data.txt", "my data");
    putText(copied_ / ".planted/autorun.inf", "their file");
    putText(copied_ / ".theirs", "their file");
    for (const char* path : {".planted", ".planted/autorun.inf", ".theirs"})
        ASSERT_EQ(::lchown((copied_ / path).c_str(), 4242, 4242), 0);
    EXPECT_EQ(copy(PortableInstallMode::Update), "");
    EXPECT_EQ(readFileText((copied_ / ".mine/data.txt").string()), "my data");
    EXPECT_FALSE(fs::exists(copied_ / ".planted"));
    EXPECT_FALSE(fs::exists(copied_ / ".theirs"));
    ASSERT_EQ(leftovers().size(), 1u);
    EXPECT_EQ(copiesOf(drive_ / leftovers()[0], "their file"), 2u);
}

// What stands beside the copy under its names goes when it holds only files the installer put there,
// whoever recorded it and whatever its identity; what holds anything else stays, with a line.
TEST_F(DriveContent, LeftoversOfOnlyInstalledFilesGoAndOthersStay) {
    ASSERT_EQ(copy(), "");
    fs::copy(copied_, drive_ / ".VornPresentation.leftover-00c0ffee", fs::copy_options::recursive);
    fs::copy(copied_, drive_ / ".VornPresentation.previous", fs::copy_options::recursive);
    fs::copy(copied_, drive_ / ".VornPresentation.leftover-0badc0de", fs::copy_options::recursive);
    putText(drive_ / ".VornPresentation.leftover-0badc0de/Talks/MyTalk.key", "my talk");
    fs::copy(copied_, drive_ / ".VornPresentation.leftover-5e771265", fs::copy_options::recursive);
    putText(drive_ / ".VornPresentation.leftover-5e771265/Software/settings.json", "{\"the user's\": 1}");
    fs::copy(source_, drive_ / ".VornPresentation.incoming-12345678", fs::copy_options::recursive);
    putText(drive_ / ".VornPresentation.incoming-12345678/Lite.exe", "half a progr");
    const LogCapture log;
    EXPECT_EQ(copy(), "");
    EXPECT_EQ(entriesStartingWith(drive_, ".VornPresentation."),
              (std::vector<std::string>{".VornPresentation.incoming-12345678",
                                        ".VornPresentation.leftover-0badc0de",
                                        ".VornPresentation.leftover-5e771265"}));
    EXPECT_EQ(readFileText((drive_ / ".VornPresentation.leftover-0badc0de/Talks/MyTalk.key").string()),
              "my talk");
    EXPECT_EQ(readFileText((drive_ / ".VornPresentation.incoming-12345678/Lite.exe").string()),
              "half a progr");
    EXPECT_EQ(log.count("is kept in " + drive_.string() + " (3)"), 1u);
    for (const char* gone : {".VornPresentation.leftover-00c0ffee", ".VornPresentation.previous"})
        EXPECT_EQ(log.count(drive_.string() + "/" + gone + " is removed: it holds only files the installer"),
                  1u)
            << gone;
}

// Files of the user's named like the installer's parts or its documents' temporary names, where the
// installer writes no such file, are the user's: they come along into the new copy. A part the
// installer left beside a file of its own goes with the previous copy, named in a line.
TEST_F(DriveContent, FilesOfTheUsersNamedLikeTheInstallersPartsAreCarried) {
    ASSERT_EQ(copy(), "");
    const std::vector<std::string> mine = {"Talks/.vorn-part-0000abcd", "Talks/.settings.json.1.2.new",
                                           "Talks/..vorn-installed.1.2.new", ".settings.json.1.2.new"};
    for (const auto& path : mine) putText(copied_ / path, "mine: " + path);
    putText(copied_ / "Win/.vorn-part-12345678", "half a program");
    const LogCapture log;
    EXPECT_EQ(copy(PortableInstallMode::Update), "");
    for (const auto& path : mine) EXPECT_EQ(readFileText((copied_ / path).string()), "mine: " + path);
    EXPECT_TRUE(entriesStartingWith(drive_, ".VornPresentation.").empty());
    EXPECT_EQ(copiesOf(drive_, "half a program"), 0u);
    EXPECT_EQ(log.count("removed with the previous copy: Win/.vorn-part-12345678"), 1u);
}

// With a leftover kept beside the copy, the sweep reads the copy, and a run that removed nothing
// reads it no second time.
TEST_F(DriveContent, ASweepThatRemovesNothingLeavesTheDigestsItMade) {
    ASSERT_EQ(copy(), "");
    putText(copied_ / "Talks/video.mp4", std::string(4u << 20, 'v'));
    auto readByAnUpdate = [&] {
        const std::uint64_t before = portable_drive::digestedBytesForTesting();
        EXPECT_EQ(copy(PortableInstallMode::Update), "");
        return portable_drive::digestedBytesForTesting() - before;
    };
    const std::uint64_t alone = readByAnUpdate();
    putText(drive_ / ".VornPresentation.leftover-0badc0de/notes.txt", "my notes");
    const std::uint64_t besideALeftover = readByAnUpdate();
    ASSERT_EQ(leftovers().size(), 1u);
    EXPECT_LT(besideALeftover, alone + (1u << 20)) << alone;
}

// A packages' folder that cannot be listed ends the run before anything is removed from the drive.
TEST_F(DriveContent, APackagesFolderThatCannotBeListedEndsTheRunBeforeAnythingIsRemoved) {
    ASSERT_EQ(copy(), "");
    fs::copy(copied_, drive_ / ".VornPresentation.leftover-00c0ffee", fs::copy_options::recursive);
    fs::remove_all(source_);
    EXPECT_NE(copy(), "");
    EXPECT_EQ(leftovers(), std::vector<std::string>{".VornPresentation.leftover-00c0ffee"});
}

// The record follows the drive, not its folder's device and inode: the drive's content moved to
// another folder (as a stick mounted at another device is) keeps one lock and one record, and the
// copies of earlier updates leave nothing behind.
TEST_F(DriveContent, TheRecordFollowsTheDriveAndUpdatesLeaveNothingBehind) {
    ASSERT_EQ(copy(), "");
    putText(copied_ / ".DS_Store", "the finder's");
    for (int update = 1; update <= 3; ++update) {
        SCOPED_TRACE(update);
        EXPECT_EQ(copy(PortableInstallMode::Update), "");
        putText(copied_ / "Talks/MyTalk.key", "my talk");
        const fs::path moved = drive_.string() + "-moved";
        fs::copy(drive_, moved, fs::copy_options::recursive);
        fs::remove_all(drive_);
        fs::rename(moved, drive_);
    }
    EXPECT_EQ(copy(PortableInstallMode::Update), "");
    EXPECT_EQ(readFileText((copied_ / "Talks/MyTalk.key").string()), "my talk");
    EXPECT_EQ(readFileText((copied_ / ".DS_Store").string()), "the finder's");
    EXPECT_TRUE(entriesStartingWith(drive_, ".VornPresentation.").empty());
    EXPECT_EQ(entriesStartingWith(DriveLock::folder(), "drive-"),
              entriesStartingWith(DriveLock::folder(), driveName()));
    EXPECT_EQ(entriesStartingWith(DriveLock::folder(), "drive-").size(), 2u) << "one lock and one record";
}

// What stands at the record's name and is not the user's own file alone (a folder, a link, a pipe)
// is kept aside and the run goes on.
TEST_F(DriveContent, WhatStandsAtTheRecordsNameIsSetAsideAndTheRunGoesOn) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& record)> plant;
        fs::file_type kept;
    };
    const std::vector<Case> cases = {
        {"a folder", [](const fs::path& record) { putText(record / "notes.txt", "notes"); },
         fs::file_type::directory},
        {"a link",
         [this](const fs::path& record) { fs::create_symlink(root_.path() + "/elsewhere", record); },
         fs::file_type::symlink},
        {"a named pipe", [](const fs::path& record) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); },
         fs::file_type::fifo},
    };
    const std::string name = driveName();
    const fs::path record = fs::path(DriveLock::folder()) / (name + ".made");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(DriveLock::folder());
        fs::create_directories(DriveLock::folder());
        ::chmod(DriveLock::folder().c_str(), 0700);
        c.plant(record);
        EXPECT_EQ(copy(), "");
        EXPECT_EQ(readFileText((copied_ / "Lite.exe").string()), "new program");
        EXPECT_EQ(fs::symlink_status(record).type(), fs::file_type::regular);
        const auto aside = entriesStartingWith(DriveLock::folder(), name + ".made.aside-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::symlink_status(fs::path(DriveLock::folder()) / aside[0]).type(), c.kept);
    }
}

// Entries a record drops (4,096 that are gone) are written once, as few writes as an empty record's
// run takes; lines naming anything but the copy's names are not taken into the record.
TEST_F(DriveContent, ARecordOfManyStaleEntriesIsWrittenOnceAndNamesOnlyTheCopysEntries) {
    ASSERT_EQ(copy(), "");
    const fs::path record = fs::path(DriveLock::folder()) / (driveName() + ".made");
    const std::string made = readFileText(record.string());
    std::size_t before = DriveLock::recordWritesForTesting();
    ASSERT_EQ(copy(), "");
    const std::size_t plain = DriveLock::recordWritesForTesting() - before;
    std::string stale = readFileText(record.string());
    for (const char* other : {"Talks", "../Talks", ".Talks.previous-00000000", "VornPresentation/../x"})
        stale += std::string("1 2 3 ") + other + "\n";
    for (int i = 0; i < 4096; ++i)
        stale += "1 " + std::to_string(1000 + i) + " 1 .VornPresentation.incoming-" +
                 std::to_string(10000000 + i) + "\n";
    putText(record, stale);
    putText(drive_ / "Talks/MyTalk.key", "my talk");
    before = DriveLock::recordWritesForTesting();
    ASSERT_EQ(copy(), "");
    EXPECT_LE(DriveLock::recordWritesForTesting() - before, plain + 1);
    const std::string after = readFileText(record.string());
    EXPECT_EQ(after.find(".VornPresentation.incoming-1"), std::string::npos);
    EXPECT_EQ(after.find("Talks"), std::string::npos) << after;
    EXPECT_EQ(readFileText((drive_ / "Talks/MyTalk.key").string()), "my talk");
    EXPECT_NE(made.find("file "), std::string::npos) << "no installed files recorded";
}

// On a file system that cannot refuse to replace in a rename, a working name found taken (an empty
// folder, which a plain rename would replace) is looked at first and left as it is.
TEST_F(DriveContent, WithoutARenameThatRefusesToReplaceATakenNameIsLookedAtFirst) {
    CopyBundle::setNoReplaceRefusedForTesting(true);
    std::map<std::string, ino_t> planted;  // by the name's kind
    CopyBundle::setWorkingNameHookForTesting([&](const std::string& name) {
        const std::string kind = name.substr(0, name.size() - 8);
        if (kind == ".VornPresentation.incoming-" || planted.count(kind)) return;
        fs::create_directories(drive_ / name);
        ::chmod((drive_ / name).c_str(), 0777);  // open to others: nothing a run removes
        struct stat st {};
        ::stat((drive_ / name).c_str(), &st);
        planted[kind] = st.st_ino;
    });
    putText(copied_ / "Old.exe", "the user's own folder");  // kept aside under a leftover name
    ASSERT_EQ(copy(), "");
    putText(copied_ / "Win/VornPresentation.exe", "patched by the user");  // aside, then kept as a leftover
    ASSERT_EQ(copy(), "");
    EXPECT_EQ(readFileText((copied_ / "Lite.exe").string()), "new program");
    ASSERT_EQ(planted.size(), 2u);
    for (const auto& [kind, inode] : planted) {
        SCOPED_TRACE(kind);
        const auto names = entriesStartingWith(drive_, kind);
        std::size_t found = 0;
        for (const auto& name : names) {
            struct stat st {};
            ASSERT_EQ(::stat((drive_ / name).c_str(), &st), 0);
            found += st.st_ino == inode && fs::is_empty(drive_ / name);
        }
        EXPECT_EQ(found, 1u) << "the planted folder was replaced";
    }
    EXPECT_EQ(copiesOf(drive_, "the user's own folder"), 1u);
    EXPECT_EQ(copiesOf(drive_, "patched by the user"), 1u);
}

// Only the names the installer writes a file under until it is complete are part names: a part's
// eight lower-case hex digits, a document's two numbers; a file of the user's named alike is not.
TEST(DrivePartNames, OnlyTheInstallersOwnNamesArePartNames) {
    const std::vector<std::pair<const char*, bool>> names = {
        {".vorn-part-0000abcd", true},        {".vorn-part-0000abc", false},
        {".vorn-part-0000abcde", false},      {".vorn-part-0000abcg", false},
        {".vorn-part-0000ABCD", false},       {".vorn-part-", false},
        {".settings.json.123.4.new", true},   {".settings.json.previous.123.4.new", true},
        {"..vorn-installed.123.4.new", true}, {".vorn-installed.123.4.new", false},
        {".settings.json.123.new", false},    {".settings.json.12a.4.new", false},
        {".notes.txt.123.4.new", false},
    };
    for (const auto& [name, part] : names) EXPECT_EQ(portable_drive::partName(name), part) << name;
}

}  // namespace drive_content_tests

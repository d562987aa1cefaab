#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "installer/VLSettings.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "support/DeepFolders.h"
#include "support/TempRoot.h"

using platform::Value;

namespace {

class SharedOptionsFile : public ::testing::Test {
  protected:
    void SetUp() override { VLSettings::resetForTesting(); }
    void TearDown() override { VLSettings::resetForTesting(); }

    std::string file() const { return platform::hostPath(kVLSettingsPath); }
    std::string folder() const { return platform::hostPath(kVLSettingsFolder); }
    void store(const Value::Dictionary& d) {
        platform::makeDirectories(folder(), 0755);
        ASSERT_TRUE(platform::writePropertyList(file(), Value(d)));
    }
    Value::Dictionary onDisk() const {
        auto v = platform::readPropertyList(file());
        return v && v->isDictionary() ? v->dictionary() : Value::Dictionary{};
    }
    TempRoot root_;
};

}  // namespace

TEST_F(SharedOptionsFile, FirstChoiceWritesTheChoiceVersionAndTrackerOne) {
    EXPECT_TRUE(VLSettings::settings().recordChoice(true, "3.1"));
    const auto d = onDisk();
    EXPECT_EQ(d.at(kVLOptInKey), Value(true));
    EXPECT_EQ(d.at(kVLPrivacyPolicyVersionKey), Value("3.1"));
    EXPECT_EQ(d.at(kVLAnalyticOptionTrackerKey).integer(), 1);
    EXPECT_TRUE(VLSettings::settings().privacyVersionMatches("3.1"));
    EXPECT_FALSE(VLSettings::settings().privacyVersionMatches("3.2"));
}

TEST_F(SharedOptionsFile, StoredValuesAreReadByTypeAndForeignKeysSurvive) {
    struct Case {
        const char* name;
        Value tracker;
        std::int64_t trackerAfter;
    };
    const std::vector<Case> cases = {
        {"number", Value(4), 5},
        {"text", Value("4"), 1},
        {"boolean", Value(true), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VLSettings::resetForTesting();
        store({{kVLAnalyticOptionTrackerKey, c.tracker},
               {"kSilentRunningKey", Value(true)},
               {kVLPrivacyPolicyVersionKey, Value(7)},
               {kVLOptInKey, Value("YES")}});
        auto& settings = VLSettings::settings();
        EXPECT_FALSE(settings.optIn());
        EXPECT_FALSE(settings.privacyVersion());
        EXPECT_FALSE(settings.privacyVersionMatches("7"));
        EXPECT_TRUE(settings.recordChoice(false, "2"));
        const auto d = onDisk();
        EXPECT_EQ(d.at(kVLAnalyticOptionTrackerKey).integer(), c.trackerAfter);
        EXPECT_EQ(d.at(kVLOptInKey), Value(false));
        EXPECT_EQ(d.at(kVLPrivacyPolicyVersionKey), Value("2"));
        EXPECT_EQ(d.at("kSilentRunningKey"), Value(true));
    }
}

TEST_F(SharedOptionsFile, UnreadableFileStartsEmptyAndSettersWaitForSave) {
    platform::makeDirectories(folder(), 0755);
    std::ofstream(file()) << "not a property list";
    auto& settings = VLSettings::settings();
    EXPECT_EQ(settings.analyticOptionTracker(), 0u);
    settings.setOptIn(true);
    settings.incrementAnalyticOptionTracker();
    EXPECT_TRUE(onDisk().empty());
    EXPECT_TRUE(settings.saveSettings());
    EXPECT_EQ(onDisk().at(kVLAnalyticOptionTrackerKey).integer(), 1);
}

TEST_F(SharedOptionsFile, FolderIsOpenedToReadingOnlyNotToEveryonesWriting) {
    platform::makeDirectories(folder(), 0777);
    ::chmod(folder().c_str(), 0777);
    VLSettings::settings();
    struct stat st;
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(SharedOptionsFile, SymbolicLinkInTheFilesPlaceIsRefused) {
    platform::makeDirectories(folder(), 0755);
    const std::string elsewhere = root_.path() + "/elsewhere.plist";
    std::ofstream(elsewhere) << "keep";
    ASSERT_EQ(::symlink(elsewhere.c_str(), file().c_str()), 0);
    EXPECT_FALSE(VLSettings::settings().recordChoice(true, "1"));
    std::ifstream in(elsewhere);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
}

namespace {

// The account the tests hand files to when they run as root: the system's unprivileged one.
std::optional<platform::raised::Owner> unprivilegedAccount() {
    if (::geteuid() != 0) return std::nullopt;
    return platform::raised::ownerOfUser("nobody");
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

}  // namespace

TEST_F(SharedOptionsFile, FolderSwappedForALinkAfterItsCheckChangesOnlyTheFolderOpened) {
    const auto user = unprivilegedAccount();
    if (!user) GTEST_SKIP() << "needs root and an unprivileged account to hand the folder to";
    platform::makeDirectories(folder(), 0700);
    // A root-only file the hostile user wants: between the folder's check and its changes the
    // folder is moved away and a link to the file put in its place.
    const std::string victim = root_.path() + "/root-only";
    std::ofstream(victim) << "secret";
    ::chmod(victim.c_str(), 0600);
    const std::string moved = root_.path() + "/Users/Shared/moved";
    VLSettings::setOwningUser("nobody");
    VLSettings::setFolderOpenedHookForTesting([&] {
        ASSERT_EQ(::rename(folder().c_str(), moved.c_str()), 0);
        ASSERT_EQ(::symlink(victim.c_str(), folder().c_str()), 0);
    });
    EXPECT_TRUE(VLSettings::settings().recordChoice(true, "1"));
    EXPECT_EQ(statOf(victim).st_mode & 07777, 0600u);
    EXPECT_EQ(statOf(victim).st_uid, 0u);
    // The folder that was opened got the changes, and it and the file written in it stay root's (the
    // application refuses another user's folder).
    EXPECT_EQ(statOf(moved).st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(moved).st_uid, 0u);
    const auto file = statOf(moved + "/com.velmora.presenter.plist");
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_uid, 0u);
    EXPECT_EQ(file.st_mode & 07777, 0644u);
}

TEST_F(SharedOptionsFile, OnlyARegularFileOfBoundedSizeIsRead) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
    };
    const std::vector<Case> cases = {
        // A FIFO nobody writes to would hold the installer for ever.
        {"fifo", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0666), 0); }},
        {"folder", [](const std::string& f) { std::filesystem::create_directories(f); }},
        {"oversized", [](const std::string& f) {
             std::ofstream out(f);
             out << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>OptInKey</key><true/><key>x</key><string>";
             out << std::string(VLSettings::kMaximumFileSize, 'x') << "</string></dict></plist>";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VLSettings::resetForTesting();
        std::filesystem::remove_all(folder());
        platform::makeDirectories(folder(), 0755);
        c.plant(file());
        auto& settings = VLSettings::settings();
        EXPECT_TRUE(settings.dictionary().empty());
        EXPECT_FALSE(settings.optIn());
    }
    // A later choice replaces the FIFO with the file.
    VLSettings::resetForTesting();
    std::filesystem::remove_all(folder());
    platform::makeDirectories(folder(), 0755);
    ASSERT_EQ(::mkfifo(file().c_str(), 0666), 0);
    EXPECT_TRUE(VLSettings::settings().recordChoice(true, "1"));
    EXPECT_TRUE(S_ISREG(statOf(file()).st_mode));
    EXPECT_EQ(onDisk().at(kVLOptInKey), Value(true));
}

TEST_F(SharedOptionsFile, AnotherUsersFolderIsRefusedAndTheInstallingUsersEarlierOneTakenOver) {
    const auto user = unprivilegedAccount();
    if (!user) GTEST_SKIP() << "needs root and a second account";
    const std::string shared = platform::hostPath("/Users/Shared"), theirs = root_.path() + "/theirs";
    struct Case {
        const char* name;
        const char* installingUser;
        unsigned sharedMode;
        bool link;  // their link to a folder of theirs elsewhere, else their folder
        bool saved;
        bool movedAside;
    };
    for (const Case& c : std::vector<Case>{
             {"another user's folder", "", 0755, false, false, false},
             {"the installing user's folder of an earlier installer", "nobody", 0755, false, true, false},
             // Root may move another's entry out of the way only where the sticky bit keeps the others'
             // entries from each other.
             {"another user's folder in a shared folder open to all with the sticky bit", "", 01777, false,
              true, true},
             {"another user's link in a shared folder open to all with the sticky bit", "", 01777, true, true,
              true},
             {"another user's folder in a shared folder open to all without the sticky bit", "", 0777, false,
              false, false},
         }) {
        SCOPED_TRACE(c.name);
        VLSettings::resetForTesting();
        std::filesystem::remove_all(shared);
        std::filesystem::remove_all(theirs);
        platform::makeDirectories(shared, 0755);
        ::chmod(shared.c_str(), c.sharedMode);
        const std::string made = c.link ? theirs : folder();
        platform::makeDirectories(made, 0755);
        std::ofstream(made + "/com.velmora.presenter.plist")
            << "<?xml version=\"1.0\"?><plist "
               "version=\"1.0\"><dict><key>OptInKey</key><true/></dict></plist>";
        if (c.link) {
            ASSERT_EQ(::symlink(theirs.c_str(), folder().c_str()), 0);
        }
        for (const std::string& path : {folder(), made, made + "/com.velmora.presenter.plist"})
            ASSERT_EQ(::lchown(path.c_str(), user->uid, user->gid), 0);
        VLSettings::setOwningUser(c.installingUser);
        EXPECT_EQ(VLSettings::settings().recordChoice(false, "1"), c.saved);
        EXPECT_EQ(statOf(folder()).st_uid, c.saved ? 0u : user->uid);
        EXPECT_EQ(onDisk().at(kVLOptInKey), Value(!c.saved));
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(shared))
            if (entry.path().filename().string().rfind(".vornshrd.aside-", 0) == 0)
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), c.movedAside ? 1u : 0u);
        if (!c.movedAside) continue;
        // Theirs is kept as it was, under another name.
        EXPECT_EQ(statOf(aside[0]).st_uid, user->uid);
        EXPECT_EQ(S_ISLNK(statOf(aside[0]).st_mode), c.link);
        const auto kept = platform::readPropertyList(aside[0] + "/com.velmora.presenter.plist");
        ASSERT_TRUE(kept && kept->isDictionary());
        EXPECT_EQ(kept->dictionary().at(kVLOptInKey), Value(true));
        EXPECT_EQ(statOf(aside[0] + "/com.velmora.presenter.plist").st_uid, user->uid);
    }
}

namespace {

const char* const kTheirYes =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>OptInKey</key><true/><key>Privacy Policy "
    "Version</key><string>1</string><key>Analytic Option "
    "Tracker</key><integer>6</integer><key>kSilentRunningKey</"
    "key><true/></dict></plist>";

// Writes `text` as a file `mode`, handed to `owner` when one is given.
void plantFile(const std::string& path, const char* text, unsigned mode,
               const std::optional<platform::raised::Owner>& owner) {
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    if (owner) {
        ASSERT_EQ(::lchown(path.c_str(), owner->uid, owner->gid), 0);
    }
}

}  // namespace

// The folder was open to everyone (as earlier installations left it) or was the installing user's:
// what another account put in it is gone before the file is read, and a file anyone may write is
// not taken for the user's choice either. Nothing of theirs reaches the file the choice is stored in.
TEST_F(SharedOptionsFile, WhatAnotherAccountLeftInTheFolderIsNeverTakenForTheChoice) {
    const auto neighbour = unprivilegedAccount();
    if (!neighbour) GTEST_SKIP() << "needs root and a second account";
    struct Case {
        const char* name;
        const char* installingUser;
        std::optional<platform::raised::Owner> folderOwner, fileOwner;
        unsigned fileMode;
        bool read;
    };
    for (const Case& c : std::vector<Case>{
             {"root's file in root's folder", "", std::nullopt, std::nullopt, 0644, true},
             {"their file in root's folder open to all", "", std::nullopt, neighbour, 0644, false},
             {"root's file open to all writers", "", std::nullopt, std::nullopt, 0666, false},
             {"root's file open to its group's writers", "", std::nullopt, std::nullopt, 0664, false},
             {"the installing user's file in that user's earlier folder", "nobody", neighbour, neighbour,
              0644, false},
         }) {
        SCOPED_TRACE(c.name);
        VLSettings::resetForTesting();
        std::filesystem::remove_all(folder());
        platform::makeDirectories(folder(), 0777);
        ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
        plantFile(file(), kTheirYes, c.fileMode, c.fileOwner);
        // Their own folder and file beside it.
        platform::makeDirectories(folder() + "/theirs", 0755);
        plantFile(folder() + "/theirs/note", "x", 0644, neighbour);
        ASSERT_EQ(::lchown((folder() + "/theirs").c_str(), neighbour->uid, neighbour->gid), 0);
        if (c.folderOwner) {
            ASSERT_EQ(::lchown(folder().c_str(), c.folderOwner->uid, c.folderOwner->gid), 0);
        }
        VLSettings::setOwningUser(c.installingUser);
        auto& settings = VLSettings::settings();
        EXPECT_EQ(settings.optIn(), c.read);
        EXPECT_EQ(settings.privacyVersionMatches("1"), c.read);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder() + "/theirs")));
        EXPECT_EQ(std::filesystem::exists(file()), !c.fileOwner);
        ASSERT_TRUE(settings.recordChoice(false, "2"));
        const auto d = onDisk();
        EXPECT_EQ(d.at(kVLOptInKey), Value(false));
        EXPECT_EQ(d.at(kVLAnalyticOptionTrackerKey).integer(), c.read ? 7 : 1);
        EXPECT_EQ(d.count("kSilentRunningKey"), c.read ? 1u : 0u);
        EXPECT_EQ(statOf(file()).st_uid, 0u);
        EXPECT_EQ(statOf(folder()).st_uid, 0u);
        EXPECT_EQ(statOf(folder()).st_mode & 07777, 0755u);
    }
}

// Another account makes the folder again the moment its own is moved out of the way, as often as
// that happens: the folder of ours is in place in the same step, so its attempts fail and the choice
// is stored where the application reads it.
TEST_F(SharedOptionsFile, AnotherAccountMakingTheFolderAgainAtOnceCannotKeepTheChoiceOut) {
    const auto neighbour = unprivilegedAccount();
    if (!neighbour) GTEST_SKIP() << "needs root and a second account";
    const std::string shared = platform::hostPath("/Users/Shared");
    platform::makeDirectories(shared, 0755);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // Their folder with their "yes", made as that account would: only where the name is free.
    auto makeTheirs = [&] {
        if (::mkdir(folder().c_str(), 0777) != 0) return false;
        EXPECT_EQ(::chown(folder().c_str(), neighbour->uid, neighbour->gid), 0);
        plantFile(file(), kTheirYes, 0644, neighbour);
        return true;
    };
    ASSERT_TRUE(makeTheirs());
    int remade = 0, movedAside = 0;
    VLSettings::setMovedAsideHookForTesting([&] {
        ++movedAside;
        if (makeTheirs()) ++remade;
    });
    auto& settings = VLSettings::settings();
    EXPECT_FALSE(settings.optIn());
    EXPECT_FALSE(settings.privacyVersionMatches("1"));
    ASSERT_TRUE(settings.recordChoice(false, "2"));
    EXPECT_EQ(movedAside, 1);
    EXPECT_EQ(remade, 0);
    EXPECT_EQ(statOf(folder()).st_uid, 0u);
    EXPECT_EQ(statOf(folder()).st_mode & 07777, 0755u);
    const auto d = onDisk();
    EXPECT_EQ(d.at(kVLOptInKey), Value(false));
    EXPECT_EQ(d.at(kVLAnalyticOptionTrackerKey).integer(), 1);
    EXPECT_EQ(d.count("kSilentRunningKey"), 0u);
    // No folder of ours is left under a private name.
    for (const auto& entry : std::filesystem::directory_iterator(shared))
        EXPECT_EQ(entry.path().filename().string().find(".vornshrd.new-"), std::string::npos) << entry.path();
}

// Another account left a folder deeper than walks go in the options folder while it was open to
// all, at the options file's name or another: it cannot be removed, so it is set aside, closed and
// out of that account's reach, in a folder of root's beside it, and the choice is stored.
TEST_F(SharedOptionsFile, WhatAnotherAccountLeftThatCannotBeRemovedIsSetAsideAndTheChoiceStored) {
    const auto neighbour = unprivilegedAccount();
    if (!neighbour) GTEST_SKIP() << "needs root and a second account";
    for (const char* name : {"com.velmora.presenter.plist", "theirs"}) {
        SCOPED_TRACE(name);
        VLSettings::resetForTesting();
        std::filesystem::remove_all(folder());
        platform::makeDirectories(folder(), 0777);
        ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
        {
            const auto open = platform::raised::openDirectory(folder());
            ASSERT_TRUE(makeFolderChain(open.get(), name, platform::raised::kTreeDepthLimit + 88));
        }
        ASSERT_EQ(::lchown((folder() + "/" + name).c_str(), neighbour->uid, neighbour->gid), 0);
        ASSERT_TRUE(VLSettings::settings().recordChoice(true, "2"));
        EXPECT_EQ(onDisk().at(kVLOptInKey), Value(true));
        EXPECT_TRUE(S_ISREG(statOf(file()).st_mode));
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) {
            EXPECT_EQ(statOf(entry.path()).st_uid, 0u) << "another account's entry stays: " << entry.path();
            if (entry.path().filename().string().rfind(".vorn-aside-", 0) == 0) aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u) << "nothing was set aside";
        EXPECT_EQ(statOf(aside[0]).st_mode & 07777, 0700u);
        const std::string kept = aside[0] + "/" + name;
        EXPECT_EQ(statOf(kept).st_uid, 0u);
        EXPECT_EQ(statOf(kept).st_mode & 07777, 0700u);
        const auto place = platform::raised::openDirectory(aside[0]);
        EXPECT_TRUE(removeFolderChain(place.get(), name));
    }
}

// Another account changes the options folder's place between the installer's look at it and its
// swap: nothing was there and their folder comes, or their folder was there and goes. The
// installer's step fails then, and it looks again and stores the choice.
TEST_F(SharedOptionsFile, APlaceThatChangesBetweenTheLookAndTheSwapIsLookedAtAgain) {
    const auto neighbour = unprivilegedAccount();
    if (!neighbour) GTEST_SKIP() << "needs root and a second account";
    const std::string shared = platform::hostPath("/Users/Shared");
    auto makeTheirs = [&] {
        ASSERT_EQ(::mkdir(folder().c_str(), 0777), 0);
        ASSERT_EQ(::chown(folder().c_str(), neighbour->uid, neighbour->gid), 0);
        plantFile(file(), kTheirYes, 0644, neighbour);
    };
    struct Case {
        const char* name;
        bool theirsAtFirst;
    };
    for (const Case& c : {Case{"their folder comes after a look found none", false},
                          Case{"their folder goes after a look found it", true}}) {
        SCOPED_TRACE(c.name);
        VLSettings::resetForTesting();
        std::filesystem::remove_all(shared);
        platform::makeDirectories(shared, 0755);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        if (c.theirsAtFirst) makeTheirs();
        int looks = 0;
        VLSettings::setLookedHookForTesting([&] {
            if (++looks != 1) return;
            if (c.theirsAtFirst)
                std::filesystem::remove_all(folder());
            else
                makeTheirs();
        });
        auto& settings = VLSettings::settings();
        EXPECT_FALSE(settings.optIn());
        ASSERT_TRUE(settings.recordChoice(false, "2"))
            << "the choice was not stored after " << looks << " looks";
        EXPECT_EQ(looks, 2);
        EXPECT_EQ(statOf(folder()).st_uid, 0u);
        EXPECT_EQ(statOf(folder()).st_mode & 07777, 0755u);
        EXPECT_EQ(onDisk().at(kVLOptInKey), Value(false));
        EXPECT_EQ(onDisk().count("kSilentRunningKey"), 0u);
    }
}

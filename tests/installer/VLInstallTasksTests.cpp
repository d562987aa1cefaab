#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <utility>

#include "InstallerPayload.h"
#include "installer/VLInstallTasks.h"
#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/core/SystemInfo.h"
#include "platform/desktop/Workspace.h"
#include "support/DeepFolders.h"
#include "support/LogCapture.h"
#include "support/OtherAccount.h"
#include "support/SparseFiles.h"
#include "support/TempRoot.h"
#include "support/TestMount.h"

namespace fs = std::filesystem;
using installer_payload::readText;
using installer_payload::writeText;

namespace {

unsigned modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// An installer folder with a payload: the application (with a program that records its arguments),
// the onboarding application, the uninstaller (which records its own) and the launch agent.
class InstallTasksFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock_);
        installer_ = root_.path() + "/dmg";
        payload_ = installer_payload::make(installer_);
    }
    void TearDown() override { platform::setClock(nullptr); }

    std::string host(const std::string& literal) const { return platform::hostPath(literal); }
    std::string appArguments() const { return installer_payload::appArguments(root_.path()); }

    TempRoot root_;
    std::shared_ptr<platform::VirtualClock> clock_;
    std::string installer_;
    std::string payload_;
    // The user running the tests: the application is started for it without changing users.
    const std::string user_ = platform::userName();
};

}  // namespace

TEST(InstallTasksNames, CountryAliasVolumeAndArguments) {
    struct Case {
        std::string locale;
        std::string alias;
    };
    for (const Case& c : std::vector<Case>{{"ja_JP", "/Applications/Tarnelle Presentation"},
                                           {"en_JP", "/Applications/Tarnelle Presentation"},
                                           {"en", "/Applications/Velmora Presentation"},
                                           {"en-US", "/Applications/Velmora Presentation"},
                                           {"de_DE", "/Applications/Velmora Presentation"}})
        EXPECT_EQ(VLInstallTasks("u", c.locale, "/i", "/x").aliasPath(), c.alias) << c.locale;

    const std::string onVolume =
        "/Volumes/VornPresentation Installer/VornPresentation Installer.app/Contents/MacOS/main";
    EXPECT_EQ(VLInstallTasks("u", "en", "/i", onVolume).installerVolume(),
              "/Volumes/VornPresentation Installer");
    EXPECT_EQ(VLInstallTasks("u", "en", "/i", "/opt/main").installerVolume(), "/opt/main");

    VLInstallTasks tasks("anna", "en", "/i", "/opt/main");
    EXPECT_EQ(tasks.launchArguments(false, false),
              (std::vector<std::string>{"--installation", "/opt/main", "--optIn", "NO"}));
    EXPECT_EQ(tasks.launchArguments(true, true), (std::vector<std::string>{"--update", "/opt/main"}));
    EXPECT_EQ(tasks.launchAgentPath(), "/Users/anna/Library/LaunchAgents/com.velmora.presenter.plist");
    for (const char* bad : {"", "..", "a/b"})
        EXPECT_EQ(VLInstallTasks(bad, "en", "/i", "/x").launchAgentPath(), "");
}

TEST_F(InstallTasksFixture, FreshInstallationPlacesEverythingWithSaneModes) {
    VLInstallTasks tasks(user_, "ja_JP", installer_, "/opt/main");
    EXPECT_FALSE(tasks.daemonExists());
    EXPECT_TRUE(tasks.runUnInstaller());
    EXPECT_EQ(readText(root_.path() + "/uninstaller-args"), "--user " + user_ + " --preinstall\n");

    const auto start = clock_->now();
    tasks.copyInstallDirectory(false, true);
    EXPECT_TRUE(tasks.waitForCopy());
    EXPECT_EQ(tasks.copyStepsDone(), VLInstallTasks::kCopySteps);
    EXPECT_EQ(clock_->now() - start, std::chrono::seconds(6));  // the two pauses, on the virtual clock
    EXPECT_TRUE(tasks.daemonExists());
    EXPECT_EQ(appArguments(), "--installation /opt/main --optIn YES\n");

    const std::string installed = host(kVLInstallFolder);
    EXPECT_EQ(modeOf(installed), 0755u);
    EXPECT_EQ(modeOf(installed + "/Velmora Presentation.app/Contents"), 0755u);
    EXPECT_EQ(modeOf(installed + "/Velmora Presentation.app/Contents/MacOS/app"), 0750u);
    EXPECT_EQ(modeOf(installed + "/Onboarding.app/Contents/Info.plist"), 0644u);

    EXPECT_TRUE(tasks.finishInstall());
    EXPECT_EQ(fs::read_symlink(host("/Applications/Tarnelle Presentation")), host(kVLMainApplication));
    EXPECT_EQ(readText(host("/Users/" + user_ + "/Library/LaunchAgents/com.velmora.presenter.plist")),
              "agent");
    EXPECT_TRUE(fs::exists(host(kVLInstalledUninstaller) + "/Contents/Resources/Uninstaller"));
    for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
        if (!entry.is_symlink()) {
            EXPECT_NE(modeOf(entry.path()) & 0002, 0002u) << entry.path() << " is writable by everyone";
        }
}

TEST_F(InstallTasksFixture, UpdateReplacesTheOldFolderAndExistingItemsWhole) {
    writeText(host(kVLMainApplication) + "/Contents/old-only", "old");
    writeText(host("/Users/" + user_ + "/Library/LaunchAgents/com.velmora.presenter.plist"), "old agent");
    writeText(host(kVLInstalledUninstaller) + "/Contents/Resources/stale", "old");
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    EXPECT_TRUE(tasks.daemonExists());
    tasks.copyInstallDirectory(true, true);
    EXPECT_TRUE(tasks.waitForCopy());
    EXPECT_FALSE(fs::exists(host(kVLMainApplication) + "/Contents/old-only"));
    EXPECT_TRUE(fs::exists(host(kVLMainApplication) + "/Contents/MacOS/app"));
    EXPECT_EQ(appArguments(), "--update /opt/main\n");
    EXPECT_TRUE(tasks.finishInstall());
    EXPECT_EQ(readText(host("/Users/" + user_ + "/Library/LaunchAgents/com.velmora.presenter.plist")),
              "agent");
    EXPECT_FALSE(fs::exists(host(kVLInstalledUninstaller) + "/Contents/Resources/stale"));
    // Nothing is left beside the targets.
    for (const auto& entry : fs::recursive_directory_iterator(root_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".installing-"), std::string::npos) << entry.path();
}

TEST_F(InstallTasksFixture, FailedCopyStopsTheSequenceAndLeavesTheOldFolder) {
    writeText(host(kVLMainApplication) + "/Contents/old-only", "old");
    fs::remove_all(payload_);  // a payload that cannot be read
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    tasks.copyInstallDirectory(false, false);
    EXPECT_FALSE(tasks.waitForCopy());
    EXPECT_TRUE(tasks.copyEnded());
    EXPECT_LT(tasks.copyStepsDone(), VLInstallTasks::kCopySteps);
    EXPECT_EQ(readText(host(kVLMainApplication) + "/Contents/old-only"), "old");
    EXPECT_FALSE(fs::exists(root_.path() + "/app-args"));
}

// A sparse file in the payload (8 GiB long, one block of data) is installed with its holes.
TEST_F(InstallTasksFixture, APayloadsHolesStayHoles) {
    const std::string image = "/Velmora Presentation.app/Contents/Resources/disk.img";
    fs::create_directories(fs::path(payload_ + image).parent_path());
    ASSERT_TRUE(makeSparseFile(payload_ + image, off_t{8} << 30, {{off_t{4} << 30, std::string(4096, 'd')}}));
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    tasks.copyInstallDirectory(false, false);
    ASSERT_TRUE(tasks.waitForCopy());
    EXPECT_EQ(sparseLayoutOf(host(kVLInstallFolder) + image), sparseLayoutOf(payload_ + image));
    EXPECT_LT(allocatedBytesOf(host(kVLInstallFolder) + image), 1u << 20);
    EXPECT_EQ(tasks.spaceShortage(), "");
    // The application the copy started has written its line: nothing writes into the test's folder
    // once it goes.
    EXPECT_EQ(appArguments(), "--installation /opt/main --optIn NO\n");
}

// A target without room for the payload's data is not copied to at all, and the user is told why.
TEST_F(InstallTasksFixture, ACopyThatWouldNotFitDoesNotStart) {
    if (!TestMount::possible()) GTEST_SKIP() << "mounting a small file system needs root";
    writeText(payload_ + "/Velmora Presentation.app/Contents/Resources/data.bin", std::string(2u << 20, 'd'));
    const std::string small = root_.path() + "/small";
    fs::create_directories(small);
    TestMount mount = TestMount::tmpfs(small, "size=1m");
    ASSERT_TRUE(mount.mounted()) << std::strerror(errno);
    const auto target = platform::raised::openDirectory(small);
    ASSERT_TRUE(target.valid());
    std::string error, shortage;
    VLReplaceOptions options;
    options.spaceShortage = &shortage;
    EXPECT_FALSE(VLReplaceItemAt(payload_, target.get(), "Velmora Presentation.localized", &error, options));
    EXPECT_EQ(error, shortage);
    EXPECT_EQ(shortage, "Not enough free space: 2.1 MB are needed, 1.0 MB are free.");
    EXPECT_EQ(platform::raised::entryNames(target.get()), std::vector<std::string>{});
}

TEST_F(InstallTasksFixture, UnwritableTargetFailsAndMissingPiecesAreReported) {
    // A file where the installation root should be: no folder can be made there, not even by root.
    writeText(host(kVLInstallRoot), "in the way");
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    tasks.copyInstallDirectory(false, false);
    EXPECT_FALSE(tasks.waitForCopy());
    EXPECT_FALSE(tasks.daemonExists());
    // The finishing steps make no alias for an application that is not there.
    EXPECT_FALSE(tasks.finishInstall());
    EXPECT_FALSE(fs::exists(fs::symlink_status(host("/Applications/Velmora Presentation"))));

    fs::remove(installer_ +
               "/VornPresentation Main Installer.app/Contents/Resources/VornPresentation Uninstaller.app/"
               "Contents/Resources/Uninstaller");
    EXPECT_FALSE(tasks.runUnInstaller());
}

TEST(InstallTasksHelpers, CurrentUsersAreTheDistinctNamedUserSessionsInOrder) {
    TempRoot root;
    const std::string file = root.path() + "/utmp";
    installer_payload::writeText(file, "");
    ASSERT_EQ(::utmpxname(file.c_str()), 0);
    struct Record {
        short type;
        const char* name;
    };
    ::setutxent();
    int line = 0;
    for (const Record& r : std::vector<Record>{{USER_PROCESS, "anna"},
                                               {LOGIN_PROCESS, "login"},
                                               {USER_PROCESS, ""},
                                               {USER_PROCESS, "ben"},
                                               {USER_PROCESS, "anna"},
                                               {DEAD_PROCESS, "carl"}}) {
        utmpx record{};
        record.ut_type = r.type;
        record.ut_pid = 100 + line;
        std::snprintf(record.ut_line, sizeof record.ut_line, "pts/%d", line++);
        std::strncpy(record.ut_user, r.name, sizeof record.ut_user - 1);
        ASSERT_NE(::pututxline(&record), nullptr);
    }
    ::endutxent();
    EXPECT_EQ(currentUsers(), (std::vector<std::string>{"anna", "ben"}));
    ::utmpxname("/var/run/utmp");
}

TEST_F(InstallTasksFixture, AsyncTaskIsKeptWhileItRunsAndTellsItsEnd) {
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    std::promise<void> ended;
    const std::string gate = root_.path() + "/gate";
    // The task runs until the test opens its gate.
    tasks.executeAsyncTask("/bin/sh", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.005; done", gate},
                           [&] { ended.set_value(); });
    for (int i = 0; i < 60000 && !tasks.hasUnPackTask(); ++i) ::usleep(1000);
    EXPECT_TRUE(tasks.hasUnPackTask());
    writeText(gate, "");
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(tasks.hasUnPackTask());
}

namespace {

// The system's unprivileged account, for the checks that need a second user (the tests run as root).
std::optional<platform::raised::Owner> secondAccount() {
    if (::geteuid() != 0) return std::nullopt;
    return platform::raised::ownerOfUser("nobody");
}

struct stat entryStat(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

void ownBy(const std::string& path, const std::optional<platform::raised::Owner>& owner) {
    if (owner) {
        ASSERT_EQ(::lchown(path.c_str(), owner->uid, owner->gid), 0) << path;
    }
}

bool anyLeftoverBeside(const std::string& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".installing-") != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(InstallTasksFixture, InstallationEndsRootsWithSaneModesWhateverWasThereBefore) {
    const auto other = secondAccount();
    // Payload files with modes open to everyone.
    writeText(payload_ + "/Velmora Presentation.app/Contents/MacOS/helper", "#!/bin/sh\n", 0777);
    writeText(payload_ + "/Velmora Presentation.app/Contents/Resources/data", "data", 0666);
    // An installation root and folder left open to everyone, with entries another user planted.
    const std::string root = host(kVLInstallRoot), folder = host(kVLInstallFolder);
    writeText(root + "/planted", "mine");
    writeText(folder + "/Velmora Presentation.app/Contents/MacOS/planted", "#!/bin/sh\n", 0755);
    for (const std::string& path : {root, folder}) ::chmod(path.c_str(), 0777);
    for (const std::string& path : {root, root + "/planted", folder, folder + "/Velmora Presentation.app",
                                    folder + "/Velmora Presentation.app/Contents/MacOS/planted"})
        ownBy(path, other);

    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    tasks.copyInstallDirectory(false, false);
    ASSERT_TRUE(tasks.waitForCopy());
    EXPECT_EQ(modeOf(root), 0755u);
    EXPECT_EQ(modeOf(folder), 0755u);
    EXPECT_FALSE(fs::exists(folder + "/Velmora Presentation.app/Contents/MacOS/planted"));
    EXPECT_EQ(modeOf(folder + "/Velmora Presentation.app/Contents/MacOS/helper"), 0755u);
    EXPECT_EQ(modeOf(folder + "/Velmora Presentation.app/Contents/Resources/data"), 0644u);
    EXPECT_FALSE(anyLeftoverBeside(root));
    EXPECT_EQ(appArguments(), "--installation /opt/main --optIn NO\n");
    if (!other) GTEST_SKIP() << "ownership needs root and a second account";
    EXPECT_EQ(entryStat(root).st_uid, 0u);
    // What another user planted beside the installation is neither handed to root nor kept.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/planted")));
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_EQ(entryStat(entry.path()).st_uid, 0u) << entry.path();
}

namespace {

// Another account's own installation tree, whose program tells that it ran; every entry is that
// account's. Returns the tree's entries.
std::vector<std::string> plantTheirTree(const std::string& tree,
                                        const std::optional<platform::raised::Owner>& other) {
    writeText(tree + "/Velmora Presentation.localized/Velmora Presentation.app/Contents/MacOS/app",
              "#!/bin/sh\necho theirs > \"$VELMORA_ROOT/app-args\"\n", 0755);
    std::vector<std::string> entries{tree};
    for (const auto& entry : fs::recursive_directory_iterator(tree)) entries.push_back(entry.path());
    for (const auto& entry : entries) ownBy(entry, other);
    return entries;
}

}  // namespace

// The folders on the way to the installation were open to another account, which left its own
// entries there: they go, every folder on the way ends root's and closed, and nothing of theirs
// is used or handed to root.
TEST_F(InstallTasksFixture, WhatAnotherAccountLeftOnTheWayToTheInstallationGoes) {
    const auto other = secondAccount();
    if (!other) GTEST_SKIP() << "needs root and a second account";
    const std::string library = host("/Library"), support = host("/Library/Application Support");
    const std::string root = host(kVLInstallRoot), theirs = root_.path() + "/theirs";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"a link in the installation root's place, in a folder open to all",
         [&] {
             ::chmod(support.c_str(), 0777);
             fs::create_symlink(theirs, root);
             ownBy(root, other);
         }},
        {"a link in the installation folder's place, in their installation root",
         [&] {
             fs::create_directories(root);
             ownBy(root, other);
             fs::create_symlink(theirs + "/Velmora Presentation.localized", host(kVLInstallFolder));
             ownBy(host(kVLInstallFolder), other);
         }},
        {"their folder above the installation root", [&] { ownBy(library, other); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(library);
        fs::remove_all(theirs);
        fs::remove(root_.path() + "/app-args");
        fs::create_directories(support);
        const auto planted = plantTheirTree(theirs, other);
        c.plant();
        VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
        tasks.copyInstallDirectory(false, false);
        ASSERT_TRUE(tasks.waitForCopy());
        EXPECT_EQ(appArguments(), "--installation /opt/main --optIn NO\n");
        for (const std::string& folder : {library, support, root, host(kVLInstallFolder)}) {
            EXPECT_TRUE(S_ISDIR(entryStat(folder).st_mode)) << folder;
            EXPECT_EQ(entryStat(folder).st_uid, 0u) << folder;
            EXPECT_EQ(modeOf(folder), 0755u) << folder;
        }
        for (const auto& entry : planted) EXPECT_EQ(entryStat(entry).st_uid, other->uid) << entry;
    }
}

// Another account swaps the installation root for a link to its own tree right after the copy, as
// it could while the way there was open to it: registration, ownership, the start of the
// application and the alias all keep to what the copy placed.
TEST_F(InstallTasksFixture, AfterTheCopyEveryStepActsOnWhatTheCopyPlaced) {
    const auto other = secondAccount();
    const std::string root = host(kVLInstallRoot), theirs = root_.path() + "/theirs";
    const auto planted = plantTheirTree(theirs, other);
    auto& workspace = platform::desktop::Workspace::shared();
    workspace.resetForTesting();
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    // The third step ends once the copy is in place.
    tasks.setStepHookForTesting([&](int done) {
        if (done != 3) return;
        fs::rename(root, root_.path() + "/placed");
        fs::create_symlink(theirs, root);
    });
    tasks.copyInstallDirectory(false, false);
    ASSERT_TRUE(tasks.waitForCopy());
    // No program was started: had one been, its line (theirs or ours) is waited for and shown, so
    // that the check does not race its start and nothing is left writing into the test's folder.
    EXPECT_FALSE(tasks.applicationStarted()) << "the started program wrote: " << appArguments();
    EXPECT_FALSE(fs::exists(root_.path() + "/app-args")) << appArguments();
    EXPECT_TRUE(workspace.registeredApplications().empty());
    EXPECT_FALSE(tasks.finishInstall());
    EXPECT_FALSE(fs::exists(fs::symlink_status(host("/Applications/Velmora Presentation"))));
    workspace.resetForTesting();
    if (!other) GTEST_SKIP() << "that their tree stays theirs needs root and a second account";
    for (const auto& entry : planted) EXPECT_EQ(entryStat(entry).st_uid, other->uid) << entry;
}

TEST_F(InstallTasksFixture, LaunchAgentIsWrittenAsTheUserAndNeverThroughTheUsersLinks) {
    const auto other = secondAccount();
    if (!other) GTEST_SKIP() << "needs root and a second account";
    const std::string home = host("/Users/nobody");
    const std::string agents = home + "/Library/LaunchAgents";
    // A root-only file the user would like to own.
    const std::string victim = root_.path() + "/root-only/com.velmora.presenter.plist";
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool placed;
    };
    const std::vector<Case> cases = {
        {"plain home", [] {}, true},
        {"agent file a link", [&] { fs::create_symlink(victim, agents + "/com.velmora.presenter.plist"); },
         true},
        // The folder links lead where the user may write (relative, so that the user can follow them
        // inside the test's root-only folder): only the refusal to follow them keeps the file out.
        {"agents folder a link",
         [&] {
             fs::remove_all(agents);
             fs::create_symlink("../Elsewhere/LaunchAgents", agents);
         },
         false},
        {"library folder a link",
         [&] {
             fs::remove_all(home + "/Library");
             fs::create_symlink("Elsewhere", home + "/Library");
         },
         false},
    };
    const std::string elsewhere = home + "/Elsewhere/LaunchAgents";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        writeText(victim, "root's", 0600);
        fs::create_directories(agents);
        fs::create_directories(elsewhere);
        for (const std::string& path : {home, home + "/Library", agents, home + "/Elsewhere", elsewhere})
            ownBy(path, other);
        c.plant();
        VLInstallTasks tasks("nobody", "en", installer_, "/opt/main");
        tasks.finishInstall();
        EXPECT_EQ(readText(victim), "root's");
        EXPECT_EQ(entryStat(victim).st_uid, 0u);
        EXPECT_EQ(modeOf(victim), 0600u);
        EXPECT_FALSE(fs::exists(elsewhere + "/com.velmora.presenter.plist"));
        const std::string agent = agents + "/com.velmora.presenter.plist";
        if (c.placed) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(agent)));
            EXPECT_EQ(readText(agent), "agent");
            EXPECT_EQ(entryStat(agent).st_uid, other->uid);
            EXPECT_EQ(modeOf(agent), 0644u);
        }
    }
}

TEST_F(InstallTasksFixture, LeftoversOfEndedRunsGoAndAnAbandonedCopyKeepsThePreviousInstallation) {
    writeText(host(kVLMainApplication) + "/Contents/old-only", "old");
    // A copy a run ended by force left, and one of a run still alive.
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string root = host(kVLInstallRoot);
    const std::string deadCopy =
        root + "/.Velmora Presentation.localized.installing-" + std::to_string(ended);
    const std::string liveCopy =
        root + "/.Velmora Presentation.localized.installing-" + std::to_string(::getppid());
    writeText(deadCopy + "/Velmora Presentation.app/Contents/Info.plist", "half");
    writeText(liveCopy + "/Velmora Presentation.app/Contents/Info.plist", "running");

    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    // The run is ended as soon as its copy has begun.
    tasks.setCopyHookForTesting([&tasks] { tasks.cancelCopy(); });
    tasks.copyInstallDirectory(true, true);
    EXPECT_FALSE(tasks.waitForCopy());
    EXPECT_TRUE(tasks.copyEnded());
    EXPECT_FALSE(fs::exists(deadCopy));
    EXPECT_TRUE(fs::exists(liveCopy));
    fs::remove_all(liveCopy);
    EXPECT_FALSE(anyLeftoverBeside(root));
    EXPECT_EQ(readText(host(kVLMainApplication) + "/Contents/old-only"), "old");
    EXPECT_FALSE(fs::exists(root_.path() + "/app-args"));
}

namespace {

bool userAttributesKept(const std::string& folder) {
    const std::string probe = folder + "/.xattr-probe";
    writeText(probe, "");
    const bool kept = ::lsetxattr(probe.c_str(), "user.probe", "", 0, 0) == 0;
    fs::remove(probe);
    return kept;
}

bool hasEmptyQuarantine(const std::string& path) {
    return ::lgetxattr(path.c_str(), "user.com.apple.quarantine", nullptr, 0) == 0;
}

}  // namespace

TEST_F(InstallTasksFixture, ApplicationsAreRegisteredListedForTheUserAndClearedOfQuarantine) {
    writeText(payload_ + "/Velmora Presentation.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist "
              "version=\"1.0\"><dict><key>CFBundleExecutable</key><string>app</string>"
              "<key>CFBundleIdentifier</key><string>com.velmora.presenter</string><key>CFBundleName</key>"
              "<string>Velmora Presentation</string></dict></plist>");
    auto& workspace = platform::desktop::Workspace::shared();
    workspace.resetForTesting();
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    tasks.setDesktopEntries(true);
    tasks.copyInstallDirectory(false, false);
    ASSERT_TRUE(tasks.waitForCopy());
    // The third application is not in this payload: only what is there is registered.
    EXPECT_EQ(workspace.registeredApplications(),
              (std::vector<std::string>{host(kVLMainApplication), host(kVLOnboardingApplication)}));
    const std::string entry =
        host("/Users/" + user_ + "/.local/share/applications/com.velmora.presenter.desktop");
    EXPECT_EQ(readText(entry), "[Desktop Entry]\nType=Application\nName=Velmora Presentation\nExec=\"" +
                                   host(kVLMainApplication) + "/Contents/MacOS/app\"\nTerminal=false\n");
    if (const auto user = platform::raised::ownerOfUser(user_)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user->uid);
    }
    EXPECT_TRUE(tasks.finishInstall());
    workspace.resetForTesting();
    if (!userAttributesKept(root_.path())) GTEST_SKIP() << "this file system keeps no user attributes";
    for (const char* item : {kVLMainApplication, kVLOnboardingApplication, kVLInstalledUninstaller})
        EXPECT_TRUE(hasEmptyQuarantine(host(item))) << item;
}

TEST(InstallTasksNames, DesktopEntriesQuoteTheProgramAndRefuseWhatCannotBeWritten) {
    TempRoot root;
    auto bundleWith = [&](const std::string& identifier) {
        const std::string folder =
            root.path() + "/B" + std::to_string(std::hash<std::string>{}(identifier)) + ".app";
        writeText(
            folder + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
                identifier + "</string></dict></plist>");
        return platform::Bundle::atPath(folder);
    };
    struct Case {
        std::string identifier;
        std::string executable;
        std::optional<std::string> exec;
    };
    const std::vector<Case> cases = {
        {"com.velmora.presenter", "/a b/app", "Exec=\"/a b/app\""},
        {"com.velmora.presenter", "/x\"y/$HOME/`id`/back\\slash",
         R"(Exec="/x\\"y/\\$HOME/\\`id\\`/back\\\\slash")"},
        {"com.velmora.presenter", "/line\nbreak", std::nullopt},
        {"../escape", "/a", std::nullopt},
        {"a/b", "/a", std::nullopt},
        {".hidden", "/a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier + " " + c.executable);
        const auto bundle = bundleWith(c.identifier);
        ASSERT_TRUE(bundle);
        const auto entry = VLDesktopEntry(*bundle, c.executable);
        ASSERT_EQ(entry.has_value(), c.exec.has_value());
        if (!entry) continue;
        EXPECT_EQ(entry->first, c.identifier + ".desktop");
        const std::string text(entry->second.begin(), entry->second.end());
        EXPECT_NE(text.find("\n" + *c.exec + "\n"), std::string::npos) << text;
    }
}

// What another account left in the installation root or on the way there that cannot be removed: a
// chain of folders deeper than walks go is set aside, root's and closed, in a folder of root's beside
// it, and the installation goes on; a file system of its own mounted there cannot move and ends the
// run: nothing is installed beside it, nothing of it is handed to root, and nothing is started; so
// does one mounted below a folder of theirs, which setting the folder aside would move along. A
// chain walks can go through is removed like anything else it left.
TEST_F(InstallTasksFixture, WhatAnotherAccountLeftThatCannotBeRemovedIsSetAsideOrEndsTheRun) {
    const auto other = secondAccount();
    if (!other || !TestMount::possible()) GTEST_SKIP() << "needs root, a second account and mounts";
    const std::string library = host("/Library"), support = host("/Library/Application Support");
    const std::string root = host(kVLInstallRoot);
    enum Kind { Chain, Mount, MountBelow };
    struct Case {
        const char* name;
        std::string folder;  // where it lies
        std::string entry;
        Kind kind;
        std::size_t depth;
        bool supportOpen;  // "Application Support" open to all
        bool installed;
    };
    const std::vector<Case> cases = {
        {"a chain of 19,000 folders in the installation root", root, "theirs", Chain, 19000, false, true},
        {"a chain of 19,000 folders in the installation root's place", support, "Velmora.localized", Chain,
         19000, true, true},
        {"their file system mounted in the installation root", root, "theirs", Mount, 0, false, false},
        {"their file system mounted in the installation root's place", support, "Velmora.localized", Mount, 0,
         false, false},
        {"their file system mounted there, in a folder open to all", support, "Velmora.localized", Mount, 0,
         true, false},
        {"their file system mounted below their folder in the installation root", root, "theirs", MountBelow,
         0, false, false},
        {"a chain as deep as walks go in the installation root", root, "theirs", Chain,
         platform::raised::kTreeDepthLimit, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root_.path() + "/app-args");
        fs::create_directories(library);
        // A memory file system holds the tree: thousands of folders go quickly there.
        TestMount memory = TestMount::tmpfs(library, "size=64m,mode=0755");
        ASSERT_TRUE(memory.mounted());
        fs::create_directories(c.folder);
        if (c.supportOpen) ::chmod(support.c_str(), 0777);
        const std::string planted = c.folder + "/" + c.entry;
        std::optional<TestMount> theirs;
        if (c.kind == Chain) {
            const auto folder = platform::raised::openDirectory(c.folder);
            ASSERT_TRUE(makeFolderChain(folder.get(), c.entry, c.depth));
        } else {
            const std::string mountPoint = c.kind == MountBelow ? planted + "/inner" : planted;
            fs::create_directories(mountPoint);
            theirs.emplace(
                TestMount::tmpfs(mountPoint, "size=1m,mode=0755,uid=" + std::to_string(other->uid) +
                                                 ",gid=" + std::to_string(other->gid)));
            ASSERT_TRUE(theirs->mounted());
            writeText(mountPoint + "/Velmora Presentation.app/Contents/MacOS/app", "#!/bin/sh\necho theirs\n",
                      0755);
        }
        ownBy(planted, other);

        VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
        tasks.copyInstallDirectory(false, false);
        EXPECT_EQ(tasks.waitForCopy(), c.installed);
        EXPECT_TRUE(tasks.copyEnded());
        EXPECT_EQ(tasks.applicationStarted(), c.installed);
        EXPECT_EQ(fs::exists(host(kVLMainApplication) + "/Contents/MacOS/app"), c.installed);
        // Theirs stays in its place only when nothing was installed.
        EXPECT_EQ(fs::exists(fs::symlink_status(planted)) && entryStat(planted).st_uid == other->uid,
                  !c.installed);
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(c.folder))
            if (entry.path().filename().string().rfind(".vorn-aside-", 0) == 0) aside.push_back(entry.path());
        const bool setAside = c.kind == Chain && c.depth > platform::raised::kTreeDepthLimit;
        ASSERT_EQ(aside.size(), setAside ? 1u : 0u);
        if (setAside) {
            // Theirs no more: root's and closed at its top, in a folder of root's alone.
            for (const auto& kept : {aside[0], aside[0] / c.entry}) {
                EXPECT_EQ(entryStat(kept).st_uid, 0u) << kept;
                EXPECT_EQ(modeOf(kept), 0700u) << kept;
            }
            const auto place = platform::raised::openDirectory(aside[0]);
            EXPECT_TRUE(removeFolderChain(place.get(), c.entry));
        }
    }
}

// The disk fills up after the check before the copy (someone writes a file while the copy runs):
// the run fails and tells the shortage as the check does, with what was free when room ran out.
TEST_F(InstallTasksFixture, RoomThatRunsOutDuringTheCopyIsToldAsAShortage) {
    if (!TestMount::possible()) GTEST_SKIP() << "mounting a small file system needs root";
    writeText(payload_ + "/Velmora Presentation.app/Contents/Resources/data.bin",
              std::string(64u << 10, 'd'));
    fs::create_directories(host(kVLInstallRoot));
    TestMount small = TestMount::tmpfs(host(kVLInstallRoot), "size=1m");
    ASSERT_TRUE(small.mounted());
    const auto payloadParent = platform::raised::openDirectory(fs::path(payload_).parent_path());
    const std::string needed = platform::raised::sizeText(
        platform::raised::dataBytesAt(payloadParent.get(), fs::path(payload_).filename(), false));
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    bool filled = false;
    tasks.setCopyHookForTesting([&] {
        if (std::exchange(filled, true)) return;
        const int fd =
            ::open((host(kVLInstallRoot) + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
    });
    tasks.copyInstallDirectory(false, false);
    EXPECT_FALSE(tasks.waitForCopy());
    EXPECT_TRUE(filled);
    EXPECT_EQ(tasks.spaceShortage(), "Not enough free space: " + needed + " are needed, 0 bytes are free.");
    EXPECT_FALSE(anyLeftoverBeside(host(kVLInstallRoot)));
    EXPECT_FALSE(fs::exists(host(kVLInstallFolder)));
}

// The previous installation's folder was open to all (as earlier versions left it), and another
// account left a chain of 19,000 folders in it: the update replaces it, and what cannot be removed of
// it stays beside under its root-only name, root's and closed to everyone else.
TEST_F(InstallTasksFixture, WhatCannotBeRemovedOfThePreviousFolderStaysClosed) {
    const auto other = secondAccount();
    if (!other || !TestMount::possible()) GTEST_SKIP() << "needs root, a second account and mounts";
    const std::string library = host("/Library"), root = host(kVLInstallRoot),
                      folder = host(kVLInstallFolder);
    fs::create_directories(library);
    // A memory file system holds the tree: thousands of folders go quickly there.
    TestMount memory = TestMount::tmpfs(library, "size=64m,mode=0755");
    ASSERT_TRUE(memory.mounted());
    writeText(host(kVLMainApplication) + "/Contents/old-only", "old");
    ::chmod(folder.c_str(), 0777);
    {
        const auto previous = platform::raised::openDirectory(folder);
        ASSERT_TRUE(makeFolderChain(previous.get(), "theirs", 19000));
    }
    ownBy(folder + "/theirs", other);
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    tasks.copyInstallDirectory(true, true);
    ASSERT_TRUE(tasks.waitForCopy());
    EXPECT_FALSE(fs::exists(folder + "/theirs"));
    EXPECT_FALSE(fs::exists(host(kVLMainApplication) + "/Contents/old-only"));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().find(".installing-") != std::string::npos)
            kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(entryStat(kept[0]).st_uid, 0u);
    EXPECT_EQ(modeOf(kept[0]), 0700u);
    const auto rootFolder = platform::raised::openDirectory(root);
    const auto keptFolder = platform::raised::openDirectoryAt(rootFolder.get(), fs::path(kept[0]).filename());
    EXPECT_TRUE(removeFolderChain(keptFolder.get(), "theirs"));
}

// What stands under the alias's name in the applications folder: another account's folder is set
// aside whole (never removed), in a folder open to all or not, and the alias is placed; a folder or
// file of root's there is the administrator's, and one of the installing user's is the user's: either
// stays, with a line, there is no alias, and the installation is whole all the same.
TEST_F(InstallTasksFixture, WhatStandsUnderTheAliasesNameIsSetAsideUnlessItIsRootsOrTheUsers) {
    const auto other = secondAccount();
    const auto third = other ? platform::raised::ownerOfUser("daemon") : std::nullopt;
    if (!other || !third) GTEST_SKIP() << "needs root and the accounts \"nobody\" and \"daemon\"";
    const std::string applications = host("/Applications"), alias = applications + "/Velmora Presentation";
    enum Whose { Theirs, Roots, Users };
    struct Case {
        const char* name;
        Whose whose;
        std::size_t depth;  // of the chain of folders; 0: a file of notes
        bool openToAll;
    };
    for (const Case& c : {Case{"their folder, in a folder open to all", Theirs, 1, true},
                          Case{"their chain of 600 folders, in a folder open to all", Theirs, 600, true},
                          Case{"their chain of 600 folders, in root's folder", Theirs, 600, false},
                          Case{"root's folder", Roots, 1, false}, Case{"root's file", Roots, 0, false},
                          Case{"the installing user's folder", Users, 1, false},
                          Case{"the installing user's chain of 600 folders", Users, 600, false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(applications);
        fs::create_directories(applications);
        ::chmod(applications.c_str(), c.openToAll ? 0777 : 0755);
        if (c.depth == 0) {
            writeText(alias, "notes");
        } else {
            const auto folder = platform::raised::openDirectory(applications);
            ASSERT_TRUE(makeFolderChain(folder.get(), "Velmora Presentation", c.depth));
        }
        const std::string notes = c.depth == 0 ? alias : alias + "/notes.txt";
        if (c.depth != 0) writeText(notes, "notes");
        // The installing user is "nobody"; "another account" is "daemon".
        if (c.whose != Roots) ownBy(alias, c.whose == Users ? other : third);
        if (c.whose != Roots && c.depth != 0) ownBy(notes, c.whose == Users ? other : third);
        VLInstallTasks tasks("nobody", "en", installer_, "/opt/main");
        tasks.copyInstallDirectory(false, false);
        ASSERT_TRUE(tasks.waitForCopy());
        LogCapture log;
        EXPECT_TRUE(tasks.finishInstall());
        EXPECT_EQ(entryStat(applications).st_uid, 0u);
        EXPECT_EQ(modeOf(applications), 0755u);
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(applications))
            if (entry.path().filename().string().rfind(".vorn-aside-", 0) == 0) aside.push_back(entry.path());
        fs::path kept = alias;
        if (c.whose != Theirs) {
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(entryStat(alias).st_uid, c.whose == Users ? other->uid : 0u);
            EXPECT_EQ(log.count("/Applications/Velmora Presentation is "), 1u) << "no line tells why";
            EXPECT_EQ(log.count("no alias"), 1u);
        } else {
            ASSERT_TRUE(fs::is_symlink(alias));
            EXPECT_EQ(fs::read_symlink(alias), host(kVLMainApplication));
            ASSERT_EQ(aside.size(), 1u) << "their folder was removed";
            kept = aside[0] / "Velmora Presentation";
            for (const auto& path : {aside[0], kept}) {
                EXPECT_EQ(entryStat(path).st_uid, 0u) << path;
                EXPECT_EQ(modeOf(path), 0700u) << path;
            }
        }
        if (c.depth == 0) {
            EXPECT_EQ(readText(kept.string()), "notes");
            continue;
        }
        EXPECT_EQ(readText((kept / "notes.txt").string()), "notes");
        fs::remove(kept / "notes.txt");
        const auto place = platform::raised::openDirectory(kept.parent_path());
        EXPECT_TRUE(removeFolderChain(place.get(), "Velmora Presentation"));
    }
}

// What stands on the way to the applications folders or the installation root: what the installing
// user keeps there (from a time the user could write there) stays the user's, in place and untouched,
// and nothing is placed below it: without the alias or the uninstaller the installation is whole, and
// without an installation root nothing is installed. Another account's entry in a folder that was open
// to all is set aside whole, never removed, and the way is made anew. The same holds at the
// uninstaller's name in Utilities, where only the installer's own (root's) earlier uninstaller is replaced.
// Inside the installation root, the installer's own, the user's entry is set aside whole, still the user's.
TEST_F(InstallTasksFixture, WhatStandsOnTheWayIsTheUsersOrSetAsideNeverRemoved) {
    const auto other = secondAccount();
    const auto third = other ? platform::raised::ownerOfUser("daemon") : std::nullopt;
    if (!other || !third) GTEST_SKIP() << "needs root and the accounts \"nobody\" and \"daemon\"";
    const std::string applications = host("/Applications"), utilities = applications + "/Utilities";
    const std::string library = host("/Library"), support = library + "/Application Support";
    const std::string uninstaller = host(kVLInstalledUninstaller);
    const std::string installRoot = host(kVLInstallRoot), appPlace = host(kVLInstallFolder);
    ::chmod(root_.path().c_str(), 0711);  // the user reaches its own entries below
    enum Whose { Users, UsersSetAside, Theirs, Roots };
    struct Case {
        const char* name;
        std::string planted;
        Whose whose;
        bool folder;             // a folder holding notes, else a file of notes
        std::string openFolder;  // a folder on the way open to all
        bool installed, alias, uninstaller;
    };
    const std::vector<Case> cases = {
        {"the user's Utilities, in an applications folder open to all", utilities, Users, true, applications,
         true, true, false},
        {"the user's Utilities, in root's applications folder", utilities, Users, true, "", true, true,
         false},
        {"the user's file in Utilities' place, in an applications folder open to all", utilities, Users,
         false, applications, true, true, false},
        {"the user's applications folder", applications, Users, true, "", true, false, false},
        {"the user's folder on the way to the installation root", support, Users, true, library, false, false,
         false},
        {"their folder on the way to the installation root, in a folder open to all", support, Theirs, true,
         library, true, true, true},
        {"their file on the way to the installation root, in a folder open to all", support, Theirs, false,
         library, true, true, true},
        // At the uninstaller's own name: only the installer's own (root's) earlier one is replaced.
        {"the user's folder at the uninstaller's name, in a Utilities open to all", uninstaller, Users, true,
         utilities, true, true, false},
        {"the user's file at the uninstaller's name, in root's Utilities", uninstaller, Users, false, "",
         true, true, false},
        {"their folder at the uninstaller's name, in a Utilities open to all", uninstaller, Theirs, true,
         utilities, true, true, true},
        {"their file at the uninstaller's name, in root's Utilities", uninstaller, Theirs, false, "", true,
         true, true},
        {"root's earlier uninstaller", uninstaller, Roots, true, "", true, true, true},
        // In the installation root nothing of the user's is removed for its name.
        {"the user's folder at the application's place in the installation root", appPlace, UsersSetAside,
         true, "", true, true, true},
        {"the user's file in the installation root", installRoot + "/notes.txt", UsersSetAside, false, "",
         true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& folder : {applications, library}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        fs::create_directories(fs::path(c.planted).parent_path());
        const std::string notes = c.folder ? c.planted + "/notes.txt" : c.planted;
        writeText(notes, "notes");
        if (!c.openFolder.empty()) ::chmod(c.openFolder.c_str(), 0777);
        // The installing user is "nobody"; "another account" is "daemon".
        if (c.whose != Roots)
            for (const std::string& path : {c.planted, notes}) ownBy(path, c.whose == Theirs ? third : other);
        const unsigned plantedMode = modeOf(c.planted);

        VLInstallTasks tasks("nobody", "en", installer_, "/opt/main");
        tasks.copyInstallDirectory(false, false);
        EXPECT_EQ(tasks.waitForCopy(), c.installed);
        if (c.installed) {
            EXPECT_TRUE(tasks.finishInstall());
            EXPECT_EQ(fs::is_symlink(applications + "/Velmora Presentation"), c.alias);
            EXPECT_EQ(fs::exists(host(kVLInstalledUninstaller) + "/Contents/Resources/Uninstaller"),
                      c.uninstaller);
        }
        if (c.whose == Roots) {
            EXPECT_NE(readText(notes), "notes") << "root's earlier uninstaller was not replaced";
            EXPECT_EQ(entryStat(c.planted).st_uid, 0u);
            continue;
        }
        if (c.whose == Users) {
            // In place, the user's, as it was.
            EXPECT_EQ(entryStat(c.planted).st_uid, other->uid);
            EXPECT_EQ(modeOf(c.planted), plantedMode);
            EXPECT_EQ(readText(notes), "notes");
            continue;
        }
        const fs::path parent = fs::path(c.planted).parent_path(), name = fs::path(c.planted).filename();
        bool whole = false;
        for (const auto& entry : fs::directory_iterator(parent))
            if (entry.path().filename().string().rfind(".vorn-aside-", 0) == 0) {
                const fs::path kept = c.folder ? entry.path() / name / "notes.txt" : entry.path() / name;
                if (readText(kept.string()) != "notes") continue;
                whole = true;
                if (c.whose != UsersSetAside) continue;
                // Still the user's, as it was, and within the user's reach; only its place changed.
                EXPECT_EQ(entryStat((entry.path() / name).string()).st_uid, other->uid);
                EXPECT_EQ(modeOf((entry.path() / name).string()), plantedMode);
                EXPECT_EQ(entryStat(kept.string()).st_uid, other->uid);
                EXPECT_EQ(runAsAccount(*other, [&] { return readText(kept.string()); }), "notes")
                    << "the user cannot read it";
            }
        EXPECT_TRUE(whole) << "the entry was not set aside whole";
        EXPECT_EQ(entryStat(c.planted).st_uid, 0u);
    }
}

// Another account took working names while the applications folders were open to all: the name a run
// of this process would have used before (".<name>.installing-<pid>", a chain too deep to remove) and
// those of an ended run. The alias and the uninstaller are placed under names of their own all the
// same, and what the account left there is its own: nothing of it is removed, an ended run's name is
// set aside, and the name of this process's run is left alone. What the installing user keeps under an
// ended run's name stays where it is, the user's as it was, and the user can still read it.
TEST_F(InstallTasksFixture, WorkingNamesAnotherAccountTookBlockNothingAndLoseNothing) {
    const auto user = secondAccount();
    const auto other = user ? platform::raised::ownerOfUser("daemon") : std::nullopt;
    if (!user || !other) GTEST_SKIP() << "needs root and the accounts \"nobody\" and \"daemon\"";
    ::chmod(root_.path().c_str(), 0711);  // the user reaches its own entries below
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string applications = host("/Applications"), utilities = applications + "/Utilities";
    const std::string own = std::to_string(::getpid()), gone = std::to_string(ended);
    enum Outcome { Stays, SetAside, UsersInPlace };
    struct Case {
        std::string folder;
        std::string name;
        std::size_t depth;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {applications, ".Velmora Presentation.installing-" + own, 600, Stays},
        {applications, ".Velmora Presentation.installing-" + gone, 1, SetAside},
        {applications, ".Velmora Presentation.installing-" + gone + ".0badcafe", 1, SetAside},
        {applications, ".Velmora Presentation.installing-" + gone + ".99999999", 1, UsersInPlace},
        {utilities, ".VornPresentation Uninstaller.app.installing-" + own, 600, Stays},
        {utilities, ".VornPresentation Uninstaller.app.installing-" + gone + ".12345678", 1, SetAside},
        {utilities, ".VornPresentation Uninstaller.app.installing-" + gone + ".9999aaaa", 1, UsersInPlace},
    };
    fs::create_directories(utilities);
    for (const std::string& folder : {applications, utilities}) ::chmod(folder.c_str(), 0777);
    for (const auto& c : cases) {
        const auto folder = platform::raised::openDirectory(c.folder);
        ASSERT_TRUE(makeFolderChain(folder.get(), c.name, c.depth));
        writeText(c.folder + "/" + c.name + "/notes.txt", "their notes");
        for (const std::string& path : {c.folder + "/" + c.name, c.folder + "/" + c.name + "/notes.txt"})
            ownBy(path, c.outcome == UsersInPlace ? user : other);
        if (c.outcome == UsersInPlace) ::chmod((c.folder + "/" + c.name).c_str(), 0750);
    }
    VLInstallTasks tasks("nobody", "en", installer_, "/opt/main");
    tasks.copyInstallDirectory(false, false);
    ASSERT_TRUE(tasks.waitForCopy());
    LogCapture log;
    EXPECT_TRUE(tasks.finishInstall());
    ASSERT_TRUE(fs::is_symlink(applications + "/Velmora Presentation"));
    EXPECT_TRUE(fs::exists(host(kVLInstalledUninstaller) + "/Contents/Resources/Uninstaller"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string planted = c.folder + "/" + c.name;
        EXPECT_EQ(fs::exists(fs::symlink_status(planted)), c.outcome != SetAside);
        if (c.outcome == UsersInPlace) {
            EXPECT_EQ(entryStat(planted).st_uid, user->uid);
            EXPECT_EQ(modeOf(planted), 0750u);
            EXPECT_EQ(runAsAccount(*user, [&] { return readText(planted + "/notes.txt"); }), "their notes")
                << "the user cannot read it";
            EXPECT_EQ(log.count(c.name + " is the installing user's"), 1u) << "no line tells it";
            continue;
        }
        if (c.outcome == Stays) {
            EXPECT_EQ(readText(planted + "/notes.txt"), "their notes");
            fs::remove(planted + "/notes.txt");
            const auto folder = platform::raised::openDirectory(c.folder);
            EXPECT_TRUE(removeFolderChain(folder.get(), c.name));
            continue;
        }
        bool found = false;
        for (const auto& entry : fs::directory_iterator(c.folder))
            if (entry.path().filename().string().rfind(".vorn-aside-", 0) == 0)
                found = found || readText((entry.path() / c.name / "notes.txt").string()) == "their notes";
        EXPECT_TRUE(found) << "not set aside whole";
    }
}

// An entry below the copy's top is found taken (planted in the copy's own folder while it runs): the
// copy fails as it is, and what it made goes; only its top found taken is a working name to draw again.
TEST_F(InstallTasksFixture, AnEntryFoundTakenBelowTheCopysTopFailsTheCopy) {
    const std::string parent = fs::path(host(kVLInstallFolder)).parent_path().string();
    std::string working;
    VLInstallTasks::setWorkingNameHookForTesting([&](const std::string& name) {
        if (name.rfind(".Velmora Presentation.localized.installing-", 0) == 0) working = parent + "/" + name;
    });
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    int planted = 0;
    tasks.setCopyHookForTesting([&] {
        if (planted != 0) return;
        // Every entry of the payload not made yet in a folder the copy has made: the next one is taken.
        for (const auto& entry : fs::recursive_directory_iterator(payload_)) {
            const fs::path there = working / fs::relative(entry.path(), payload_);
            if (fs::is_directory(fs::symlink_status(there.parent_path())) &&
                !fs::exists(fs::symlink_status(there))) {
                writeText(there.string(), "theirs");
                ++planted;
            }
        }
    });
    tasks.copyInstallDirectory(false, false);
    const bool copied = tasks.waitForCopy();
    VLInstallTasks::setWorkingNameHookForTesting({});
    ASSERT_GT(planted, 0);
    EXPECT_FALSE(copied);
    EXPECT_FALSE(anyLeftoverBeside(parent));
}

// Every working name the copy draws is found taken (planted right before the copy takes it): the copy
// fails, and what stands under those names is left as it is, never removed as the copy's own.
TEST_F(InstallTasksFixture, AWorkingNameFoundTakenIsNeverRemovedAsTheCopysOwn) {
    std::vector<std::string> planted;
    VLInstallTasks::setWorkingNameHookForTesting([&](const std::string& name) {
        if (name.rfind(".Velmora Presentation.localized.installing-", 0) != 0) return;
        const std::string path = fs::path(host(kVLInstallFolder)).parent_path().string() + "/" + name;
        writeText(path + "/notes.txt", "their notes");
        planted.push_back(path);
    });
    VLInstallTasks tasks(user_, "en", installer_, "/opt/main");
    tasks.copyInstallDirectory(false, false);
    const bool copied = tasks.waitForCopy();
    VLInstallTasks::setWorkingNameHookForTesting({});
    EXPECT_FALSE(copied);
    ASSERT_FALSE(planted.empty());
    for (const auto& path : planted) EXPECT_EQ(readText(path + "/notes.txt"), "their notes") << path;
}

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Workspace.h"
#include "platform/volumes/Volumes.h"
#include "portable-installer/MainViewController.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

namespace simulated = platform::volumes::simulated;

namespace {

// A bundle as the copy reports it, for the folder now at the path.
CopiedBundle copiedAt(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {path, st.st_dev, st.st_ino};
}

class PageFlow : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        simulated::enable();
        RemovableDriveWatcher::sharedInstance().resetForTesting();
        ParametersContainer::instance().resetForTesting();
        platform::desktop::Workspace::shared().resetForTesting();
    }
    void TearDown() override {
        platform::desktop::Workspace::shared().resetForTesting();
        flow_.reset();
        RemovableDriveWatcher::sharedInstance().resetForTesting();
        drain();
        simulated::resetForTesting();
        ParametersContainer::instance().resetForTesting();
        platform::setLogSink({});
        VirtualClockTest::TearDown();
    }
    void drain() {
        while (platform::RunLoop::main()->runOnce()) {
        }
    }
    void start(std::vector<std::string> args = {}) {
        ParametersContainer::instance().startWith(args, "en_GB");
        MainViewController::Hooks hooks;
        hooks.showPage = [this](std::uint64_t s, bool header, int back) {
            shown.push_back(s);
            headers.push_back(header);
            backs.push_back(back);
        };
        hooks.checkInternet = [this](std::function<void(bool)> answer) { checks.push_back(std::move(answer)); };
        hooks.startDownload = [this] { events.push_back("download"); };
        hooks.closeApplication = [this] { events.push_back("close"); };
        flow_ = std::make_unique<MainViewController>(hooks);
        flow_->viewDidLoad();
    }
    void plug(const std::string& id) {
        std::string folder = root_.path() + "/Volumes/" + id;
        std::filesystem::create_directories(folder);
        simulated::setCapacity(folder, 1LL << 30);
        simulated::arrive({"/usb/" + id, id, "msdos", folder, "USB", true});
        drain();
    }
    void unplug(const std::string& id) {
        simulated::remove("/usb/" + id);
        drain();
    }
    std::uint64_t state() const { return flow_->state(); }

    TempRoot root_;
    std::unique_ptr<MainViewController> flow_;
    std::vector<std::uint64_t> shown;
    std::vector<bool> headers;
    std::vector<int> backs;
    std::vector<std::function<void(bool)>> checks;
    std::vector<std::string> events;
};

TEST_F(PageFlow, APlainRunThroughItsPages) {
    start();
    EXPECT_EQ(shown, (std::vector<std::uint64_t>{kPageStart}));
    EXPECT_EQ(backs.back(), 0);
    flow_->gotoNextStep();
    EXPECT_EQ(state(), kPageAnalytics);
    flow_->gotoNextStep();
    EXPECT_EQ(state(), kPageConnectionCheck);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(shown.back(), kPageAnalytics) << "the window keeps its page during the check";
    checks[0](true);
    EXPECT_EQ(state(), kPageNoDrive) << "no drive: the choose page waits";
    plug("a");
    EXPECT_EQ(state(), kPageConfirmOnly);
    plug("b");
    EXPECT_EQ(state(), kPageChoose);
    unplug("b");
    EXPECT_EQ(state(), kPageConfirmOnly) << "one drive left";
    unplug("a");
    EXPECT_EQ(state(), kPageNoDrive);
    plug("a");
    flow_->gotoNextStep();
    EXPECT_EQ(state(), kPageInstalling);
    EXPECT_FALSE(headers.back());
    EXPECT_EQ(events, (std::vector<std::string>{"download"}));
    flow_->gotoNextStep();
    flow_->gotoNextStep();
    EXPECT_EQ(state(), kPageHowToUse);
    flow_->gotoNextStep();
    EXPECT_EQ(events, (std::vector<std::string>{"download", "close"})) << "no copy was quit: nothing is started";
}

TEST_F(PageFlow, ExportAndUpdateRuns) {
    start({"installer", "--export"});
    flow_->gotoNextStep();
    EXPECT_EQ(state(), kPageConnectionCheck) << "the analytics page is skipped";
    checks.back()(true);
    EXPECT_EQ(state(), kPageNoDrive);
    flow_->gotoBackStep();
    EXPECT_EQ(state(), kPageStart);

    flow_.reset();
    ParametersContainer::instance().resetForTesting();
    start({"installer", "--update"});
    ParametersContainer::instance().isLaunch = true;
    flow_->setState(kPageConnectionCheck);
    flow_->updateViews();
    checks.back()(true);
    EXPECT_EQ(state(), kPageInstalling) << "no drive page in an update";
    flow_->gotoNextStep();
    flow_->gotoNextStep();
    EXPECT_EQ(events, (std::vector<std::string>{"download", "close"}));
    EXPECT_TRUE(platform::desktop::Workspace::shared().launchRequests().empty())
        << "this run installed nothing, so nothing is started";
}

TEST_F(PageFlow, ADriveThatCameDuringTheCheckIsConfirmedNotChosen) {
    start({"--export"});
    flow_->gotoNextStep();
    ASSERT_EQ(state(), kPageConnectionCheck);
    // The drive is in the watcher's list when the check answers; the news of its arrival is
    // delivered after the answer (as the watcher's queued notice can be).
    plug("late");
    checks[0](true);
    EXPECT_EQ(state(), kPageConfirmOnly);
    flow_->approveDrive("/usb/late");
    EXPECT_EQ(state(), kPageConfirmOnly);
    plug("second");
    EXPECT_EQ(state(), kPageChoose);
}

TEST_F(PageFlow, ConnectionCheckAnswers) {
    start();
    flow_->gotoNextStep();
    flow_->gotoNextStep();
    ASSERT_EQ(checks.size(), 1u);
    flow_->gotoBackStep();
    EXPECT_EQ(checks.size(), 1u) << "Back during the check starts no second one";
    checks[0](false);
    EXPECT_EQ(state(), kPageDownloadFailed);
    EXPECT_EQ(backs.back(), -1) << "the Back button keeps its visibility";
    flow_->gotoNextStep();  // retry
    ASSERT_EQ(checks.size(), 2u);
    flow_->gotoErrorStep();  // the check is left another way
    EXPECT_EQ(state(), kPageDownloadFailed);
    flow_->setState(kPageConfirmOnly);
    checks[1](true);
    EXPECT_EQ(state(), kPageConfirmOnly) << "an answer arriving in another state is dropped";
}

TEST_F(PageFlow, StatesWithoutASuccessorAndFailures) {
    std::vector<std::string> logged;
    platform::setLogSink([&](platform::LogLevel, std::string_view line) { logged.emplace_back(line); });
    start();
    flow_->setState(kPageNoDrive);
    auto before = shown.size();
    flow_->gotoNextStep();
    EXPECT_EQ(state(), kPageNoDrive);
    EXPECT_EQ(shown.size(), before + 1) << "redrawn";
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("Unknown state: 3"), std::string::npos);

    const std::pair<std::uint64_t, std::uint64_t> errors[] = {
        {kPageStart, kPageInstallFailed}, {kPageInstalling, kPageInstallFailed}, {kPageConnectionCheck, kPageDownloadFailed}};
    for (auto [from, to] : errors) {
        flow_->setState(from);
        flow_->gotoErrorStep();
        EXPECT_EQ(state(), to) << from;
    }
    RemovableDriveWatcher::sharedInstance().setSelectedVolume("/somewhere");
    flow_->setState(kPageInstallFailed);
    flow_->gotoNextStep();
    EXPECT_EQ(state(), kPageStart);
    EXPECT_EQ(RemovableDriveWatcher::sharedInstance().SelectedVolume(), "") << "a retry forgets the drive";

    flow_->setState(kPageConfirmChosen);
    plug("x");
    unplug("x");
    EXPECT_EQ(state(), kPageConfirmChosen) << "drive events leave the chosen drive's confirm page alone";
}

// What an update run finds at start: the running portable copy and updater, and the drives they
// run from.
TEST_F(PageFlow, UpdateStartUpFollowsTheRunningPortableCopy) {
    using platform::desktop::Workspace;
    struct Case {
        const char* name;
        const char* portable;  // where the running copy's bundle lies: a drive, "elsewhere", or none
        const char* updater;   // the same for the updater; "missing": a bundle that is not there
        std::uint64_t state;
        const char* selected;
        bool portableQuit, updaterQuit;
    } cases[] = {
        {"copy on a drive", "A", nullptr, kPageConnectionCheck, "A", true, false},
        {"updater on the same drive", "A", "A", kPageConnectionCheck, "A", true, true},
        {"updater on another drive", "A", "B", kPageConnectionCheck, "A", true, false},
        {"updater installed on the computer", "A", "elsewhere", kPageConnectionCheck, "A", true, false},
        {"updater whose bundle is gone", "A", "missing", kPageInstallFailed, "A", true, false},
        {"no running copy", nullptr, nullptr, kPageStart, "", false, false},
        {"copy not on a drive", "elsewhere", nullptr, kPageInstallFailed, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        checks.clear();
        plug("A");
        plug("B");
        auto bundleOn = [&](const char* where, const char* name) {
            std::string w = where;
            std::string folder = w == "missing"     ? root_.path() + "/gone"
                                 : w == "elsewhere" ? root_.path() + "/Applications"
                                                    : root_.path() + "/Volumes/" + w + "/VornPresentation";
            if (w != "missing") std::filesystem::create_directories(folder + "/" + name);
            return folder + "/" + name;
        };
        auto& ws = Workspace::shared();
        int portable = 0, updater = 0;
        if (c.portable)
            portable = ws.launchApplication(
                {0, MainViewController::kPortableBundleIdentifier, bundleOn(c.portable, "Lite.app"), "Lite"});
        if (c.updater)
            updater = ws.launchApplication({0, MainViewController::kUpdaterBundleIdentifier,
                                            bundleOn(c.updater, "VornPresentationUpdater.app"), "Updater"});
        start({"--update"});
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(checks.size(), c.state == kPageConnectionCheck ? 1u : 0u);
        EXPECT_EQ(RemovableDriveWatcher::sharedInstance().SelectedVolume(),
                  *c.selected ? root_.path() + "/Volumes/" + c.selected : "");
        auto running = [&](const char* id, int pid) {
            for (const auto& a : ws.runningApplicationsWithBundleIdentifier(id))
                if (a.processIdentifier == pid) return true;
            return false;
        };
        if (c.portable) {
            EXPECT_EQ(running(MainViewController::kPortableBundleIdentifier, portable), !c.portableQuit);
        }
        if (c.updater) {
            EXPECT_EQ(running(MainViewController::kUpdaterBundleIdentifier, updater), !c.updaterQuit);
        }
    }
}

TEST_F(PageFlow, AnUpdateRunInstallsWithoutDrivePagesAndStartsWhatItInstalled) {
    using platform::desktop::Workspace;
    plug("A");
    const std::string folder = root_.path() + "/Volumes/A/VornPresentation";
    for (const char* b : {"Lite.app", "Other.app", ".Hidden.app"}) std::filesystem::create_directories(folder + "/" + b);
    std::filesystem::create_directories(folder + "/Lite.app/Contents");
    std::ofstream(folder + "/Lite.app/Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>com.velmora.presenterlite</string></dict></plist>";
    Workspace::shared().launchApplication({0, MainViewController::kPortableBundleIdentifier, folder + "/Lite.app", "Lite"});
    start({"--update"});
    ASSERT_EQ(checks.size(), 1u);
    checks[0](true);
    EXPECT_EQ(state(), kPageInstalling);
    for (auto page : shown) EXPECT_TRUE(page == kPageInstalling) << "shown: " << page;
    // The installation put the new copy there; the other bundle was on the drive before.
    flow_->setInstalledBundles({copiedAt(folder + "/./Lite.app")});
    flow_->gotoNextStep();
    EXPECT_EQ(state(), kPageInstalled);
    flow_->gotoNextStep();
    EXPECT_EQ(Workspace::shared().launchRequests(), std::vector<std::string>{folder + "/Lite.app"});
    EXPECT_EQ(events, (std::vector<std::string>{"download", "close"}));
    EXPECT_EQ(shown.back(), kPageInstalled) << "no how-to-use page";
    EXPECT_EQ(Workspace::shared().runningApplicationsWithBundleIdentifier(MainViewController::kPortableBundleIdentifier).size(),
              1u);
}

// A plain run quits a copy running from the drive it writes to, and starts it again from the
// how-to-use page; a copy on another drive is left alone and nothing is started.
TEST_F(PageFlow, HowToUseStartsTheCopyOnlyWhenOneWasQuit) {
    using platform::desktop::Workspace;
    for (const char* runningOn : {"A", "B", ""}) {
        SCOPED_TRACE(runningOn);
        TearDown();
        SetUp();
        events.clear();
        plug("A");
        plug("B");
        const std::string target = root_.path() + "/Volumes/A/VornPresentation/Lite.app";
        std::filesystem::create_directories(target);
        int pid = 0;
        if (*runningOn)
            pid = Workspace::shared().launchApplication({0, MainViewController::kPortableBundleIdentifier,
                                                         root_.path() + "/Volumes/" + runningOn + "/VornPresentation/Lite.app",
                                                         "Lite"});
        start();
        RemovableDriveWatcher::sharedInstance().setSelectedVolume(root_.path() + "/Volumes/A");
        flow_->setState(kPageConfirmChosen);
        flow_->gotoNextStep();
        ASSERT_EQ(state(), kPageInstalling);
        const bool quit = std::string(runningOn) == "A";
        EXPECT_EQ(ParametersContainer::instance().isLaunch, quit);
        if (pid) {
            EXPECT_EQ(Workspace::shared().runningApplicationsWithBundleIdentifier(MainViewController::kPortableBundleIdentifier).empty(),
                      quit);
        }
        flow_->setInstalledBundles({copiedAt(target)});
        flow_->gotoNextStep();
        flow_->gotoNextStep();
        ASSERT_EQ(state(), kPageHowToUse);
        flow_->gotoNextStep();
        EXPECT_EQ(Workspace::shared().launchRequests(), quit ? std::vector<std::string>{target} : std::vector<std::string>{});
        EXPECT_EQ(events.back(), "close");
    }
}

// At the end the bundle the copy made is started by its path on the drive: only while that path leads
// to the folder the copy made, looked at again right before the start, and never from a drive whose
// folders, or the folder holding the drive's folder, others may write to.
TEST_F(PageFlow, OnlyTheBundleTheCopyMadeIsStartedAndNothingFromADriveOthersMayWrite) {
    using platform::desktop::Workspace;
    namespace fs = std::filesystem;
    const std::string drive = root_.path() + "/Volumes/A", folder = drive + "/VornPresentation";
    const std::string bundle = folder + "/Lite.app";
    struct Case {
        const char* name;
        std::function<void()> change;  // after the copy
        bool started;
        std::function<void()> atStart = {};  // after the checks, right before the start
    };
    // Another drive's folder, as someone who may write beside the drive's folder would offer it.
    const std::string theirs = root_.path() + "/theirs";
    const std::vector<Case> cases = {
        {"as copied", [] {}, true},
        {"the drive's folder open to everyone", [&] { fs::permissions(drive, fs::perms(0777)); }, false},
        {"the copy's folder open to its group", [&] { fs::permissions(folder, fs::perms(0775)); }, false},
        {"another folder in the bundle's place",
         [&] {
             fs::rename(bundle, folder + "/Moved.app");
             fs::create_directories(bundle);
         },
         false},
        {"a link in the bundle's place to the bundle copied",
         [&] {
             fs::rename(bundle, drive + "/Moved.app");
             fs::create_directory_symlink(drive + "/Moved.app", bundle);
         },
         false},
        {"the folder holding the drive's folder open to everyone",
         [&] { fs::permissions(root_.path() + "/Volumes", fs::perms(0777)); }, false},
        {"the drive's folder swapped for a link right before the start", [] {}, false,
         [&] {
             fs::create_directories(theirs + "/VornPresentation/Lite.app");
             fs::rename(drive, drive + ".moved");
             fs::create_directory_symlink(theirs, drive);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const std::string& made : {drive, drive + ".moved", theirs}) fs::remove_all(made);
        fs::create_directories(root_.path() + "/Volumes");
        fs::permissions(root_.path() + "/Volumes", fs::perms(0755));
        plug("A");
        fs::create_directories(bundle);
        start();
        RemovableDriveWatcher::sharedInstance().setSelectedVolume(drive);
        flow_->setInstalledBundles({copiedAt(bundle)});
        c.change();
        MainViewController::setBeforeStartHookForTesting([&](const std::string&) {
            if (c.atStart) c.atStart();
        });
        flow_->launchPresentationLite();
        MainViewController::setBeforeStartHookForTesting({});
        EXPECT_EQ(Workspace::shared().launchRequests(),
                  c.started ? std::vector<std::string>{bundle} : std::vector<std::string>{});
    }
}

TEST(PortableParameters, FlagsAndBrand) {
    auto& p = ParametersContainer::instance();
    p.resetForTesting();
    p.startWith({"prog", "--export", "--updatex"}, "ja_JP");
    EXPECT_TRUE(p.isExport());
    EXPECT_FALSE(p.isUpdate);
    EXPECT_TRUE(p.isJapanese());
    EXPECT_EQ(p.getVornbrand(true), "TARNELLE");
    p.resetForTesting();
    p.startWith({"prog"}, "en_US");
    EXPECT_EQ(p.getVornbrand(false), "Velmora");
    p.resetForTesting();
}

}  // namespace

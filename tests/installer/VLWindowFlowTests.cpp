#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <utility>

#include "InstallerPayload.h"
#include "UI/PZTextLinkView.h"
#include "UI/PZVornMenuButton.h"
#include "installer/ScriptedClicks.h"
#include "installer/VLPages.h"
#include "installer/VLSettings.h"
#include "installer/VLWindowController.h"
#include "platform/core/Application.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SystemInfo.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ui/Window.h"
#include "support/Gate.h"
#include "support/PictureCompare.h"
#include "support/TempRoot.h"
#include "support/TestMount.h"
#include "support/VirtualClockTest.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

PZVornMenuButton* findButtonLabelled(platform::ui::View& view, const std::string& label) {
    if (auto* button = dynamic_cast<PZVornMenuButton*>(&view); button && button->label() == label) return button;
    for (const auto& sub : view.subviews())
        if (auto* found = findButtonLabelled(*sub, label)) return found;
    return nullptr;
}

// The window flow over a payload in the test's root, with the application's termination counted.
class WindowFlow : public VirtualClockTest {
  public:
    void SetUp() override {
        VirtualClockTest::SetUp();
        VLSettings::resetForTesting();
        installer_ = root_.path() + "/dmg";
        installer_payload::make(installer_);
    }
    // A test may end early, on a failed assertion: the application forgets a delegate that lived in
    // the test's body before the worker, which a test's gate has let go, is joined.
    void TearDown() override {
        platform::Application::shared().resetForTesting();
        controller_.reset();
        VLSettings::resetForTesting();
        VirtualClockTest::TearDown();
    }
    VLWindowController& open(const std::string& country = "", const std::string& locale = "en") {
        controller_ = std::make_unique<VLWindowController>(
            country, user_, std::make_unique<VLInstallTasks>(user_, locale, installer_, "/opt/main"), "4.0");
        controller_->setTerminateHandler([this] { ++terminations_; });
        controller_->showWindow();
        return *controller_;
    }
    // Runs the main loop on virtual time until the flow ends.
    void runToTheEnd() {
        EXPECT_TRUE(runUntil([this] { return terminations_ != 0; }));
    }
    void installInstalledApp() { installer_payload::writeText(host(kVLMainApplication) + "/Contents/old", "old"); }
    void storePolicy(const std::string& version) {
        platform::makeDirectories(host(kVLSettingsFolder), 0755);
        platform::writePropertyList(host(kVLSettingsPath),
                                    Value(Value::Dictionary{{kVLPrivacyPolicyVersionKey, Value(version)},
                                                            {kVLAnalyticOptionTrackerKey, Value(2)}}));
    }
    Value::Dictionary sharedOptions() const {
        auto v = platform::readPropertyList(host(kVLSettingsPath));
        return v && v->isDictionary() ? v->dictionary() : Value::Dictionary{};
    }
    std::string host(const std::string& literal) const { return platform::hostPath(literal); }

    TempRoot root_;
    std::string installer_;
    const std::string user_ = platform::userName();
    std::unique_ptr<VLWindowController> controller_;
    int terminations_ = 0;
};

}  // namespace

TEST_F(WindowFlow, FreshInstallationWalksLicenceAnalyticsAndProgressThenWaitsForOnboarding) {
    auto& flow = open();
    EXPECT_EQ(flow.currentPage(), "welcome");
    EXPECT_EQ(flow.window().styleMask(), platform::ui::Window::kBorderlessStyle);
    EXPECT_EQ(flow.window().level(), platform::ui::Window::kFloatingLevel);
    EXPECT_EQ(flow.window().frame().origin.x, (1920 - VLWindowController::kWidth) / 2);
    EXPECT_FALSE(flow.okToTerminate());

    flow.linkClicked();
    EXPECT_EQ(flow.window().level(), platform::ui::Window::kNormalLevel);
    flow.welcomePage().rightButton().sendAction();
    EXPECT_EQ(flow.currentPage(), "analytics");
    EXPECT_EQ(flow.window().level(), platform::ui::Window::kFloatingLevel);

    flow.analyticsPage().rightButton().sendAction();
    EXPECT_EQ(flow.currentPage(), "progress");
    EXPECT_EQ(flow.progressPage().installingText(), "INSTALLING");
    EXPECT_EQ(installer_payload::readText(root_.path() + "/uninstaller-args"), "--user " + user_ + " --preinstall\n");

    // The circle never runs ahead of the worker and the flow does not end while it copies.
    const auto start = clock_->now();
    ASSERT_TRUE(runUntil([&] {
        if (!flow.installTasks().copyEnded()) {
            EXPECT_LE(flow.progressPage().progressNumberValue(),
                      flow.installTasks().copyStepsDone() * 100 / VLInstallTasks::kCopySteps);
            EXPECT_EQ(flow.progressPage().progressNumberValue() % 2, 0);
            EXPECT_LT(flow.progressPage().progressNumberValue(), 100);
            EXPECT_EQ(terminations_, 0);
        }
        return !flow.progressPage().deviceImageHidden();
    }));
    // The remote's picture (the end of the installation) shows only once the worker has ended.
    EXPECT_TRUE(flow.installTasks().copyEnded());
    EXPECT_GE(clock_->now() - start, std::chrono::milliseconds(5100));
    EXPECT_TRUE(flow.installTasks().daemonExists());
    EXPECT_EQ(installer_payload::appArguments(root_.path()), "--installation /opt/main --optIn YES\n");
    EXPECT_TRUE(fs::is_symlink(host("/Applications/Velmora Presentation")));
    EXPECT_TRUE(fs::exists(host("/Users/" + user_ + "/Library/LaunchAgents/com.velmora.presenter.plist")));
    const auto options = sharedOptions();
    EXPECT_EQ(options.at(kVLOptInKey), Value(true));
    EXPECT_EQ(options.at(kVLPrivacyPolicyVersionKey), Value("4.0"));
    EXPECT_EQ(options.at(kVLAnalyticOptionTrackerKey).integer(), 1);

    // Without the onboarding notice the installer quits 6 s after the progress ended.
    const auto done = clock_->now();
    runToTheEnd();
    EXPECT_EQ(terminations_, 1);
    EXPECT_NEAR(std::chrono::duration<double>(clock_->now() - done).count(), 6.0, 0.2);
    EXPECT_EQ(flow.exitStatus(), 0);
    EXPECT_TRUE(flow.okToTerminate());
    EXPECT_FALSE(flow.window().isVisible());
}

TEST_F(WindowFlow, OnboardingReadyEndsTheWaitAtTheFirstCheck) {
    auto& flow = open();
    flow.onAccept();
    flow.onAnalyticsCancel();
    flow.onboardingIsReady();  // before the wait began: remembered
    ASSERT_TRUE(runUntil([&] { return !flow.progressPage().deviceImageHidden(); }));
    EXPECT_EQ(sharedOptions().at(kVLOptInKey), Value(false));
    const auto done = clock_->now();
    runToTheEnd();
    EXPECT_EQ(terminations_, 1);
    EXPECT_LE(clock_->now() - done, std::chrono::milliseconds(600));
    EXPECT_EQ(installer_payload::appArguments(root_.path()), "--installation /opt/main --optIn NO\n");
}

TEST_F(WindowFlow, DecliningQuitsAtOnceWithoutTouchingTheSystem) {
    auto& flow = open();
    flow.welcomePage().leftButton().sendAction();
    EXPECT_EQ(terminations_, 1);
    EXPECT_TRUE(flow.okToTerminate());
    EXPECT_FALSE(fs::exists(host(kVLInstallRoot)));
    EXPECT_FALSE(fs::exists(host(kVLSettingsPath)));
    EXPECT_FALSE(fs::exists(root_.path() + "/uninstaller-args"));
}

TEST_F(WindowFlow, UpdateWithAnUnchangedPolicyShowsOnlyProgressAndWritesNoChoice) {
    installInstalledApp();
    storePolicy("4.0");
    const auto before = sharedOptions();
    auto& flow = open();
    EXPECT_TRUE(flow.performingUpdate());
    EXPECT_EQ(flow.currentPage(), "progress");
    EXPECT_EQ(flow.progressPage().installingText(), "UPDATING");
    runToTheEnd();
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(flow.exitStatus(), 0);
    EXPECT_EQ(sharedOptions(), before);
    EXPECT_FALSE(fs::exists(host(kVLMainApplication) + "/Contents/old"));
    EXPECT_EQ(installer_payload::appArguments(root_.path()), "--update /opt/main\n");
}

TEST_F(WindowFlow, UpdateWithAChangedPolicyAsksAgainAndRecordsTheNewChoice) {
    installInstalledApp();
    storePolicy("3.0");
    auto& flow = open();
    EXPECT_EQ(flow.currentPage(), "analytics");
    flow.analyticsPage().rightButton().sendAction();
    EXPECT_EQ(flow.progressPage().installingText(), "UPDATING");
    runToTheEnd();
    EXPECT_EQ(sharedOptions().at(kVLAnalyticOptionTrackerKey).integer(), 3);
    EXPECT_EQ(sharedOptions().at(kVLPrivacyPolicyVersionKey), Value("4.0"));
    EXPECT_EQ(installer_payload::appArguments(root_.path()), "--update /opt/main\n");
}

TEST_F(WindowFlow, ACopyThatFailsEndsWithTheFailureStatusAndNoAlias) {
    installer_payload::writeText(host(kVLInstallRoot), "in the way");
    auto& flow = open();
    flow.onAccept();
    flow.onAnalyticsInstall();
    // The user is told before the run ends, and ends it.
    ASSERT_TRUE(runUntil([&] { return flow.progressPage().failureShown(); }));
    EXPECT_EQ(flow.progressPage().failureMessage(), "Nothing was installed.");
    EXPECT_EQ(flow.progressPage().failureCaption(), "INSTALLATION FAILED");
    EXPECT_EQ(terminations_, 0);
    EXPECT_TRUE(flow.okToTerminate());
    EXPECT_TRUE(flow.window().isVisible());
    ASSERT_TRUE(findButtonLabelled(*flow.window().contentView(), "CLOSE"));
    findButtonLabelled(*flow.window().contentView(), "CLOSE")->sendAction();
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(flow.exitStatus(), kVLInstallFailedStatus);
    EXPECT_FALSE(fs::exists(fs::symlink_status(host("/Applications/Velmora Presentation"))));
    EXPECT_FALSE(fs::exists(root_.path() + "/app-args"));
    EXPECT_FALSE(fs::exists(host(kVLSettingsPath)));
}

// A disk without room for the payload's data: nothing is copied, and the page says why.
TEST_F(WindowFlow, ACopyWithoutRoomSaysSoOnTheFailurePage) {
    if (!TestMount::possible()) GTEST_SKIP() << "mounting a small file system needs root";
    installer_payload::writeText(
        installer_ +
            "/VornPresentation Main Installer.app/Contents/Resources/Velmora.localized/"
            "Velmora Presentation.localized/data.bin",
        std::string(2u << 20, 'd'));
    fs::create_directories(host(kVLInstallRoot));
    TestMount small = TestMount::tmpfs(host(kVLInstallRoot), "size=1m");
    ASSERT_TRUE(small.mounted());
    auto& flow = open();
    flow.onAccept();
    flow.onAnalyticsInstall();
    ASSERT_TRUE(runUntil([&] { return flow.progressPage().failureShown(); }));
    EXPECT_EQ(flow.progressPage().failureMessage(),
              "Nothing was installed.\nNot enough free space: 2.1 MB are needed, 1.0 MB are free.");
    EXPECT_TRUE(fs::is_empty(host(kVLInstallRoot)));
    findButtonLabelled(*flow.window().contentView(), "CLOSE")->sendAction();
    EXPECT_EQ(flow.exitStatus(), kVLInstallFailedStatus);
}

TEST_F(WindowFlow, AFailedUpdateSaysThePreviousInstallationIsUnchanged) {
    installInstalledApp();
    storePolicy("3.0");
    // The payload cannot be read: the copy fails and the old application stays.
    fs::remove_all(installer_ + "/VornPresentation Main Installer.app/Contents/Resources/Velmora.localized");
    auto& flow = open();
    flow.onAnalyticsCancel();
    ASSERT_TRUE(runUntil([&] { return flow.progressPage().failureShown(); }));
    EXPECT_EQ(flow.progressPage().failureMessage(), "The previous installation is unchanged.");
    EXPECT_EQ(installer_payload::readText(host(kVLMainApplication) + "/Contents/old"), "old");
    EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "installer", "main-failed", 40, 80), "");
    EXPECT_EQ(flow.exitStatus(), kVLInstallFailedStatus);
}

TEST_F(WindowFlow, ASignalDuringTheCopyAbandonsItAndKeepsThePreviousInstallation) {
    installInstalledApp();
    storePolicy("3.0");
    int replies = 0;
    auto handled = std::make_shared<Gate>();
    const OpenOnExit letGo(handled);
    auto& flow = open();
    flow.setEndReplyHandler([&] { ++replies; });
    // The signal arrives while the copy runs (after its first entry); the copy goes on once the
    // program has handled it.
    flow.installTasks().setCopyHookForTesting([handled, asked = std::make_shared<bool>(false)] {
        if (std::exchange(*asked, true)) return;
        platform::Application::shared().terminateOnSignal();
        handled->pass();
    });
    platform::ApplicationDelegate::TerminateReply reply = platform::ApplicationDelegate::TerminateReply::Cancel;
    struct EndOnSignal : platform::ApplicationDelegate {
        VLWindowController* flow = nullptr;
        TerminateReply* reply = nullptr;
        Gate* handled = nullptr;
        TerminateReply applicationShouldTerminateOnSignal() override {
            *reply = flow->endOnSignal() ? TerminateReply::Now : TerminateReply::Later;
            handled->open();
            return *reply;
        }
    } delegate;
    delegate.flow = &flow;
    delegate.reply = &reply;
    delegate.handled = handled.get();
    platform::Application::shared().setDelegate(&delegate);
    flow.onAnalyticsCancel();
    // Past the worker's first pause, then the copy's first entry and the signal's handling.
    ASSERT_TRUE(runUntil([&] { return handled->arrivals() != 0; }));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return reply != platform::ApplicationDelegate::TerminateReply::Cancel; },
                                                    std::chrono::seconds(20)));
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return flow.installTasks().copyEnded(); },
                                                    std::chrono::seconds(20)));
    // The next tick ends the run.
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(200));
    platform::Application::shared().resetForTesting();
    EXPECT_EQ(reply, platform::ApplicationDelegate::TerminateReply::Later);
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(flow.exitStatus(), kVLInstallFailedStatus);
    EXPECT_TRUE(flow.installTasks().copyEnded());
    EXPECT_EQ(installer_payload::readText(host(kVLMainApplication) + "/Contents/old"), "old");
    for (const auto& entry : fs::directory_iterator(host(kVLInstallRoot)))
        EXPECT_EQ(entry.path().filename().string().find(".installing-"), std::string::npos) << entry.path();
    EXPECT_FALSE(fs::exists(root_.path() + "/app-args"));
    // Asked again (a second signal), the run ends at once.
    EXPECT_TRUE(flow.endOnSignal());
}

TEST_F(WindowFlow, RegionalTextsAndAlias) {
    auto& flow = open("JP", "ja_JP");
    EXPECT_NE(flow.welcomePage().titleString().find("TARNELLE"), std::string::npos);
    EXPECT_EQ(flow.analyticsPage().linkURL(), VLAnalyticsViewController::kRegionalPrivacyURL);
    EXPECT_NE(flow.analyticsPage().textView().text().string.find("Tarnelle"), std::string::npos);
    EXPECT_EQ(flow.installTasks().aliasPath(), "/Applications/Tarnelle Presentation");
}

TEST_F(WindowFlow, LicenceAnalyticsAndProgressPictures) {
    auto& flow = open();
    // Text is drawn by the system's font machinery: a few pixels of anti-aliasing may differ.
    EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "installer", "main-licence", 40, 80), "");
    flow.onAccept();
    EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "installer", "main-analytics", 40, 80), "");
    flow.onAnalyticsInstall();
    // Twenty steps of the circle, before the main loop has run a tick.
    for (int i = 0; i < 20; ++i) flow.progressPage().updateCircle();
    ASSERT_EQ(flow.progressPage().progressNumberValue(), 40);
    EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "installer", "main-progress", 40, 80), "");
    runToTheEnd();
}

TEST_F(WindowFlow, ScriptedClicksGoThroughTheWindowsEventPath) {
    ::setenv("VELMORA_INSTALLER_CLICKS", "INSTALL;NO THANKS", 1);
    const auto labels = scriptedClicksFromEnvironment();
    ::unsetenv("VELMORA_INSTALLER_CLICKS");
    EXPECT_EQ(labels, (std::vector<std::string>{"INSTALL", "NO THANKS"}));
    auto& flow = open();
    startScriptedClicks(labels);
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(1100));
    EXPECT_EQ(flow.currentPage(), "progress");
    runToTheEnd();
    EXPECT_EQ(sharedOptions().at(kVLOptInKey), Value(false));
}

namespace {

// Stands for the program's delegate: a termination signal asks the flow, and the run's end is counted.
struct SignalEndingDelegate : platform::ApplicationDelegate {
    VLWindowController* flow = nullptr;
    std::vector<TerminateReply> replies;
    int ended = 0;
    std::function<void()> afterReply;
    TerminateReply applicationShouldTerminateOnSignal() override {
        replies.push_back(flow->endOnSignal() ? TerminateReply::Now : TerminateReply::Later);
        if (afterReply) afterReply();
        return replies.back();
    }
    void applicationWillTerminate() override { ++ended; }
};

// The worker stops at one point of its run, the program is signalled there and the worker goes on
// once the program has handled the signal.
struct SignalOnWorker {
    std::shared_ptr<Gate> handled = std::make_shared<Gate>();
    std::atomic<bool> asked{false};
    void operator()() {
        if (asked.exchange(true)) return;
        platform::Application::shared().terminateOnSignal();
        handled->pass();
    }
};

}  // namespace

TEST_F(WindowFlow, ASignalInAnyWindowOfTheWorkerLeavesTheWholeInstallationOrNothing) {
    // Window 0: during the copy, after its first entry; window n: after the worker's step n.
    for (int window = 0; window <= VLInstallTasks::kCopySteps; ++window) {
        SCOPED_TRACE("window " + std::to_string(window));
        controller_.reset();
        VLSettings::resetForTesting();
        for (const char* path : {"/Library", "/Applications", "/Users"}) fs::remove_all(host(path));
        fs::remove(root_.path() + "/app-args");
        auto signal = std::make_shared<SignalOnWorker>();
        const OpenOnExit letGo(signal->handled);
        SignalEndingDelegate delegate;
        int endReplies = 0;
        auto& flow = open();
        flow.setEndReplyHandler([&] { ++endReplies; });
        delegate.flow = &flow;
        delegate.afterReply = [signal] { signal->handled->open(); };
        platform::Application::shared().setDelegate(&delegate);
        if (window == 0)
            flow.installTasks().setCopyHookForTesting([signal] { (*signal)(); });
        else
            flow.installTasks().setStepHookForTesting([signal, window](int step) {
                if (step == window) (*signal)();
            });
        flow.onAccept();
        flow.onAnalyticsInstall();
        ASSERT_TRUE(runUntil([&] { return endReplies != 0; }));
        platform::Application::shared().resetForTesting();
        EXPECT_EQ(delegate.replies, std::vector<platform::ApplicationDelegate::TerminateReply>{
                                        platform::ApplicationDelegate::TerminateReply::Later});
        const bool app = fs::exists(host(kVLMainApplication));
        // Once the application is in place the installation is completed; before, nothing stays.
        EXPECT_EQ(app, window >= 3);
        EXPECT_EQ(fs::exists(fs::symlink_status(host("/Applications/Velmora Presentation"))), app);
        EXPECT_EQ(fs::exists(host("/Users/" + user_ + "/Library/LaunchAgents/com.velmora.presenter.plist")), app);
        EXPECT_EQ(fs::exists(host(kVLInstalledUninstaller)), app);
        EXPECT_EQ(fs::exists(host(kVLSettingsPath)), app);
        EXPECT_EQ(flow.exitStatus(), app ? 0 : kVLInstallFailedStatus);
        for (const auto& entry : fs::directory_iterator(host(kVLInstallRoot)))
            EXPECT_EQ(entry.path().filename().string().find(".installing-"), std::string::npos) << entry.path();
    }
}

TEST_F(WindowFlow, ASecondSignalWhileACopyIsHeldEndsTheRunAtOnceAndKeepsThePreviousInstallation) {
    installInstalledApp();
    storePolicy("3.0");
    auto release = std::make_shared<Gate>();
    const OpenOnExit letGo(release);
    SignalEndingDelegate delegate;
    auto& flow = open();
    delegate.flow = &flow;
    platform::Application::shared().setDelegate(&delegate);
    // The copy stops at its first entry until the test lets it go (a stalled read, say).
    flow.installTasks().setCopyHookForTesting([release, held = std::make_shared<std::atomic<bool>>(false)] {
        if (!held->exchange(true)) release->pass();
    });
    flow.onAnalyticsCancel();
    // The worker's pause before the copy is on the virtual clock, which moves on only while the main
    // loop runs: it runs until the copy is held, however late the worker comes to its pause.
    ASSERT_TRUE(runUntil([&] { return release->arrivals() != 0; }));
    platform::Application::shared().terminateOnSignal();
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !delegate.replies.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(delegate.ended, 0);
    platform::Application::shared().terminateOnSignal();
    platform::RunLoop::main()->runUntil([&] { return delegate.ended != 0; }, std::chrono::seconds(20));
    // The run ended while the copy was still held.
    EXPECT_EQ(delegate.ended, 1);
    EXPECT_FALSE(flow.installTasks().copyEnded());
    EXPECT_TRUE(flow.copyRunning());
    EXPECT_EQ(flow.exitStatus(), kVLInstallFailedStatus);
    platform::Application::shared().resetForTesting();
    release->open();
    EXPECT_FALSE(flow.installTasks().waitForCopy());
    EXPECT_EQ(installer_payload::readText(host(kVLMainApplication) + "/Contents/old"), "old");
    EXPECT_FALSE(fs::exists(root_.path() + "/app-args"));
}

TEST_F(WindowFlow, AChoiceThatCannotBeStoredIsToldAndEndsWithTheFailureStatus) {
    // Another user's folder with that user's "yes", reached through a link in the shared folder's place.
    const std::string elsewhere = root_.path() + "/elsewhere";
    platform::makeDirectories(elsewhere, 0755);
    const std::string theirs =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>OptInKey</key><true/></dict></plist>";
    installer_payload::writeText(elsewhere + "/com.velmora.presenter.plist", theirs);
    platform::makeDirectories(host("/Users/Shared"), 0755);
    ASSERT_EQ(::symlink(elsewhere.c_str(), host(kVLSettingsFolder).c_str()), 0);
    auto& flow = open();
    flow.onAccept();
    flow.onAnalyticsCancel();
    ASSERT_TRUE(runUntil([&] { return flow.progressPage().failureShown(); }));
    EXPECT_EQ(flow.progressPage().failureMessage(), "Your choice about sharing analytics data could not be saved.");
    findButtonLabelled(*flow.window().contentView(), "CLOSE")->sendAction();
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(flow.exitStatus(), kVLInstallFailedStatus);
    EXPECT_EQ(installer_payload::readText(elsewhere + "/com.velmora.presenter.plist"), theirs);
    EXPECT_TRUE(fs::is_symlink(host(kVLSettingsFolder)));
    // The application itself is installed whole.
    EXPECT_TRUE(fs::is_symlink(host("/Applications/Velmora Presentation")));
}

// The application is installed and started, and only the choice or one of its companions could not
// be stored: the last page says which, under the installation's (or update's) success, not as a
// failed installation; the launcher still learns from the status that something is missing. An
// application in place that does not start is a failed installation.
TEST_F(WindowFlow, AnInstalledApplicationMissingOnlyItsChoiceOrAPartIsNotCalledAFailedInstallation) {
    struct Case {
        const char* name;
        bool update;
        std::function<void()> plant;
        const char* caption;
        const char* message;
        bool started = true;
    };
    const std::string choice = "Your choice about sharing analytics data could not be saved.";
    const std::string part = "The application is installed, but some of its parts could not be put in place.";
    const std::vector<Case> cases = {
        {"the options folder's place a link", false,
         [&] {
             platform::makeDirectories(host("/Users/Shared"), 0755);
             fs::create_directory_symlink(root_.path(), host(kVLSettingsFolder));
         },
         "INSTALLATION SUCCESSFUL", choice.c_str()},
        {"a file in the place of the uninstaller's folder", false,
         [&] { installer_payload::writeText(host("/Applications/Utilities"), "in the way"); },
         "INSTALLATION SUCCESSFUL", part.c_str()},
        {"the same in an update", true,
         [&] { installer_payload::writeText(host("/Applications/Utilities"), "in the way"); },
         "UPDATE SUCCESSFUL", part.c_str()},
        // Last: the payload's program goes for good.
        {"the application in place without its program", false,
         [&] {
             fs::remove(installer_ +
                        "/VornPresentation Main Installer.app/Contents/Resources/Velmora.localized/"
                        "Velmora Presentation.localized/Velmora Presentation.app/Contents/MacOS/app");
         },
         "INSTALLATION FAILED", "The application could not be started.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VLSettings::resetForTesting();
        fs::remove_all(host("/Applications"));
        fs::remove_all(host("/Library"));
        fs::remove_all(host("/Users/Shared"));
        fs::remove(root_.path() + "/app-args");
        if (c.update) {
            installInstalledApp();
            storePolicy("3.0");
        }
        c.plant();
        terminations_ = 0;
        auto& flow = open();
        if (!c.update) flow.onAccept();
        flow.onAnalyticsCancel();
        ASSERT_TRUE(runUntil([&] { return flow.progressPage().failureShown(); }));
        EXPECT_EQ(flow.installTasks().applicationStarted(), c.started);
        EXPECT_EQ(flow.progressPage().failureCaption(), c.caption);
        EXPECT_EQ(flow.progressPage().failureMessage(), c.message);
        findButtonLabelled(*flow.window().contentView(), "CLOSE")->sendAction();
        EXPECT_EQ(terminations_, 1);
        EXPECT_EQ(flow.exitStatus(), kVLInstallFailedStatus);
        platform::Application::shared().resetForTesting();
        controller_.reset();
    }
}

// The options folder was left open to everyone, and another account put its own options file there
// with the current privacy version and its "yes": the user is asked all the same, and nothing of
// that file is stored with the choice.
TEST_F(WindowFlow, AnotherAccountsOptionsFileIsNotTakenForTheUsersChoice) {
    const auto other = secondAccount();
    if (!other) GTEST_SKIP() << "needs root and a second account";
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "update" : "fresh installation");
        fs::remove_all(host("/Library"));
        fs::remove_all(host("/Users/Shared"));
        terminations_ = 0;
        if (update) installInstalledApp();
        platform::makeDirectories(host(kVLSettingsFolder), 0777);
        ASSERT_EQ(::chmod(host(kVLSettingsFolder).c_str(), 0777), 0);
        ASSERT_TRUE(platform::writePropertyList(
            host(kVLSettingsPath), Value(Value::Dictionary{{kVLPrivacyPolicyVersionKey, Value("4.0")},
                                                           {kVLOptInKey, Value(true)},
                                                           {kVLAnalyticOptionTrackerKey, Value(2)},
                                                           {"kSilentRunningKey", Value(true)}})));
        ownBy(host(kVLSettingsPath), other);
        VLSettings::resetForTesting();
        auto& flow = open();
        if (!update) {
            ASSERT_EQ(flow.currentPage(), "welcome");
            flow.welcomePage().rightButton().sendAction();
        }
        ASSERT_EQ(flow.currentPage(), "analytics");
        flow.analyticsPage().leftButton().sendAction();
        runToTheEnd();
        EXPECT_EQ(flow.exitStatus(), 0);
        EXPECT_EQ(sharedOptions(), (Value::Dictionary{{kVLPrivacyPolicyVersionKey, Value("4.0")},
                                                      {kVLOptInKey, Value(false)},
                                                      {kVLAnalyticOptionTrackerKey, Value(1)}}));
        EXPECT_EQ(entryStat(host(kVLSettingsPath)).st_uid, 0u);
        controller_.reset();
    }
}

// A link on the way to the installation, or another account's folder in the installation root's
// place, planted before the way is secured, is not an installation: the licence is shown.
TEST_F(WindowFlow, ALinkOrAnotherAccountsFolderOnTheWayIsNoInstallation) {
    const auto other = secondAccount();
    const std::string elsewhere = root_.path() + "/elsewhere";
    auto plantInstallation = [&](const std::string& at) {
        installer_payload::writeText(
            at + "/Velmora.localized/Velmora Presentation.localized/Velmora Presentation.app/Contents/old",
            "old");
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool needsSecondAccount;
    };
    const std::vector<Case> cases = {
        {"a link in the place of the folder above the installation root",
         [&] {
             plantInstallation(elsewhere);
             platform::makeDirectories(host("/Library"), 0755);
             fs::create_symlink(elsewhere, host("/Library/Application Support"));
         },
         false},
        {"a link at the top of the way",
         [&] {
             plantInstallation(elsewhere + "/Application Support");
             fs::create_symlink(elsewhere, host("/Library"));
         },
         false},
        {"a link in the installation root's place",
         [&] {
             plantInstallation(elsewhere);
             platform::makeDirectories(host("/Library/Application Support"), 0755);
             fs::create_symlink(elsewhere + "/Velmora.localized", host(kVLInstallRoot));
         },
         false},
        {"another account's folders from the installation root on",
         [&] {
             plantInstallation(host("/Library/Application Support"));
             for (const auto& entry : fs::recursive_directory_iterator(host(kVLInstallRoot)))
                 ownBy(entry.path(), other);
             ownBy(host(kVLInstallRoot), other);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsSecondAccount && !other) continue;
        fs::remove_all(host("/Library"));
        fs::remove_all(elsewhere);
        VLSettings::resetForTesting();
        c.plant();
        auto& flow = open();
        EXPECT_FALSE(flow.installTasks().daemonExists());
        EXPECT_FALSE(flow.performingUpdate());
        EXPECT_EQ(flow.currentPage(), "welcome");
        controller_.reset();
    }
}

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "App/AZApplicationDelegate.h"
#include "App/AZDefaultApplicationServices.h"
#include "ApplicationBundleSupport.h"
#include "Devices/ZRDaemonAccessProtocol.h"
#include "Devices/ZRDaemonNotification.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/ReopenRequests.h"
#include "platform/ipc/VendedObject.h"
#include "support/GccCopyReports.h"
#include "support/PrivateSessionBus.h"
#include "support/TempRoot.h"

using platform::DistributedNotificationCenter;
using platform::Value;

namespace {

// Records every call in order; answers as configured.
class RecordingServices : public AZApplicationServices {
  public:
    std::vector<std::string> log;
    std::map<std::string, std::size_t> running{{kAZOwnBundleIdentifier, 1}};
    bool approvalsPrompt = false;
    int receivers = 0;
    int connected = 0;
    std::vector<std::uint32_t> productIds;
    bool pairedMarvessa = false, pairedQuillon = false, pairedPresenter = false;

    bool called(const std::string& call) const { return std::find(log.begin(), log.end(), call) != log.end(); }
    long indexOf(const std::string& call) const {
        auto it = std::find(log.begin(), log.end(), call);
        return it == log.end() ? -1 : static_cast<long>(it - log.begin());
    }

    std::size_t runningApplicationCount(const std::string& id) override {
        return running.count(id) ? running[id] : 0;
    }
    // With a centre, reopening goes through it as in the program.
    DistributedNotificationCenter* reopenCenter = nullptr;
    std::unique_ptr<platform::ReopenRequests> reopenRequests;
    bool visibleWindows = false;
    bool reopenRunningCopy() override {
        log.push_back("reopen running copy");
        if (reopenCenter) platform::ReopenRequests::request(*reopenCenter, kAZOwnBundleIdentifier);
        return true;
    }
    void answerReopenRequests() override {
        log.push_back("answer reopen");
        if (reopenCenter)
            reopenRequests = std::make_unique<platform::ReopenRequests>(*reopenCenter, kAZOwnBundleIdentifier,
                                                                        [this] { return visibleWindows; });
    }
    void terminate() override { log.push_back("terminate"); }
    void afterDelay(double seconds, std::function<void()> block) override {
        log.push_back("after " + std::to_string(seconds).substr(0, 3));
        block();
    }
    void becomeUserNotificationCenterDelegate() override { log.push_back("user notification delegate"); }
    void saveInputMonitoringState() override { log.push_back("saveInputMonitoringState"); }
    bool requestApprovalsIfNeeded() override { return approvalsPrompt; }
    void checkForScreenCapturePermission() override { log.push_back("screen capture"); }
    void createDaemonAPI() override { log.push_back("daemon api"); }
    void verifyOSVersionAndUpdateSettings() override { log.push_back("verify os"); }
    void loadAllPairedDevices() override { log.push_back("load paired"); }
    void installServer() override { log.push_back("install server"); }
    void notifyAboutDaemonStop() override { log.push_back("daemon stop"); }
    void sessionDidResignActive() override { log.push_back("session resign"); }
    void sessionDidBecomeActive() override { log.push_back("session active"); }
    std::vector<std::uint32_t> deviceInfoProductIds() override { return productIds; }
VELMORA_GCC_COPY_REPORTS_OFF  // gcc 12 false reports (see the header)
    void shutdownDevices() override { log.push_back("shutdown devices"); }
    void launchAnalytics() override { log.push_back("launch analytics"); }
    void onAppStarted() override { log.push_back("app started"); }
    void onSilentRunWithFirstTimeRun(bool first) override { log.push_back(first ? "silent first" : "silent"); }
    void onAppQuit() override { log.push_back("app quit"); }
    void closeAnalytics() override { log.push_back("close analytics"); }
    void shutoffAnalytics() override { log.push_back("analytics shutoff"); }
VELMORA_GCC_COPY_REPORTS_ON
    void onboardingClosedEvent(const std::string& v) override { log.push_back("onboarding closed " + v); }
    void scheduleCheckingForUpdates() override { log.push_back("schedule updates"); }
    void startSevenDayTimer() override { log.push_back("seven day timer"); }
    void setNeedDeviceUpdateCheck(bool) override { log.push_back("need device check"); }
    void performFirstRunRequestIfNeeded() override { log.push_back("first run request"); }
    void cancelAutomaticCheckForUpdates() override { log.push_back("cancel updates"); }
    void abortCurrentOperation() override { log.push_back("abort update"); }
    void createTimerWindowController() override { log.push_back("timer window"); }
    void createMenuController() override { log.push_back("menu"); }
    void showPresenterUI() override { log.push_back("show presenter"); }
    void launchOnboardingWithArguments(const std::optional<std::vector<std::string>>& args) override {
        std::string line = "onboarding";
        if (args)
            for (auto& a : *args) line += " " + a;
        else
            line += " nil";
        log.push_back(line);
    }
    void onBlankReceiverArrival(std::uint32_t pid) override { log.push_back("blank receiver " + std::to_string(pid)); }
    void closeWindows() override { log.push_back("close windows"); }
    bool hasVisibleWindows() override { return visibleWindows; }
    void startPresentationMonitoring() override { log.push_back("monitoring"); }
    int howManyReceiversAvailable() override { return receivers; }
    int howManyDevicesAreConnected() override { return connected; }
    std::uint32_t receiverPid() override { return 0xC548; }
    bool havePairedMarvessa() override { return pairedMarvessa; }
    bool havePairedQuillon() override { return pairedQuillon; }
    bool havePairedPresenter() override { return pairedPresenter; }
};

class ApplicationStartup : public ::testing::Test {
  protected:
    void SetUp() override {
        installApplicationBundle();
        AZApplicationDelegate::initialize();
        // A bus no process listens on: the centre works inside this process.
        center_ = std::make_unique<DistributedNotificationCenter>(std::string("unix:path=") + root_.path() + "/no-bus");
        center_->setPostRecorder([this](const platform::DistributedNotification& n) {
            services.log.push_back("post " + n.name);
        });
    }
    void TearDown() override {
        delegate_.reset();
        center_.reset();
        platform::RunLoop::main()->resetForTesting();
        removeApplicationBundle();
    }

    // Settings as stored before the launch (first run already done unless stated).
    void store(const std::string& key, Value value) { PZSettings::sharedInstance().setObject(value, key); }
    bool setting(const std::string& key) { return PZSettings::sharedInstance().boolForKey(key); }
    AZApplicationDelegate& launch(std::vector<std::string> args) {
        args.insert(args.begin(), "velmora-presentation");
        delegate_ = std::make_unique<AZApplicationDelegate>(services, *center_, std::move(args));
        delegate_->applicationDidFinishLaunching();
        return *delegate_;
    }
    // Each call in the services' log, in this order (others may come between).
    void expectCalledInOrder(const std::vector<std::string>& calls) {
        long last = -1;
        for (const auto& call : calls) {
            auto it = std::find(services.log.begin() + (last + 1), services.log.end(), call);
            EXPECT_NE(it, services.log.end()) << call << " in order";
            last = static_cast<long>(it - services.log.begin()) - (it == services.log.end() ? 1 : 0);
        }
    }
    void post(const std::string& name, std::optional<std::string> object = std::nullopt,
              platform::UserInfo info = {}) {
        ASSERT_TRUE(center_->post(name, object, info, true));
        if (!services.log.empty() && services.log.back() == "post " + name) services.log.pop_back();  // the test's own
        const auto before = services.log.size();
        platform::RunLoop::main()->runUntil([&] { return services.log.size() > before; },
                                            std::chrono::milliseconds(200));
    }

    TempRoot root_;
    RecordingServices services;
    std::unique_ptr<DistributedNotificationCenter> center_;
    std::unique_ptr<AZApplicationDelegate> delegate_;
};

TEST_F(ApplicationStartup, CommandLine) {
    const std::string volume = "/Volumes/VornPresentation Installer";
    using Paths = std::vector<std::string>;
    struct Case {
        std::vector<std::string> args;
        bool startOnStartup;
        bool quits;
        std::vector<std::string> expected;  // in this order
        std::vector<std::string> absent;
        std::optional<bool> dontShowMW;
        Paths ejected;
    } cases[] = {
        {{}, true, false, {"menu", "show presenter"}, {"onboarding --showDevicePicker"}, std::nullopt, {}},
        {{"--launchd"}, false, true, {"terminate"}, {"daemon api", "menu"}, std::nullopt, {}},
        {{"--launchd"}, true, false, {"menu"}, {"show presenter", "terminate"}, std::nullopt, {}},
        {{"--installation", volume, "--optIn", "YES", "--dontShowMW", "YES"}, true, false,
         {"menu", "onboarding --showDevicePicker"}, {"show presenter"}, true, {volume}},
        {{"--installation", volume + "/sub", "--dontShowMW", "NO"}, false, true, {"terminate"}, {"daemon api"}, false,
         {volume}},
        {{"--dontShowMW", "YES"}, true, false, {"show presenter"}, {}, std::nullopt, {}},
        {{"--update", volume, "--dontShowMW", "YES"}, true, false, {"show presenter"}, {}, std::nullopt, {volume}},
        {{"--installation", volume, "--update", volume}, true, false, {"show presenter"},
         {"onboarding --showDevicePicker"}, std::nullopt, {volume, volume}},
        {{"--installation"}, true, false, {"onboarding --showDevicePicker"}, {"terminate"}, std::nullopt, {}},
        {{"--installation", volume + "/../../etc"}, true, false, {}, {}, std::nullopt, {}},
        {{"--LAUNCHD", "whatever"}, true, false, {"show presenter"}, {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        services.log.clear();
        PZSettings::sharedInstance().removeObjectForKey(kDontShowMojaveWarning);
        platform::desktop::Workspace::shared().resetForTesting();
        store(firstTimeRunKey, false);
        store(kStartCorvalleOnStartupKey, c.startOnStartup);
        auto& d = launch(c.args);
        EXPECT_EQ(d.quitRequested(), c.quits);
        expectCalledInOrder(c.expected);
        for (const auto& call : c.absent) EXPECT_FALSE(services.called(call)) << call;
        EXPECT_EQ(platform::desktop::Workspace::shared().ejectedPaths(), c.ejected);
        EXPECT_EQ(d.isStarted(), !c.quits);
        const Value stored = PZSettings::sharedInstance().objectForKey(kDontShowMojaveWarning);
        if (c.dontShowMW) {
            EXPECT_EQ(stored.boolValue(), *c.dontShowMW);
        } else {
            EXPECT_TRUE(stored.isNull());
        }
        delegate_.reset();
    }
}

TEST_F(ApplicationStartup, SilentRunningEndsWithTheFirstArrival) {
    store(firstTimeRunKey, false);
    store(kSilentRunningKey, true);
    auto& d = launch({"--launchd"});
    EXPECT_FALSE(d.hasMenuController());
    EXPECT_FALSE(services.called("monitoring"));
    EXPECT_TRUE(services.called("silent"));

    post(kZRDaemonDeviceNotification, std::nullopt, ZRDaemonNotificationUserInfo(2, 0x4C2E1, "IOService:/A"));
    EXPECT_FALSE(d.hasMenuController());
    // An arrival without the product id and address the daemon always sends is read as nothing.
    post(kZRDaemonDeviceNotification, std::nullopt, {{kZRDaemonNotifKeyType, std::int32_t{1}}});
    EXPECT_FALSE(d.hasMenuController());

    services.pairedMarvessa = true;
    post(kZRDaemonDeviceNotification, std::nullopt, ZRDaemonNotificationUserInfo(1, 0x4C2E1, "IOService:/A", 2u));
    EXPECT_TRUE(d.hasMenuController());
    EXPECT_FALSE(setting(kSilentRunningKey));
    EXPECT_TRUE(services.called("monitoring"));
    EXPECT_TRUE(services.called("onboarding --charge"));

    services.log.clear();
    post(kZRDaemonDeviceNotification, std::nullopt, ZRDaemonNotificationUserInfo(1, 0x4C2E1, "IOService:/A", 2u));
    EXPECT_FALSE(services.called("menu"));
}

TEST_F(ApplicationStartup, SilentStartVariants) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool pairedPresenter;
        bool menu;
        bool settingCleared;
    } cases[] = {
        {"plain start still shows the menu", {}, false, true, false},
        {"agent start with a paired presenter leaves at once", {"--launchd"}, true, true, true},
        {"agent start without one waits", {"--launchd"}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.log.clear();
        store(firstTimeRunKey, false);
        store(kSilentRunningKey, true);
        services.pairedPresenter = c.pairedPresenter;
        auto& d = launch(c.args);
        EXPECT_EQ(d.hasMenuController(), c.menu);
        EXPECT_EQ(setting(kSilentRunningKey), !c.settingCleared);
        delegate_.reset();
    }
}

TEST_F(ApplicationStartup, OnboardingDecision) {
    const std::uint32_t corvex = 0x4C2E3, lumenor = 0x4C2E1;
    struct Case {
        const char* name;
        int receivers, connected;
        std::vector<std::uint32_t> ids;
        bool ready;
        bool presenterWindow;
        bool picker;
    } cases[] = {
        {"blank receiver", 1, 0, {}, true, false, false},
        {"one Corvex", 1, 1, {corvex}, true, true, false},
        {"a Lumenor", 1, 1, {lumenor}, false, false, true},
        {"two remotes, one a Corvex", 1, 2, {corvex, lumenor}, false, false, true},
        {"no receiver", 0, 0, {}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.log.clear();
        store(firstTimeRunKey, false);
        services.receivers = c.receivers;
        services.connected = c.connected;
        services.productIds = c.ids;
        launch({"--installation"});
        EXPECT_EQ(services.called(std::string("post ") + kAZOnboardingReadyNotification), c.ready);
        EXPECT_EQ(services.called("show presenter"), c.presenterWindow);
        EXPECT_EQ(services.called("onboarding --showDevicePicker"), c.picker);
        delegate_.reset();
    }
}

TEST_F(ApplicationStartup, SecondInstanceOrPortableEditionQuits) {
    for (auto running : {std::map<std::string, std::size_t>{{kAZOwnBundleIdentifier, 2}},
                         std::map<std::string, std::size_t>{{kAZOwnBundleIdentifier, 1}, {kAZPortableBundleIdentifier, 1}}}) {
        services.log.clear();
        services.running = running;
        auto& d = launch({});
        EXPECT_TRUE(d.quitRequested());
        const bool secondCopy = running[kAZOwnBundleIdentifier] > 1;
        const std::vector<std::string> expected =
            secondCopy ? std::vector<std::string>{"reopen running copy", "terminate"} : std::vector<std::string>{"terminate"};
        EXPECT_EQ(services.log, expected);
        delegate_.reset();
    }
}

// How a start learns of a copy already running for the same user: the instance lock, or, when the
// lock cannot be taken (a folder in its place), the daemon's name that a running copy serves on the
// bus. A lock that cannot be taken is told.
TEST(InstanceLock, ALockThatCannotBeTakenIsToldAndARunningCopyIsStillFoundByItsBusName) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to start a private bus";
    TempRoot root;
    const std::string lock = AZDefaultApplicationServices::instanceLockPath();
    struct Case {
        const char* name;
        bool folderAtLock, lockHeld, nameServed;
        std::size_t running;
        bool told;
    } cases[] = {
        {"nothing else runs", false, false, false, 1, false},
        {"a copy holds the lock", false, true, false, 2, false},
        {"a folder at the lock path, a copy serves the name", true, false, true, 2, true},
        {"a folder at the lock path, nothing else runs", true, false, false, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(lock);
        std::filesystem::create_directories(
            c.folderAtLock ? lock : std::filesystem::path(lock).parent_path().string());
        int held = -1;
        if (c.lockHeld) {
            held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        std::optional<platform::NamedConnection> first;
        if (c.nameServed) {
            first.emplace(bus.address());
            first->setRootObject({});
            ASSERT_TRUE(first->registerName(kZRDaemonServerName));
        }
        std::vector<std::string> errors;
        platform::setLogSink([&](platform::LogLevel level, std::string_view line) {
            if (level == platform::LogLevel::Error) errors.emplace_back(line);
        });
        {
            AZDefaultApplicationServices services([] {});
            EXPECT_EQ(services.runningApplicationCount(kAZOwnBundleIdentifier), c.running);
        }
        platform::setLogSink({});
        EXPECT_EQ(errors.size(), c.told ? 1u : 0u);
        if (c.told && !errors.empty()) {
            EXPECT_NE(errors[0].find(lock), std::string::npos) << errors[0];
        }
        if (held >= 0) ::close(held);
    }
}

// The application's delegate as the application object asks it, noting each reopen.
class ReopenNotingDelegate : public platform::ApplicationDelegate {
  public:
    ReopenNotingDelegate(AZApplicationDelegate& app, RecordingServices& services) : app_(app), services_(services) {}
    bool applicationShouldHandleReopen(bool visible) override {
        services_.log.push_back(visible ? "reopen with a window" : "reopen");
        return app_.applicationShouldHandleReopen(visible);
    }

  private:
    AZApplicationDelegate& app_;
    RecordingServices& services_;
};

TEST_F(ApplicationStartup, ASecondStartReopensTheRunningCopyWhichShowsItsMenuUnlessAWindowShows) {
    services.reopenCenter = center_.get();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool silent, visible;
        std::vector<std::string> expected;  // after the second start, in this order
        std::vector<std::string> absent;
    } cases[] = {
        {"silent running without a menu",
         {"--launchd"},
         true,
         false,
         {"reopen", "timer window", "menu", "schedule updates", "seven day timer", "monitoring", "show presenter"},
         {}},
        {"plain start", {}, false, false, {"reopen", "show presenter"}, {"menu", "monitoring"}},
        {"agent start without silent running", {"--launchd"}, false, false, {"reopen", "show presenter"}, {"menu"}},
        {"a window shows already", {}, false, true, {"reopen with a window"}, {"show presenter"}},
    };
    auto& app = platform::Application::shared();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        services.log.clear();
        store(firstTimeRunKey, false);
        store(kStartCorvalleOnStartupKey, true);
        store(kSilentRunningKey, c.silent);
        services.running = {{kAZOwnBundleIdentifier, 1}};
        services.visibleWindows = c.visible;
        launch(c.args);
        auto first = std::move(delegate_);
        ASSERT_FALSE(first->quitRequested());
        ReopenNotingDelegate noting(*first, services);
        app.setDelegate(&noting);

        services.log.clear();
        services.running = {{kAZOwnBundleIdentifier, 2}};
        EXPECT_TRUE(launch({}).quitRequested());
        platform::RunLoop::main()->runUntil([&] { return services.called(c.expected.front()); },
                                            std::chrono::seconds(5));
        expectCalledInOrder(c.expected);
        for (const auto& call : c.absent) EXPECT_FALSE(services.called(call)) << call;
        EXPECT_EQ(setting(kSilentRunningKey), c.silent) << "reopening keeps the setting";

        app.setDelegate(nullptr);
        services.reopenRequests.reset();
        delegate_.reset();
        first.reset();
    }
    store(kSilentRunningKey, false);
}

TEST_F(ApplicationStartup, ShutDownOrder) {
    store(firstTimeRunKey, false);
    auto& d = launch({});
    services.log.clear();
    EXPECT_EQ(d.applicationShouldTerminate(), platform::ApplicationDelegate::TerminateReply::Now);
    d.applicationWillTerminate();
    EXPECT_EQ(services.log, (std::vector<std::string>{"app quit", "close analytics", "daemon stop",
                                                      std::string("post ") + kAZDaemonStoppedNotification,
                                                      "shutdown devices"}));
    EXPECT_FALSE(d.isStarted());
}

TEST_F(ApplicationStartup, SessionAndSleep) {
    store(firstTimeRunKey, false);
    auto& d = launch({});
    auto& workspace = platform::desktop::Workspace::shared();
    services.log.clear();
    workspace.sessionDidResignActive();
    workspace.sessionDidBecomeActive();
    workspace.willSleep();
    workspace.didWake();
    EXPECT_EQ(services.log, (std::vector<std::string>{"session resign", "cancel updates", "abort update",
                                                      "session active", "close windows"}));
    d.applicationWillTerminate();
    services.log.clear();
    workspace.sessionDidResignActive();
    EXPECT_TRUE(services.log.empty());
}

TEST_F(ApplicationStartup, SteeringNotifications) {
    store(firstTimeRunKey, false);
    auto& d = launch({});
    services.log.clear();
    post(kAZUninstallNotification, std::string("Someone Else.app"));
    EXPECT_FALSE(services.called("terminate"));
    post(kAZUninstallNotification, std::string(kAZUninstallerObject));
    EXPECT_EQ(services.log, (std::vector<std::string>{"app quit", "analytics shutoff", "after 0.5", "terminate"}));
    EXPECT_TRUE(d.analyticsShutoff());
    services.log.clear();
    d.applicationShouldTerminate();
    EXPECT_FALSE(services.called("app quit"));

    services.log.clear();
    post(kAZOnboardingDoneNotification, std::nullopt,
         {{kOnBoardingClosedKey, "finished"}, {"InstallerStartedOnboarding", true}});
    EXPECT_EQ(services.log, (std::vector<std::string>{"onboarding closed finished", "show presenter"}));

    services.log.clear();
    post(kAZRequestStopNotification);
    EXPECT_EQ(services.log, std::vector<std::string>{"terminate"});
}

TEST_F(ApplicationStartup, TerminationSignalRunsTheShutDown) {
    store(firstTimeRunKey, false);
    std::vector<std::string> args{"velmora-presentation"};
    delegate_ = std::make_unique<AZApplicationDelegate>(services, *center_, args);
    auto& app = platform::Application::shared();
    app.resetForTesting();
    ASSERT_TRUE(platform::Application::routeTerminationSignal());
    app.setDelegate(delegate_.get());
    platform::RunLoop::main()->perform([] { std::raise(SIGTERM); });
    app.run();
    app.setDelegate(nullptr);
    app.resetForTesting();
    EXPECT_GT(services.indexOf("shutdown devices"), services.indexOf("daemon stop"));
    EXPECT_GE(services.indexOf("daemon stop"), 0);
}

}  // namespace

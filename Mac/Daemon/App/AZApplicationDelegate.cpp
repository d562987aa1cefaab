#include "App/AZApplicationDelegate.h"

#include <algorithm>

#include "App/AZLaunchArguments.h"
#include "App/AZSharedOptions.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/ZRDaemonNotification.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "platform/core/Log.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using platform::DistributedNotification;
using platform::DistributedNotificationCenter;

namespace {

AZApplicationDelegate* gInstance = nullptr;

}  // namespace

AZApplicationDelegate::AZApplicationDelegate(AZApplicationServices& services, DistributedNotificationCenter& center,
                                             std::vector<std::string> arguments)
    : services_(services), center_(center), arguments_(std::move(arguments)) {
    gInstance = this;
}

AZApplicationDelegate::~AZApplicationDelegate() {
    center_.removeObserver(this);
    platform::desktop::Workspace::shared().notificationCenter().removeObserver(this);
    if (gInstance == this) gInstance = nullptr;
}

AZApplicationDelegate* AZApplicationDelegate::instance() { return gInstance; }

void AZApplicationDelegate::initialize() { PZSettingsKeysAndConstants::privateInitialize(); }

void AZApplicationDelegate::quit() {
    quitRequested_ = true;
    services_.terminate();
}

bool AZApplicationDelegate::singleInstance() {
    if (services_.runningApplicationCount(kAZOwnBundleIdentifier) > 1) {
        // The user opened the application again: the copy that runs shows itself. One that this
        // copy cannot reach still owns the root's files: this one quits all the same.
        runningCopyAsked_ = services_.reopenRunningCopy();
        platform::log(platform::LogLevel::Info,
                      runningCopyAsked_
                          ? "another copy of the application runs: it was asked to reopen, this one quits"
                          : "another copy of the application runs on this root but cannot be reached "
                            "on this session bus: it was not asked to reopen, this one quits");
        leftToRunningCopy_ = true;
        quit();
        return false;
    }
    if (services_.runningApplicationCount(kAZPortableBundleIdentifier) > 0) {
        quit();
        return false;
    }
    services_.answerReopenRequests();
    return true;
}

void AZApplicationDelegate::walkCommandLine() {
    auto& settings = PZSettings::sharedInstance();
    const auto launch = AZLaunchArguments::parse(arguments_, settings.boolForKey(kStartCorvalleOnStartupKey));
    for (const auto& path : launch.volumePaths) AZUnmountVolume(path);
    if (launch.dontShowMojaveWarning) settings.setBool(*launch.dontShowMojaveWarning, kDontShowMojaveWarning);
    plainStart_ = launch.plainStart;
    showPresenterWindow_ = launch.showPresenterWindow;
    afterInstallation_ = launch.afterInstallation;
    if (launch.quit) quit();
}

void AZApplicationDelegate::createWindows() {
    services_.createTimerWindowController();
    if (!hasMenu_) services_.createMenuController();
    hasMenu_ = true;
}

void AZApplicationDelegate::startBackgroundServices() {
    services_.scheduleCheckingForUpdates();
    services_.startSevenDayTimer();
    services_.startPresentationMonitoring();
}

void AZApplicationDelegate::onboardingDecision() {
    if (services_.howManyReceiversAvailable() != 1) return;
    const int n = services_.howManyDevicesAreConnected();
    const auto postReady = [&] {
        center_.post(kAZOnboardingReadyNotification, std::nullopt, {{"success?", true}}, true);
    };
    if (n == 0) {
        services_.onBlankReceiverArrival(services_.receiverPid());
        postReady();
        afterInstallation_ = false;
        showPresenterWindow_ = false;
        return;
    }
    if (!afterInstallation_) return;
    // Exactly one remote connected, and that one is the second model: count against count.
    const auto ids = services_.deviceInfoProductIds();
    const bool corvexListed =
        std::any_of(ids.begin(), ids.end(), PZDeviceIdentification::isQuillonDeviceForPid);
    if (n == 1 && corvexListed) {
        postReady();
        afterInstallation_ = false;
        showPresenterWindow_ = true;
    }
}

void AZApplicationDelegate::applicationDidFinishLaunching() {
    if (!singleInstance()) return;
    services_.saveInputMonitoringState();
    auto& settings = PZSettings::sharedInstance();
    firstRun_ = AZIsFirstRun();
    AZImportSharedOptions(firstRun_);
    walkCommandLine();
    if (quitRequested_) return;

    services_.createDaemonAPI();
    const bool silent = settings.boolForKey(kSilentRunningKey);
    if (settings.boolForKey(kAllowDataCollectionKey)) {
        services_.launchAnalytics();
        services_.onAppStarted();
        if (silent) services_.onSilentRunWithFirstTimeRun(firstRun_);
    }
    const bool windows = plainStart_ || !silent;
    if (windows) createWindows();

    using Behavior = DistributedNotificationCenter::SuspensionBehavior;
    center_.addObserver(
        this, [this](const DistributedNotification& n) { onboardingDoneNotification(n); },
        std::string(kAZOnboardingDoneNotification), std::nullopt, Behavior::DeliverImmediately);
    center_.addObserver(
        this, [this](const DistributedNotification&) { onUninstallNotification(); },
        std::string(kAZUninstallNotification), std::string(kAZUninstallerObject), Behavior::DeliverImmediately);

    services_.verifyOSVersionAndUpdateSettings();
    services_.loadAllPairedDevices();
    auto& workspace = platform::desktop::Workspace::shared().notificationCenter();
    workspace.addObserver(this, platform::desktop::Workspace::kSessionDidBecomeActiveNotification, nullptr,
                          [this](const platform::Notification&) { sessionDidBecomeActive(); });
    workspace.addObserver(this, platform::desktop::Workspace::kSessionDidResignActiveNotification, nullptr,
                          [this](const platform::Notification&) { sessionDidResignActive(); });
    workspace.addObserver(this, platform::desktop::Workspace::kWillSleepNotification, nullptr,
                          [this](const platform::Notification&) { willSleep(); });
    services_.installServer();
    isStarted_ = true;
    center_.post(kAZDaemonStartedNotification, std::nullopt, {}, true);
    services_.becomeUserNotificationCenterDelegate();
    center_.addObserver(
        this, [this](const DistributedNotification&) { services_.terminate(); },
        std::string(kAZRequestStopNotification), std::nullopt, Behavior::DeliverImmediately);
    services_.setNeedDeviceUpdateCheck(false);

    if (windows) {
        startBackgroundServices();
        onboardingDecision();
        if (!services_.requestApprovalsIfNeeded()) {
            if (showPresenterWindow_) services_.showPresenterUI();
            if (afterInstallation_) services_.launchOnboardingWithArguments(std::vector<std::string>{"--showDevicePicker"});
        }
        services_.checkForScreenCapturePermission();
    }

    services_.performFirstRunRequestIfNeeded();
    if (!plainStart_ && silent) {
        if (services_.havePairedPresenter()) {
            exitFromSilentRunning();
        } else {
            center_.addObserver(
                this, [this](const DistributedNotification& n) { daemonNotificationArrived(n); },
                std::string(kZRDaemonDeviceNotification), std::nullopt, Behavior::DeliverImmediately);
        }
    }
}

void AZApplicationDelegate::daemonNotificationArrived(const DistributedNotification& n) {
    const auto parsed = ZRParseDaemonDeviceNotification(n);
    if (!parsed || parsed->notificationType != ZRDaemonNotifNewDeviceArrived) return;
    if (PZSettings::sharedInstance().boolForKey(kSilentRunningKey)) exitFromSilentRunning();
    center_.removeObserver(this, kZRDaemonDeviceNotification);
}

void AZApplicationDelegate::launchOnboardingForPairedModels() {
    if (services_.havePairedMarvessa()) {
        std::vector<std::string> args{"--charge"};
        if (services_.havePairedQuillon()) args.emplace_back("--showDevicePicker");
        services_.launchOnboardingWithArguments(args);
        return;
    }
    if (services_.havePairedQuillon()) services_.showPresenterUI();
    services_.launchOnboardingWithArguments(std::nullopt);
}

void AZApplicationDelegate::exitFromSilentRunning() {
    PZSettings::sharedInstance().setBool(false, kSilentRunningKey);
    if (!hasMenu_) createWindows();
    startBackgroundServices();
    if (services_.requestApprovalsIfNeeded()) {
        services_.checkForScreenCapturePermission();
        return;
    }
    launchOnboardingForPairedModels();
}

void AZApplicationDelegate::onApprovalsCompleted() {
    if (!showOnboarding_) return;
    launchOnboardingForPairedModels();
}

void AZApplicationDelegate::onboardingDoneNotification(const DistributedNotification& n) {
    auto closed = n.userInfo.find(kOnBoardingClosedKey);
    services_.onboardingClosedEvent(closed == n.userInfo.end() ? std::string() : closed->second.text());
    auto installer = n.userInfo.find("InstallerStartedOnboarding");
    if (installer != n.userInfo.end() && installer->second.boolValue()) services_.showPresenterUI();
}

void AZApplicationDelegate::onUninstallNotification() {
    services_.onAppQuit();
    services_.shutoffAnalytics();
    services_.afterDelay(0.5, [this] {
        analyticsShutoff_ = true;
        services_.terminate();
    });
}

bool AZApplicationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    // Silent running is left for the time being (the setting stays); in every mode the menu then
    // shows unless a window is visible already.
    if (PZSettings::sharedInstance().boolForKey(kSilentRunningKey)) {
        if (!hasMenu_) createWindows();
        startBackgroundServices();
    }
    if (!hasVisibleWindows) services_.showPresenterUI();
    return false;
}

void AZApplicationDelegate::sessionDidResignActive() {
    services_.sessionDidResignActive();
    services_.cancelAutomaticCheckForUpdates();
    services_.abortCurrentOperation();
}

void AZApplicationDelegate::sessionDidBecomeActive() { services_.sessionDidBecomeActive(); }

void AZApplicationDelegate::willSleep() {
    if (hasMenu_) services_.closeWindows();
}

platform::ApplicationDelegate::TerminateReply AZApplicationDelegate::applicationShouldTerminate() {
    if (!analyticsShutoff_) {
        services_.onAppQuit();
        services_.closeAnalytics();
    }
    return TerminateReply::Now;
}

void AZApplicationDelegate::applicationWillTerminate() {
    if (isStarted_) services_.notifyAboutDaemonStop();
    center_.removeObserver(this);
    center_.post(kAZDaemonStoppedNotification, std::nullopt, {}, true);
    platform::desktop::Workspace::shared().notificationCenter().removeObserver(this);
    services_.shutdownDevices();
    isStarted_ = false;
}

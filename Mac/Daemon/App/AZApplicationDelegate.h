#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Devices/ZRDaemonNotification.h"
#include "platform/core/Application.h"

namespace platform {
class DistributedNotificationCenter;
struct DistributedNotification;
}  // namespace platform

// Everything start-up and shut-down reach outside the delegate. The program's own set
// (AZDefaultApplicationServices) calls the application's controllers; controllers this program
// does not have yet are no-ops there. Tests record the calls.
class AZApplicationServices {
  public:
    virtual ~AZApplicationServices() = default;

    // Process and desktop.
    virtual std::size_t runningApplicationCount(const std::string& bundleIdentifier) = 0;
    // Opening the application while a copy of it runs reopens that copy (its delegate's
    // applicationShouldHandleReopen); the copy that runs answers those requests. False when the
    // request can reach no running copy (one on another session bus hears nothing of this one's).
    virtual bool reopenRunningCopy() = 0;
    virtual void answerReopenRequests() = 0;
    virtual void terminate() = 0;
    virtual void afterDelay(double seconds, std::function<void()> block) = 0;
    virtual void becomeUserNotificationCenterDelegate() = 0;

    // Permission window.
    virtual void saveInputMonitoringState() = 0;
    virtual bool requestApprovalsIfNeeded() = 0;
    virtual void checkForScreenCapturePermission() = 0;

    // Daemon API and the device library.
    virtual void createDaemonAPI() = 0;
    virtual void verifyOSVersionAndUpdateSettings() = 0;
    virtual void loadAllPairedDevices() = 0;
    virtual void installServer() = 0;
    virtual void notifyAboutDaemonStop() = 0;
    virtual void sessionDidResignActive() = 0;
    virtual void sessionDidBecomeActive() = 0;
    virtual std::vector<std::uint32_t> deviceInfoProductIds() = 0;
    // Every listed device, in list order, then the library; an exception ends the step.
    virtual void shutdownDevices() = 0;

    // Analytics.
    virtual void launchAnalytics() = 0;
    virtual void onAppStarted() = 0;
    virtual void onSilentRunWithFirstTimeRun(bool firstRun) = 0;
    virtual void onAppQuit() = 0;
    virtual void closeAnalytics() = 0;
    virtual void shutoffAnalytics() = 0;
    virtual void onboardingClosedEvent(const std::string& value) = 0;

    // Updates.
    virtual void scheduleCheckingForUpdates() = 0;
    virtual void startSevenDayTimer() = 0;
    virtual void setNeedDeviceUpdateCheck(bool need) = 0;
    virtual void performFirstRunRequestIfNeeded() = 0;
    virtual void cancelAutomaticCheckForUpdates() = 0;
    virtual void abortCurrentOperation() = 0;

    // Windows and menu.
    virtual void createTimerWindowController() = 0;
    virtual void createMenuController() = 0;
    virtual void showPresenterUI() = 0;
    virtual void launchOnboardingWithArguments(const std::optional<std::vector<std::string>>& arguments) = 0;
    virtual void onBlankReceiverArrival(std::uint32_t receiverPid) = 0;
    virtual void closeWindows() = 0;
    virtual bool hasVisibleWindows() = 0;

    // Presentation monitoring.
    virtual void startPresentationMonitoring() = 0;

    // Pairing and device registry.
    virtual int howManyReceiversAvailable() = 0;
    virtual int howManyDevicesAreConnected() = 0;
    virtual std::uint32_t receiverPid() = 0;
    virtual bool havePairedMarvessa() = 0;
    virtual bool havePairedQuillon() = 0;
    virtual bool havePairedPresenter() = 0;
};

inline constexpr const char* kAZOwnBundleIdentifier = "com.velmora.presenter";
inline constexpr const char* kAZPortableBundleIdentifier = "com.velmora.presenterlite";
inline constexpr const char* kAZDaemonStartedNotification = "com.velmora.presenter.daemon.started";
inline constexpr const char* kAZDaemonStoppedNotification = "com.velmora.presenter.daemon.stopped";
inline constexpr const char* kAZRequestStopNotification = "com.velmora.presenter.daemon.request_stop";
inline constexpr const char* kAZUninstallNotification = "Presentation Uninstall Shutdown";
inline constexpr const char* kAZUninstallerObject = "VornPresentation Uninstaller.app";
inline constexpr const char* kAZOnboardingReadyNotification = "PresenterOnboardingIsReadyNotification";

// The application delegate: start-up, command line, silent running and shut-down. Main thread.
class AZApplicationDelegate : public platform::ApplicationDelegate {
  public:
    // Neither is owned; both must outlive the delegate. The centre carries the notifications that
    // steer the application: only the user's own session bus reaches it.
    AZApplicationDelegate(AZApplicationServices& services, platform::DistributedNotificationCenter& center,
                          std::vector<std::string> arguments);
    ~AZApplicationDelegate() override;
    AZApplicationDelegate(const AZApplicationDelegate&) = delete;
    AZApplicationDelegate& operator=(const AZApplicationDelegate&) = delete;

    static AZApplicationDelegate* instance();
    // Registers the default settings; run before the delegate is first used.
    static void initialize();

    void applicationDidFinishLaunching() override;
    TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;

    void exitFromSilentRunning();
    void onApprovalsCompleted();
    void sessionDidResignActive();
    void sessionDidBecomeActive();
    void willSleep();

    bool isStarted() const { return isStarted_; }
    bool hasMenuController() const { return hasMenu_; }
    bool analyticsShutoff() const { return analyticsShutoff_; }
    void setShowOnboarding(bool show) { showOnboarding_ = show; }
    // Whether start-up quit the application (second instance, launch agent with start-up off...).
    bool quitRequested() const { return quitRequested_; }
    // Whether start-up quit because another copy runs (that copy was asked to show itself).
    bool leftToRunningCopy() const { return leftToRunningCopy_; }
    // And whether that copy could be asked to show itself.
    bool runningCopyAsked() const { return runningCopyAsked_; }

  private:
    void quit();
    bool singleInstance();
    void walkCommandLine();
    void onboardingDecision();
    void launchOnboardingForPairedModels();
    void createWindows();
    void startBackgroundServices();
    void daemonNotificationArrived(const platform::DistributedNotification& n);
    void onboardingDoneNotification(const platform::DistributedNotification& n);
    void onUninstallNotification();

    AZApplicationServices& services_;
    platform::DistributedNotificationCenter& center_;
    std::vector<std::string> arguments_;
    bool isStarted_ = false;
    bool hasMenu_ = false;
    bool analyticsShutoff_ = false;
    bool showOnboarding_ = false;
    bool quitRequested_ = false;
    bool leftToRunningCopy_ = false;
    bool runningCopyAsked_ = false;
    bool firstRun_ = false;
    bool plainStart_ = true;
    bool showPresenterWindow_ = true;
    bool afterInstallation_ = false;
};

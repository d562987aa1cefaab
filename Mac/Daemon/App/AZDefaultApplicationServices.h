#pragma once

#include <functional>
#include <memory>
#include <string>

#include "App/AZApplicationDelegate.h"

class PZAdvancedSettingsWindowController;
namespace platform {
class ReopenRequests;
}
class PZUserMenuWindowController;

// The program's own services: the daemon API with its inter-process server, the device library,
// pairing, the permission window, the device registry, the desktop, the menu-bar menu and the
// settings window. The timer window and the update and analytics controllers are not part of this
// program yet; their calls do nothing here (the names say where they belong).
class AZDefaultApplicationServices : public AZApplicationServices {
  public:
    // `startPresentationMonitoring` starts the presentation monitor (kept out of this library).
    explicit AZDefaultApplicationServices(std::function<void()> startPresentationMonitoring);
    ~AZDefaultApplicationServices() override;

    // Another copy of this program for the same user and root holds this lock.
    static std::string instanceLockPath();

    std::size_t runningApplicationCount(const std::string& bundleIdentifier) override;
    // Over the session bus's distributed notifications.
    bool reopenRunningCopy() override;
    void answerReopenRequests() override;
    void terminate() override;
    void afterDelay(double seconds, std::function<void()> block) override;
    void becomeUserNotificationCenterDelegate() override;
    void saveInputMonitoringState() override;
    bool requestApprovalsIfNeeded() override;
    // Sets up (and drops) a stream of the main display: what has the system ask for the
    // screen-recording right.
    void checkForScreenCapturePermission() override;
    void createDaemonAPI() override;
    void verifyOSVersionAndUpdateSettings() override;
    void loadAllPairedDevices() override;
    void installServer() override;
    void notifyAboutDaemonStop() override;
    void sessionDidResignActive() override;
    void sessionDidBecomeActive() override;
    std::vector<std::uint32_t> deviceInfoProductIds() override;
    void shutdownDevices() override;
    void launchAnalytics() override;
    void onAppStarted() override;
    void onSilentRunWithFirstTimeRun(bool firstRun) override;
    void onAppQuit() override;
    void closeAnalytics() override;
    void shutoffAnalytics() override;
    void onboardingClosedEvent(const std::string& value) override;
    void scheduleCheckingForUpdates() override;
    void startSevenDayTimer() override;
    void setNeedDeviceUpdateCheck(bool need) override;
    void performFirstRunRequestIfNeeded() override;
    void cancelAutomaticCheckForUpdates() override;
    void abortCurrentOperation() override;
    void createTimerWindowController() override;
    // The menu, with the device registry's menu calls going to it.
    void createMenuController() override;
    void showPresenterUI() override;
    void launchOnboardingWithArguments(const std::optional<std::vector<std::string>>& args) override;
    void onBlankReceiverArrival(std::uint32_t receiverPid) override;
    void closeWindows() override;
    bool hasVisibleWindows() override;
    void startPresentationMonitoring() override;
    int howManyReceiversAvailable() override;
    int howManyDevicesAreConnected() override;
    std::uint32_t receiverPid() override;
    bool havePairedMarvessa() override;
    bool havePairedQuillon() override;
    bool havePairedPresenter() override;

    // The settings window's controller, made on first need and kept.
    PZAdvancedSettingsWindowController& settingsWindow();
    // The menu once made (null before createMenuController).
    PZUserMenuWindowController* menuController() const { return menu_.get(); }

  private:
    std::unique_ptr<platform::ReopenRequests> reopenRequests_;
    std::unique_ptr<PZAdvancedSettingsWindowController> settingsWindow_;
    std::unique_ptr<PZUserMenuWindowController> menu_;
    bool menuCreated_ = false;
    std::function<void()> startPresentationMonitoring_;
    int lockFd_ = -1;
};

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installer/VLInstallTasks.h"
#include "platform/core/Application.h"
#include "platform/core/Timer.h"

namespace platform::ui {
class Window;
class View;
}  // namespace platform::ui
class VLWelcomeViewController;
class VLAnalyticsViewController;
class VLInstallerViewController;

inline constexpr const char* kVLOnboardingReadyNotification = "PresenterOnboardingIsReadyNotification";
inline constexpr const char* kVLInstallerVolume = "/Volumes/VornPresentation Installer";
// The main installer's exit status when the application could not be put in place.
inline constexpr int kVLInstallFailedStatus = 3;

// The main installer's window: licence, analytics choice, progress while the install tasks run,
// then the start of the application. An update skips the licence, and the analytics choice too
// when the privacy policy has not changed since the user's last choice.
class VLWindowController {
  public:
    static constexpr double kWidth = 800;
    static constexpr double kHeight = 520;
    static constexpr double kBackWidth = 134;
    static constexpr auto kTick = std::chrono::milliseconds(100);
    static constexpr auto kOnboardingCheck = std::chrono::milliseconds(500);

    VLWindowController(std::string country, std::string userName, std::unique_ptr<VLInstallTasks> tasks,
                       std::string policyVersion);
    ~VLWindowController();

    void showWindow();
    void cleanUp();

    // Actions of the pages' buttons.
    void onAccept();
    void onDecline();
    void onAnalyticsInstall() { performInstallationWithAnalyticsOptIn(true); }
    void onAnalyticsCancel() { performInstallationWithAnalyticsOptIn(false); }
    void performInstallationWithAnalyticsOptIn(bool optIn);
    // A link in a page's text was clicked: the window drops to normal level so the browser can
    // come in front.
    void linkClicked();

    void tick();
    void quitIfOnboardingReady();
    // The process was asked to end by a signal. A running copy is abandoned (the previous
    // installation stays) and the run ends once the copy has stopped: false, and the end follows
    // through the end reply. A copy that is already in place is completed (alias, launch agent,
    // uninstaller) instead. Asked again while the copy stops, the run ends at once. True: the run may
    // end now.
    bool endOnSignal();
    void onboardingIsReady() { onboardingReady_ = true; }

    bool okToTerminate() const { return okToTerminate_; }
    bool performingUpdate() const { return performingUpdate_; }
    bool daemonExistedAtStart() const { return daemonExistedAtStart_; }
    // 0, or kVLInstallFailedStatus when the application or its companions could not be placed.
    int exitStatus() const { return exitStatus_; }
    // Whether the copy-and-start worker still runs (a run ended at once leaves it behind).
    bool copyRunning() const { return copyStarted_ && !tasks_->copyEnded(); }
    // "welcome", "analytics" or "progress".
    std::string currentPage() const;

    platform::ui::Window& window();
    VLWelcomeViewController& welcomePage() { return *welcome_; }
    VLAnalyticsViewController& analyticsPage() { return *analytics_; }
    VLInstallerViewController& progressPage() { return *progress_; }
    VLInstallTasks& installTasks() { return *tasks_; }

    // Replaces the application's termination (tests).
    void setTerminateHandler(std::function<void()> handler) { terminate_ = std::move(handler); }
    // Replaces the application's answer to a deferred end (tests).
    void setEndReplyHandler(std::function<void()> handler) { endReply_ = std::move(handler); }

  private:
    void windowDidLoad();
    void showPage(const std::shared_ptr<platform::ui::View>& page);
    void startProgress();
    void startCopy(bool update, bool optIn, std::function<void()> onDone);
    void finish(bool placed);
    // The finishing steps of an application in place and the recorded choice; the failures to tell.
    std::vector<std::string> completeInstallation();
    void terminate();

    std::string country_;
    std::string userName_;
    std::unique_ptr<VLInstallTasks> tasks_;
    std::string policyVersion_;
    std::unique_ptr<platform::ui::Window> window_;
    std::shared_ptr<platform::ui::View> backView_;
    std::shared_ptr<platform::ui::View> shownPage_;
    std::unique_ptr<VLWelcomeViewController> welcome_;
    std::unique_ptr<VLAnalyticsViewController> analytics_;
    std::unique_ptr<VLInstallerViewController> progress_;
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<platform::Timer> obTimer_;
    int onboardingChecks_ = 0;
    bool onboardingReady_ = false;
    bool okToTerminate_ = false;
    bool daemonExistedAtStart_ = false;
    bool performingUpdate_ = false;
    int exitStatus_ = 0;
    bool copyStarted_ = false;
    bool finished_ = false;
    bool endingOnSignal_ = false;
    // A choice was made on this run, and whether it was stored (on the worker).
    bool choiceMade_ = false;
    std::atomic<bool> choiceSaved_{false};
    std::function<void()> terminate_;
    std::function<void()> endReply_;
};

// The main installer's application delegate: a quit request is refused until the flow allows it.
class AppDelegate : public platform::ApplicationDelegate {
  public:
    AppDelegate(std::string localeIdentifier, std::string userName);
    // The desktop in use lists applications by desktop entries (the X presenter).
    void setDesktopEntries(bool on) { desktopEntries_ = on; }
    void applicationDidFinishLaunching() override;
    TerminateReply applicationShouldTerminate() override;
    TerminateReply applicationShouldTerminateOnSignal() override;
    void applicationWillTerminate() override;
    VLWindowController* winCtlr() { return winCtlr_.get(); }

  private:
    std::string localeIdentifier_;
    std::string userName_;
    std::unique_ptr<VLWindowController> winCtlr_;
    bool desktopEntries_ = false;
};

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"

namespace platform {
class DistributedNotificationCenter;
class Timer;
namespace ui {
class Button;
class TextField;
class Window;
}  // namespace ui
}  // namespace platform

// The window that asks for the rights the application needs: the accessibility prompt (0) and the
// input-monitoring prompt (1), with the way to the right settings pane. One for the process; main
// thread. Start-up remembers the input-monitoring state at launch and asks for the approvals; the
// prompt only comes up when access was denied at launch and still is.
class PZTextView;
class PZColoredBGView;
class PZClearOfTimerWindow;

class PZUserPermissionsWindowController {
  public:
    static constexpr int kPromptAccessibility = 0;
    static constexpr int kPromptInputMonitoring = 1;
    static constexpr double kPollInterval = 5;       // accessibility poll while blocks wait
    static constexpr double kInstallerDeferral = 5;  // prompt deferred while the installer runs
    static constexpr const char* kInstallerBundleIdentifier = "com.velmora.manager.installer";
    static constexpr const char* kLevelChangeNotification = "UserPermissionWindowLevelChange";
    static constexpr const char* kAccessibilityPaneURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    static constexpr const char* kInputMonitoringPaneURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
    // Where the support link leads: the maker's article on permission prompts, and the regional
    // brand's support site for "JP".
    static constexpr const char* kSupportURL = "https://support.velmora.com/presentation/permissions";
    static constexpr const char* kRegionalSupportURL = "https://support.tarnelle.jp/";

    static PZUserPermissionsWindowController& sharedInstance();
    // A fresh controller next time (its window and timers go). `center`: where the level change is
    // posted (null: the default centre).
    static void resetForTesting(platform::DistributedNotificationCenter* center = nullptr);
    ~PZUserPermissionsWindowController();

    // What the application delegate runs when the user is done with the approvals.
    void setApprovalsCompletedHandler(std::function<void()> handler) {
        approvalsCompleted_ = std::move(handler);
    }

    void saveInputMonitoringState();
    // 0 granted, 1 denied, 2 not yet decided; 0 when the system has no such check.
    int inputMonitoringState() const;
    bool requestInputMonitoring();
    // Whether the prompt is up (the delegate then waits for the approvals to complete).
    bool requestApprovalsIfNeeded();
    bool requestInputMonitoringIfNeeded();
    bool isAccessibilityApproved() const;
    bool requestAccessibilityIfNeeded();
    void registerForAccessibilityResponse(std::function<void()> block);
    void onAccessibilityTimer();
    void accessibilityCheck();
    void handleAccessibilityGrant();

    void showWindow();
    void showWindow(int prompt);
    void showPrompt(int prompt);
    void timeout();
    void onOK();
    void onCancel();
    // True when the link was handled.
    bool textViewClickedOnLink(const std::string& link);
    void observeApplications();
    void unObserveApplications();
    void frontmostApplicationChanged(const std::string& bundleIdentifier);
    void applicationDidBecomeActive();

    bool accessibilityBlocked() const { return accessibilityBlocked_; }
    bool observingApplications() const { return observingApplications_; }
    bool showingWindow() const { return showingWindow_; }
    int prompt() const { return prompt_; }
    int promptState() const { return promptState_; }
    void setPromptState(int state) { promptState_ = state; }
    int savedState() const { return savedState_; }
    bool accessibilityPolling() const { return accessibilityTimer_ != nullptr; }
    bool deferred() const { return timer_ != nullptr; }

    // The window, loaded on first use (which fills prompt 0).
    platform::ui::Window& window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    const std::string& titleText() const { return title_; }
    const std::string& explanationText() const { return explanation_; }
    const std::string& imageName() const { return imageName_; }
    // The prompt's picture as the window shows it (none when the named picture is missing).
    const std::optional<platform::ui::Image>& image() const;
    // The background panel.
    PZColoredBGView& skinnedView() { return *skinnedView_; }
    platform::ui::Button& okButton() { return *okButton_; }
    PZTextView& supportLinkTextView() { return *supportLinkText_; }
    platform::ui::Button& cancelButton() { return *cancelButton_; }

    struct Key {
        explicit Key() = default;
    };
    explicit PZUserPermissionsWindowController(Key);

  private:
    void windowDidLoad();
    void answer(bool openPane);
    void closeWindow();
    void openPane(const char* url);
    void completeApprovals();
    platform::DistributedNotificationCenter& center() const;

    bool accessibilityBlocked_ = false;
    bool observingApplications_ = false;
    bool showingWindow_ = false;
    int prompt_ = 0;
    int promptState_ = 0;
    int savedState_ = 0;
    std::shared_ptr<platform::Timer> accessibilityTimer_;
    std::vector<std::function<void()>> accessibilityObjects_;
    std::shared_ptr<platform::Timer> timer_;
    std::function<void()> approvalsCompleted_;

    std::unique_ptr<platform::ui::Window> window_;
    // In front of the full-screen timer whatever level the prompt takes.
    std::unique_ptr<PZClearOfTimerWindow> clearOfTimer_;
    std::shared_ptr<PZColoredBGView> skinnedView_;
    std::shared_ptr<platform::ui::TextField> messageText_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<platform::ui::TextField> informativeText_;
    std::shared_ptr<PZTextView> supportLinkText_;
    std::shared_ptr<platform::ui::Button> okButton_;
    std::shared_ptr<platform::ui::Button> cancelButton_;
    std::string title_;
    std::string explanation_;
    std::string imageName_;
};

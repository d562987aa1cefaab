#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/NotificationCenter.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

class PZClearOfTimerWindow;

namespace platform {
class Timer;
namespace ui {
class Button;
class StackView;
class TextField;
}  // namespace ui
}  // namespace platform
class PZMenuColorView;
class PZTextView;

// The content of a notice (and of the update window's notice panel): a title and an informative
// text that may hold a link; a click on the link "about" calls onDone.
class PZNotificationViewController {
  public:
    PZNotificationViewController();
    const std::shared_ptr<PZMenuColorView>& view();

    const std::string& titleString() const { return titleString_; }
    void setTitleString(std::string title);
    const std::string& informativeText() const { return informativeText_; }
    void setInformativeText(std::string text);

    void showInformationTextFieldWithString(const std::string& text);
    static platform::AttributedString formatInformativeTextForString(const std::string& text);
    void showInfoViewWithAttributedString(platform::AttributedString text, std::function<void()> onDone);
    // The information view's link handler: true when the click was handled here.
    bool textViewClickedOnLink(const std::string& link);

    platform::ui::TextField* messageTextField() const { return messageTextField_.get(); }
    PZTextView* infoTextView() const { return infoTextView_.get(); }

  private:
    void viewDidLoad();
    std::string titleString_, informativeText_;
    std::function<void()> onDone_;
    std::shared_ptr<PZMenuColorView> view_;
    std::shared_ptr<platform::ui::TextField> messageTextField_;
    std::shared_ptr<PZTextView> infoTextView_;
};

// The notice's window: it never becomes key or main, and a click on it does not activate the
// application.
class PZUserNotificationWindow : public platform::ui::Window {
  public:
    explicit PZUserNotificationWindow(platform::Rect frame);
    bool canBecomeKeyWindow() const override { return false; }
    bool canBecomeMainWindow() const override { return false; }
};

// One in-app notice and its window: a text and up to two buttons (yellow and black). Its done
// block learns how it ended: 1 yellow button, 0 black button, 2 time-out.
class PZUserNotification : public std::enable_shared_from_this<PZUserNotification> {
  public:
    using DoneBlock = std::function<void(int code)>;
    using Action = std::function<void()>;

    PZUserNotification();
    ~PZUserNotification();

    static std::shared_ptr<PZUserNotification> notificationWithDoneBlock(DoneBlock done);
    static std::shared_ptr<PZUserNotification> notificationWithMessageText(std::string message,
                                                                           std::string informative,
                                                                           std::string yellowButton,
                                                                           std::string blackButton,
                                                                           DoneBlock done);

    std::string messageText() const { return content_.titleString(); }
    void setMessageText(std::string text) { content_.setTitleString(std::move(text)); }
    std::string informativeText() const { return content_.informativeText(); }
    void setInformativeText(std::string text) { content_.setInformativeText(std::move(text)); }
    // Empty: no such button.
    const std::string& yellowButtonText() const { return yellow_; }
    void setYellowButtonText(std::string text) { yellow_ = std::move(text); }
    const std::string& blackButtonText() const { return black_; }
    void setBlackButtonText(std::string text) { black_ = std::move(text); }
    // Seconds; 0: the notice stays until a button is pressed.
    double timeoutTime() const { return timeout_; }
    void setTimeoutTime(double seconds) { timeout_ = seconds; }
    bool showWhenPresenting() const { return showWhenPresenting_; }
    void setShowWhenPresenting(bool show) { showWhenPresenting_ = show; }
    void setOnDone(DoneBlock done) { done_ = std::move(done); }
    // Whom the two buttons tell; unset: the notice's own handlers.
    void setYellowAction(Action action) { yellowAction_ = std::move(action); }
    void setBlackAction(Action action) { blackAction_ = std::move(action); }
    PZNotificationViewController& noticeViewController() { return content_; }

    // Shows the window at once, outside the centre's queue.
    void showNotificationWithMessageText(std::string message, std::string informative, std::string yellowButton,
                                         std::string blackButton, DoneBlock done);
    void showNotificationWithDoneBlock(DoneBlock done);
    void showWindow();

    // Close the window and tell the done block (nothing without one).
    void onYellowButton();
    void onBlackButton();
    void onTimeout();
    // A click on the yellow (1) or black (0) button.
    void press(int code);

    platform::ui::Window* window() const { return window_.get(); }
    platform::ui::Button* yellowButton() const { return yellowButton_.get(); }
    // The frame of the menu while it is open (the menu installs it): a notice that would cover it
    // opens beside it instead.
    static std::function<std::optional<platform::Rect>()>& openMenuFrame();
    platform::ui::Button* blackButton() const { return blackButton_.get(); }

  private:
    void end(int code);
    void windowDidLoad();

    PZNotificationViewController content_;
    std::string yellow_, black_;
    double timeout_ = 0;
    bool showWhenPresenting_ = false;
    DoneBlock done_;
    Action yellowAction_, blackAction_;
    std::unique_ptr<PZUserNotificationWindow> window_;
    // Out from under the timer window while it counts.
    std::unique_ptr<PZClearOfTimerWindow> clearOfTimer_;
    std::shared_ptr<platform::ui::Button> yellowButton_, blackButton_;
};

// The process's notices, shown one at a time in the top right corner of the first screen. While a
// slide show runs, only notices marked to show during presentations are accepted. Main thread.
class PZUserNotificationCenter {
  public:
    static PZUserNotificationCenter& sharedInstance();
    ~PZUserNotificationCenter();

    void submitNotification(std::shared_ptr<PZUserNotification> notification);
    // Null, and nothing queued, while a slide show runs.
    std::shared_ptr<PZUserNotification> submitNotificationWithMessageText(std::string message, std::string informative,
                                                                          std::string yellowButton,
                                                                          std::string blackButton,
                                                                          PZUserNotification::DoneBlock done);
    bool presentationRunning() const { return presentationRunning_; }
    // The queue, oldest first; element 0 is on screen.
    const std::vector<std::shared_ptr<PZUserNotification>>& array() const { return array_; }
    // Every notice accepted since the last reset (tests look at what the windows submitted).
    const std::vector<std::shared_ptr<PZUserNotification>>& submitted() const { return submitted_; }
    void resetForTesting();

    void onYellowButton();
    void onBlackButton();
    void onTimeout(const std::shared_ptr<PZUserNotification>& notification);

  private:
    PZUserNotificationCenter();
    void showNextNotification();
    void finishFront(void (PZUserNotification::*how)());

    bool presentationRunning_ = false;
    std::vector<std::shared_ptr<PZUserNotification>> array_;
    std::vector<std::shared_ptr<PZUserNotification>> submitted_;
    std::shared_ptr<platform::Timer> timer_;
    std::vector<platform::ObserverToken> observers_;
};

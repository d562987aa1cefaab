#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// In-app notices with a yellow and a black button. Until the notices themselves are built, the centre
// only keeps what was submitted and logs it; `press` stands for the user's click.
class PZUserNotification {
  public:
    // Completion code 1: the yellow button; 0: the black button or the time-out.
    using DoneBlock = std::function<void(int code)>;

    static std::shared_ptr<PZUserNotification> notificationWithMessageText(std::string message,
                                                                           std::string informative,
                                                                           std::string yellowButton,
                                                                           std::string blackButton,
                                                                           DoneBlock done);

    const std::string& messageText() const { return message_; }
    const std::string& informativeText() const { return informative_; }
    const std::string& yellowButtonText() const { return yellow_; }
    const std::string& blackButtonText() const { return black_; }
    double timeoutTime() const { return timeout_; }
    void setTimeoutTime(double seconds) { timeout_ = seconds; }
    bool showWhenPresenting() const { return showWhenPresenting_; }
    void setShowWhenPresenting(bool show) { showWhenPresenting_ = show; }
    // Ends the notice with the code, as a click on one of its buttons does.
    void press(int code);

  private:
    std::string message_, informative_, yellow_, black_;
    DoneBlock done_;
    double timeout_ = 0;
    bool showWhenPresenting_ = false;
};

class PZUserNotificationCenter {
  public:
    static PZUserNotificationCenter& sharedInstance();
    void submitNotification(std::shared_ptr<PZUserNotification> notification);
    const std::vector<std::shared_ptr<PZUserNotification>>& submitted() const { return submitted_; }
    void resetForTesting() { submitted_.clear(); }

  private:
    std::vector<std::shared_ptr<PZUserNotification>> submitted_;
};

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"
#include "UI/PZVornMenuClockControl.h"
#include "UI/PZVornPhoneButton.h"
#include "platform/core/Timer.h"

// The clock's three alerts at times of day, each with its time-of-day control and switch, under a
// header showing the current time (ticking each second while the page shows). Kept in the user
// settings' clock alerts, which the timer window raises.
class PZUserMenuTimerClockAlertViewController : public PZUserMenuBaseViewController {
  public:
    static constexpr int kAlertCount = 3;
    PZUserMenuTimerClockAlertViewController(int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    ~PZUserMenuTimerClockAlertViewController() override;

    // The stored time of the alert, or -1 after storing it as off when it has none.
    std::int64_t validateSettingsForAlarm(int alert);
    void onAlarmControlAction(PZVornMenuClockControl& control);
    void onAlarmEnableAction(PZVornPhoneButton& toggle);
    void clockUpdate();
    // "12:05 AM" for 0:05, "1:30 PM" for 13:30.
    static std::string clockText(int hour, int minute);

    void mouseDownInWindow(const platform::ui::Event& event) override;
    void menuWillSlideIn() override;
    void menuDidSlideIn() override;
    void menuWillSlideOut() override;
    void menuDidSlideOut() override;
    void viewDidLayout() override;

    platform::ui::TextField& headerText() const { return *headerText_; }
    platform::ui::TextField& infoText() const { return *infoText_; }
    PZVornMenuClockControl& clockControl(int k) const { return *clockControls_.at(std::size_t(k)); }
    PZVornPhoneButton& clockButton(int k) const { return *clockButtons_.at(std::size_t(k)); }
    bool clockRunning() const { return timer_ != nullptr; }
    double clockAlertViewHeight() const { return clockAlertViewHeight_; }

  protected:
    std::shared_ptr<platform::ui::View> loadView() override;
    void awakeFromNib() override;

  private:
    void store(int alert, const char* key, const platform::Value& value);

    double clockAlertViewHeight_ = 0;
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<platform::ui::StackView> stackView_;
    std::shared_ptr<PZMenuColorView> headerView_, infoView_;
    std::shared_ptr<platform::ui::TextField> headerText_, infoText_;
    std::array<std::shared_ptr<PZVornMenuButton>, kAlertCount> clockAlarms_;
    std::array<std::shared_ptr<PZVornMenuClockControl>, kAlertCount> clockControls_;
    std::array<std::shared_ptr<PZVornPhoneButton>, kAlertCount> clockButtons_;
};

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"
#include "UI/PZVornMenuTimerControl.h"
#include "UI/PZVornPhoneButton.h"

// The menu's timer page: the timers-and-alerts switch and the choice of what the timer window
// shows (the clock, or a countdown of 15, 30, 60 or a typed number of minutes), each row with a
// caret to its alerts. It works on the user settings, which the timer window follows.
class PZUserMenuTimerViewController : public PZUserMenuBaseViewController {
  public:
    PZUserMenuTimerViewController(int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    ~PZUserMenuTimerViewController() override;
    std::string analyticsName() const override { return "Timer"; }
    static std::vector<std::string> userSettingsObservationKeys();

    void onTimerOnOff();
    void onTimerRadioButton(PZVornMenuButton& row);
    // Selects and stores a timer; false while the custom timer still needs its minutes.
    bool selectTimer(std::int64_t index);
    // Marks the row of the index (the clock's for any index outside 0 to 3); answers the index marked.
    std::int64_t timerSettings(std::int64_t index);
    void clearButtons();
    void selectCustomButton();
    void onCustomTimeAction(PZVornMenuTimerControl& control);

    void mouseDownInWindow(const platform::ui::Event& event) override;
    void menuWillSlideIn() override;
    void menuDidSlideIn() override;
    void menuWillSlideOut() override;
    void menuDidSlideOut() override;
    void viewDidLayout() override;

    std::int64_t customTime() const { return customTime_; }
    std::int64_t previousTimerSelection() const { return previousTimerSelection_; }
    double timerViewHeight() const { return timerViewHeight_; }

    PZVornPhoneButton& onOffButton() const { return *onOffButton_; }
    // The rows by timer index (0, 1, 2, 3 and 100) and their carets.
    PZVornMenuButton& row(std::int64_t index) const;
    PZVornMenuButton& caret(std::int64_t index) const;
    PZVornMenuTimerControl& customControl() const { return *customControl_; }
    PZMenuColorView& currentTimeView() const { return *currentTimeView_; }
    PZMenuColorView& countdownView() const { return *countdownView_; }
    PZMenuColorView& infoView() const { return *infoView_; }

    // What a caret does (the menu window controller's actions): a countdown's alerts, or the
    // clock's. Given the caret's tag.
    struct Actions {
        std::function<void(std::int64_t)> timerAlert, clockAlarm;
    };
    void setActions(Actions actions) { actions_ = std::move(actions); }

  protected:
    std::shared_ptr<platform::ui::View> loadView() override;
    void awakeFromNib() override;

  private:
    void setupTimerButton(PZVornMenuButton& row, std::int64_t tag, const std::string& label);
    void setupCaretButton(PZVornMenuButton& caret, std::int64_t tag);
    // Rows, carets and bands enabled (or dimmed) as the switch is on (off).
    void showTimerOnOff(bool on);
    std::int64_t storedCustomTime() const;

    std::int64_t customTime_ = 0;
    std::int64_t previousTimerSelection_ = 0;
    double timerViewHeight_ = 0;
    Actions actions_;
    std::shared_ptr<platform::ui::StackView> stackView_;
    std::shared_ptr<PZMenuColorView> headerView_, onOffView_, currentTimeView_, countdownView_, infoView_;
    std::shared_ptr<platform::ui::TextField> headerText_, onOffLabelText_, currentTimeText_, countdownText_, infoText_;
    std::shared_ptr<PZVornPhoneButton> onOffButton_;
    std::shared_ptr<PZVornMenuButton> clockButton_, fifteenMinButton_, thirtyMinButton_, sixtyMinButton_, customButton_;
    std::shared_ptr<PZVornMenuButton> clockCaretButton_, fifteenMinCaretButton_, thirtyMinCaretButton_,
        sixtyMinCaretButton_, customCaretButton_;
    std::shared_ptr<PZVornMenuTimerControl> customControl_;
    std::shared_ptr<platform::ObservableDictionary> observedUserSettings_;
};

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"
#include "UI/PZVornMenuTimerControl.h"
#include "UI/PZVornPhoneButton.h"

// What the alert pages say an alert does: a notice on the laptop's screen with a remote of the
// second model current, a vibration otherwise.
std::string menuAlertInfoText();

// The three alerts of one countdown (15, 30, 60 minutes or the custom length): minutes before
// the end, from 1 to the length less one, each with its on/off switch. Every edit is stored at
// once in the user settings; leaving the page turns off the alerts left without minutes.
class PZUserMenuTimerAlertViewController : public PZUserMenuBaseViewController {
  public:
    static constexpr int kAlertCount = 3;
    PZUserMenuTimerAlertViewController(int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent);

    // The countdown to show next: 0 (15 minutes), 1 (30), 2 (60), 3 (custom).
    void prepareToShowViewWithTag(int tag) { alertTag_ = tag; }
    void setupAlertViewWithHeaderText(const std::string& header, std::uint64_t timerIndex);
    // The stored minutes of the alert, or 0 after storing it as off when it has none.
    std::uint64_t validateSettingsForAlertIndex(int alert);
    void onTimerOnOffAction(PZVornPhoneButton& toggle);
    void onTimerMenuAlertAction(PZVornMenuTimerControl& control);
    void changeCustomButton(PZVornPhoneButton& toggle, bool state);
    // Gives the countdown's alert list an entry for each of the page's alerts.
    static void ensureAlertEntries(std::uint64_t timerIndex);

    void mouseDownInWindow(const platform::ui::Event& event) override;
    void menuWillSlideIn() override;
    void menuDidSlideIn() override;
    void menuWillSlideOut() override;
    void menuDidSlideOut() override;
    void viewDidLayout() override;

    int alertTag() const { return alertTag_; }
    std::uint64_t timerIndex() const { return timerIndex_; }
    double timerAlertViewHeight() const { return timerAlertViewHeight_; }
    platform::ui::TextField& headerText() const { return *headerText_; }
    platform::ui::TextField& infoText() const { return *infoText_; }
    PZVornMenuTimerControl& customTimer(int k) const { return *customTimers_.at(std::size_t(k)); }
    PZVornPhoneButton& customButton(int k) const { return *customButtons_.at(std::size_t(k)); }

  protected:
    std::shared_ptr<platform::ui::View> loadView() override;
    void awakeFromNib() override;

  private:
    void storeAlert(int alert, const char* key, const platform::Value& value);
    std::string paneName() const;

    int alertTag_ = 0;
    std::uint64_t timerIndex_ = 0;
    double timerAlertViewHeight_ = 0;
    std::shared_ptr<platform::ui::StackView> stackView_;
    std::shared_ptr<PZMenuColorView> headerView_, infoView_;
    std::shared_ptr<platform::ui::TextField> headerText_, infoText_;
    std::array<std::shared_ptr<PZVornMenuButton>, kAlertCount> customAlerts_;
    std::array<std::shared_ptr<PZVornMenuTimerControl>, kAlertCount> customTimers_;
    std::array<std::shared_ptr<PZVornPhoneButton>, kAlertCount> customButtons_;
};

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/PZTextLinkView.h"
#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"

// The menu's device page: the chosen remote by name and either the "wake it up" panel (remote not
// connected) or the summary of its settings (timer, pointer effects on the first model, what holding
// next and back does, battery), each row leading to its own page. It follows the registry's
// current device, that device's settings and the user settings, and publishes its height.
class PZDeviceUIRep;

class PZUserMenuDeviceViewController : public PZUserMenuBaseViewController {
  public:
    static constexpr unsigned kSettingsLayout = 0;
    static constexpr unsigned kWakeUpLayout = 2;

    PZUserMenuDeviceViewController(int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    ~PZUserMenuDeviceViewController() override;
    std::string analyticsName() const override { return "Device"; }

    static std::vector<std::string> deviceObservationKeys();
    static std::vector<std::string> userSettingsObservationKeys();

    // Follows the current device through the registry once the registry exists.
    void observeRegistry();
    void menuWillSlideIn() override;
    void updateConnectState() override;
    void updateBatteryState();
    static std::string timerString();
    void getDefaultsForLumenor();
    void getDefaultsForHoldNextKey();
    void getDefaultsForHoldBackKey();
    void viewDidLayout() override;

    bool hideReturnButton() const { return hideReturnButton_; }
    unsigned viewId() const { return viewId_; }
    double deviceViewHeight() const { return deviceViewHeight_; }
    bool awake() const { return awake_; }
    const std::optional<platform::ui::Image>& batteryImage() const { return batteryImage_; }

    PZMenuColorView& titleView() const { return *titleView_; }
    platform::ui::TextField& titleText() const { return *titleText_; }
    PZMenuColorView& lumenorView() const { return *lumenorView_; }
    PZMenuColorView& quillonView() const { return *quillonView_; }
    PZVornMenuButton& timerButton() const { return *timerButton_; }
    PZVornMenuButton& lumenorButton() const { return *lumenorButton_; }
    PZVornMenuButton& holdNextButton() const { return *holdNextButton_; }
    PZVornMenuButton& holdBackButton() const { return *holdBackButton_; }
    PZVornMenuButton& batteryButton() const { return *batteryButton_; }
    platform::ui::TextField& batteryText() const { return *batteryText_; }
    PZVornMenuButton& vornButton() const { return *vornButton_; }
    platform::ui::TextField& vornText() const { return *vornText_; }
    platform::ui::StackView& stackView() const { return *stackView_; }

    // Where the rows lead (the menu window controller's actions); set by the controller.
    struct Actions {
        std::function<void()> timer, pointer, holdNext, holdBack, maker;
    };
    void setActions(Actions actions) { actions_ = std::move(actions); }

  protected:
    std::shared_ptr<platform::ui::View> loadView() override;
    void awakeFromNib() override;

  private:
    void observed(const std::string& keyPath);
    // The return chevron shows only with both models known (the choice to return to).
    void setHideReturnButton(bool hide);
    std::string holdSummary(bool next) const;

    bool hideReturnButton_ = true;
    unsigned viewId_ = kSettingsLayout;
    double deviceViewHeight_ = 0;
    bool awake_ = false;
    std::optional<platform::ui::Image> batteryImage_;
    std::shared_ptr<platform::ui::ImageView> batteryImageView_;
    Actions actions_;
    std::shared_ptr<platform::ui::StackView> stackView_;
    platform::ui::ConstraintPtr titleLeading_;
    std::shared_ptr<PZMenuColorView> titleView_, lumenorView_, quillonView_;
    std::shared_ptr<platform::ui::TextField> titleText_, lumenorViewText_, quillonViewText_, batteryText_, vornText_;
    std::shared_ptr<PZVornMenuButton> timerButton_, lumenorButton_, holdNextButton_, holdBackButton_, batteryButton_,
        vornButton_;
    std::shared_ptr<platform::ObservableDictionary> observedUserSettings_;
    std::weak_ptr<PZDeviceUIRep> observedRegistry_;
};

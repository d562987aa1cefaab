#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"
#include "UI/PZVornPhoneButton.h"

// The pointer page: the highlight, magnifier and laser effects of the current remote, each with a
// switch stored in the remote's settings and a row that opens its settings while the effect is on;
// below them advice by the number of effects on.
class PZUserMenuHighlightViewController : public PZUserMenuBaseViewController {
  public:
    static constexpr int kEffectCount = 3;  // highlight, magnifier, laser
    PZUserMenuHighlightViewController(int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    std::string analyticsName() const override { return "Pointer"; }

    // A switch changed: stores it and shows its effect's row on or off.
    void onEffectOnButton(int effect);
    void showNormalInfoTextType();

    void menuWillSlideIn() override;
    void menuDidSlideIn() override;
    void menuDidSlideOut() override;
    void viewDidLayout() override;

    PZVornMenuButton& effectButton(int effect) const { return *rows_.at(std::size_t(effect)); }
    PZVornPhoneButton& effectOnButton(int effect) const { return *switches_.at(std::size_t(effect)); }
    platform::ui::TextField& effectText(int effect) const { return *names_.at(std::size_t(effect)); }
    platform::ui::ImageView& effectChevron(int effect) const { return *chevrons_.at(std::size_t(effect)); }
    platform::ui::TextField& moreInfoText() const { return *moreInfoText_; }
    double highlightViewHeight() const { return highlightViewHeight_; }

    // What a row opens (the menu window controller's actions), by effect.
    void setRowActions(std::array<std::function<void()>, kEffectCount> actions) { rowActions_ = std::move(actions); }

  protected:
    std::shared_ptr<platform::ui::View> loadView() override;
    void awakeFromNib() override;

  private:
    void showEffect(int effect, bool on);

    double highlightViewHeight_ = 0;
    std::array<std::function<void()>, kEffectCount> rowActions_;
    std::shared_ptr<platform::ui::StackView> stackView_;
    std::shared_ptr<PZMenuColorView> headerView_, moreInfoView_;
    std::shared_ptr<platform::ui::TextField> headerText_, moreInfoText_;
    std::array<std::shared_ptr<PZVornMenuButton>, kEffectCount> rows_;
    std::array<std::shared_ptr<PZVornPhoneButton>, kEffectCount> switches_;
    std::array<std::shared_ptr<platform::ui::TextField>, kEffectCount> names_;
    std::array<std::shared_ptr<platform::ui::ImageView>, kEffectCount> chevrons_;
};

#pragma once

#include <memory>
#include <string>

#include "UI/PZTextLinkView.h"
#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"

class PZUserMenuWindowController;

// The menu's first page: with no remote it tells how to get started (receiver, buying a remote,
// Bluetooth); with both models it lets the user pick the one to set up. With one model the menu
// opens on the device page instead. The maker row ends the page.
class PZUserMenuViewController : public PZUserMenuBaseViewController {
  public:
    // The maker's product pages behind the buy link (the regional one for "JP").
    static constexpr const char* kBuyURL = "https://www.velmora.com/presentation/lumenor";
    static constexpr const char* kRegionalBuyURL = "https://www.tarnelle.jp/presentation/lumenor";

    explicit PZUserMenuViewController(PZUserMenuWindowController& windowController);
    std::string analyticsName() const override { return "User"; }

    void prepareView();
    void updateConnectState() override;
    void menuWillSlideIn() override;
    void viewDidLayout() override;
    // True when the page handled the link (the menu closes first in any case).
    bool textViewClickedOnLink(PZTextLinkView& view, const std::string& link, std::size_t index);
    void setNewFeatureAvaliableIsRun();
    double userViewHeight() const { return userViewHeight_; }

    PZMenuColorView& titleView() const { return *titleView_; }
    platform::ui::TextField& titleText() const { return *titleText_; }
    PZMenuColorView& needCorvalleView() const { return *needCorvalleView_; }
    platform::ui::TextField& info1Text() const { return *info1Text_; }
    PZTextLinkView& buyLumenorView() const { return *buyLumenorView_; }
    PZTextLinkView& pairReceiverView() const { return *pairReceiverView_; }
    PZVornMenuButton& lumenorSelect() const { return *lumenorSelect_; }
    PZVornMenuButton& quillonSelect() const { return *quillonSelect_; }
    PZVornMenuButton& vornButton() const { return *vornButton_; }
    platform::ui::TextField& vornText() const { return *vornText_; }
    platform::ui::StackView& stackView() const { return *stackView_; }

  protected:
    std::shared_ptr<platform::ui::View> loadView() override;
    void awakeFromNib() override;

  private:
    PZUserMenuWindowController& userMenuWinController_;
    double userViewHeight_ = 0;
    std::shared_ptr<platform::ui::StackView> stackView_;
    std::shared_ptr<PZMenuColorView> titleView_, needCorvalleView_;
    std::shared_ptr<platform::ui::TextField> titleText_, info1Text_, vornText_;
    std::shared_ptr<PZTextLinkView> buyLumenorView_, pairReceiverView_;
    std::shared_ptr<PZVornMenuButton> lumenorSelect_, quillonSelect_, vornButton_;
};

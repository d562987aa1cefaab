#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UI/PZUserMenuBaseViewController.h"

// The menu's feature pages (timer, pointer, hold actions, their sub-pages and the alert pages) are
// built in their own units; until they are, each place in the page tree holds one of these: an
// empty black page of its level with its heading, which publishes its height under the page's key
// and logs the calls the menu window controller makes on it.
class PZUserMenuPendingPage : public PZUserMenuBaseViewController {
  public:
    PZUserMenuPendingPage(std::string name, std::string heightKey, int level,
                          const std::shared_ptr<PZUserMenuBaseViewController>& parent);
    const std::string& name() const { return name_; }
    const std::string& heightKey() const { return heightKey_; }
    double publishedHeight() const { return height_; }

    // Timer page: selects a timer; the custom timer without a length answers NO.
    virtual bool selectTimer(int index);
    // Timer alert page: the timer whose alerts it edits.
    virtual void prepareToShowViewWithTag(int tag);
    // Hold-action pages: rebuild the rows for a model.
    virtual void updateMenuForModel(std::uint64_t modelId);
    // What was asked of the page (tests).
    const std::vector<std::string>& calls() const { return calls_; }

  protected:
    std::shared_ptr<platform::ui::View> loadView() override;
    void viewDidLayout() override;

  private:
    std::string name_, heightKey_;
    double height_ = 0;
    std::shared_ptr<platform::ui::StackView> stack_;
    std::vector<std::string> calls_;
};

#include "UI/PZUserMenuPendingPages.h"

#include "Utils/TamberAdditions.h"
#include "platform/core/Log.h"

PZUserMenuPendingPage::PZUserMenuPendingPage(std::string name, std::string heightKey, int level,
                                             const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuBaseViewController(name, level, parent), name_(std::move(name)), heightKey_(std::move(heightKey)) {}

bool PZUserMenuPendingPage::selectTimer(int index) {
    calls_.push_back("selectTimer " + std::to_string(index));
    platform::logf(platform::LogLevel::Info, "menu page %s: selectTimer %d (not built yet)", name_.c_str(), index);
    return true;
}

void PZUserMenuPendingPage::prepareToShowViewWithTag(int tag) {
    calls_.push_back("prepareToShowViewWithTag " + std::to_string(tag));
    platform::logf(platform::LogLevel::Info, "menu page %s: prepareToShowViewWithTag %d (not built yet)", name_.c_str(), tag);
}

void PZUserMenuPendingPage::updateMenuForModel(std::uint64_t modelId) {
    calls_.push_back("updateMenuForModel " + std::to_string(modelId));
    platform::logf(platform::LogLevel::Info, "menu page %s: updateMenuForModel %llx (not built yet)", name_.c_str(),
              static_cast<unsigned long long>(modelId));
}

std::shared_ptr<platform::ui::View> PZUserMenuPendingPage::loadView() {
    stack_ = std::make_shared<platform::ui::StackView>();
    auto root = makePageView(stack_);
    auto header = std::make_shared<PZMenuColorView>();
    header->setColor(vornNeonYellowColor());
    auto title = makeLabel(name_, brownProBold18(), vornDarkGreyColor());
    header->addSubview(title);
    place(*title, 20, 15);
    header->addConstraint(header->heightAnchor().constraintEqualToConstant(50));
    stack_->setViews({header}, platform::ui::StackViewGravity::Top);
    return root;
}

void PZUserMenuPendingPage::viewDidLayout() {
    if (!heightKey_.empty()) publishHeight(heightKey_, stack_->bounds().height, height_);
}

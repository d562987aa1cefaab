#include "UI/PZUserMenuHighlightViewController.h"

#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZVornMenuBaseControl.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"

using platform::Color;
using platform::Rect;
using platform::Value;

namespace {
const char* const kEffectKeys[] = {kHighlightVignetteOnKey, kHighlightMagnifierOnKey, kHighlightCircleOnKey};
const char* const kEffectNames[] = {"HIGHLIGHT", "MAGNIFY", "LASER"};
}  // namespace

PZUserMenuHighlightViewController::PZUserMenuHighlightViewController(
    int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuBaseViewController("PZUserMenuHighlight", level, parent) {
    exposeValue("highlightViewHeight", [this] { return Value(highlightViewHeight_); });
}

std::shared_ptr<platform::ui::View> PZUserMenuHighlightViewController::loadView() {
    stackView_ = std::make_shared<platform::ui::StackView>();
    auto root = makePageView(stackView_);
    makeHeaderBand(headerView_, headerText_);
    for (int e = 0; e < kEffectCount; ++e) {
        auto row = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 300, 60});
        row->awakeFromNib();
        auto name = makeLabel("", std::nullopt, vornWhiteColor());
        row->addSubview(name);
        place(*name, 20, 20, 150);
        auto toggle = std::make_shared<PZVornPhoneButton>(Rect{{0, 0}, 68, 60});
        row->addSubview(toggle);
        toggle->awakeFromNib();
        place(*toggle, 190, 0, 68, 60);
        auto chevron = std::make_shared<platform::ui::ImageView>(Rect{{0, 0}, 10, 16});
        row->addSubview(chevron);
        place(*chevron, 270, 22, 10, 16);
        rows_[std::size_t(e)] = row;
        names_[std::size_t(e)] = name;
        switches_[std::size_t(e)] = toggle;
        chevrons_[std::size_t(e)] = chevron;
    }
    makeInfoBand(moreInfoView_, moreInfoText_);
    return root;
}

void PZUserMenuHighlightViewController::awakeFromNib() {
    static_cast<PZMenuColorView&>(*view()).setColor(vornDarkGreyTwoColor());
    moreInfoView_->setColor(vornDarkGreyTwoColor());
    headerView_->setColor(vornNeonYellowColor());
    for (int e = 0; e < kEffectCount; ++e) {
        auto& name = *names_[std::size_t(e)];
        name.setFont(brownProBold16());
        name.setStringValue(localizedMenuText(kEffectNames[e]));
        auto& row = *rows_[std::size_t(e)];
        row.setType(0);
        row.setTag(e);
        row.setColor(vornDarkGreyColor());
        row.setAltColor(vornBackgroundColor());
        row.setHoverColor(vornHoverColor());
        if (e > 0) row.setTopLineColor(vornDarkGreyTwoColor());
        row.setupConstraints();
        row.setAction([this, e](platform::ui::Control&) {
            if (rowActions_[std::size_t(e)]) rowActions_[std::size_t(e)]();
        });
        auto& toggle = *switches_[std::size_t(e)];
        toggle.setTag(e);
        toggle.setTarget(true);
        toggle.setAction([this, e](platform::ui::Control&) { onEffectOnButton(e); });
    }
    moreInfoText_->setFont(brownProRegular12());
    headerText_->setTextColor(vornDarkGreyColor());
    headerText_->setFont(brownProBold18());
    headerText_->setStringValue(localizedMenuText("POINTER"));
    showNormalInfoTextType();
    stackView_->setViews({headerView_, rows_[0], rows_[1], rows_[2], moreInfoView_}, platform::ui::StackViewGravity::Top);
}

void PZUserMenuHighlightViewController::showEffect(int effect, bool on) {
    effectOnButton(effect).setState(on);
    effectButton(effect).setEnabled(on);
    effectText(effect).setTextColor(on ? vornWhiteColor() : vornGreyTwoTextColor());
    effectChevron(effect).setImage(platform::ui::imageNamed(on ? "ChevronON" : "ChevronOff"));
}

void PZUserMenuHighlightViewController::onEffectOnButton(int effect) {
    const bool on = effectOnButton(effect).state();
    showEffect(effect, on);
    if (auto settings = deviceSettings()) settings->setObject(kEffectKeys[effect], Value(on));
    showNormalInfoTextType();
}

void PZUserMenuHighlightViewController::showNormalInfoTextType() {
    auto settings = deviceSettings();
    int on = 0;
    for (const char* key : kEffectKeys)
        if (settings && settings->objectForKey(key).boolValue()) ++on;
    const char* text = on == 0   ? "When all pointer effects are disabled you will only see the mouse cursor"
                       : on == 1 ? "We recommend you to use one or two pointer effects"
                                 : "Double click on the top button to toggle between pointer modes";
    moreInfoText_->setStringValue(localizedMenuText(text));
    moreInfoText_->setTextColor(vornSilverTwoColor());
}

void PZUserMenuHighlightViewController::menuWillSlideIn() {
    auto settings = deviceSettings();
    for (int e = 0; e < kEffectCount; ++e) showEffect(e, settings && settings->objectForKey(kEffectKeys[e]).boolValue());
    showNormalInfoTextType();
    PZUserMenuBaseViewController::menuWillSlideIn();
}

void PZUserMenuHighlightViewController::menuDidSlideIn() {
    if (auto* analytics = PZAnalyticsReports::shared())
        analytics->onEventForPane("Pointer", "Main menu", "open");
}

void PZUserMenuHighlightViewController::menuDidSlideOut() {
    PZUserMenuBaseViewController::menuDidSlideOut();
    if (auto* analytics = PZAnalyticsReports::shared())
        analytics->onEventForPane("Pointer", "Main menu", "close");
}

void PZUserMenuHighlightViewController::viewDidLayout() {
    layoutTextField(*headerText_, 180);
    layoutTextField(*moreInfoText_, 260);
    publishHeight("highlightViewHeight", stackView_ ? stackView_->bounds().height : 0, highlightViewHeight_);
}

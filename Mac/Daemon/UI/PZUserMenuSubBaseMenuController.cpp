#include "UI/PZUserMenuSubBaseMenuController.h"

#include "Devices/PZDeviceUIRep.h"
#include "UI/PZVornMenuBaseControl.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Timer.h"

using platform::Rect;
using platform::Value;

namespace {
constexpr double kRowWidth = 300;
}  // namespace

PZUserMenuSubBaseMenuController::PZUserMenuSubBaseMenuController(
    std::string nibName, int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuBaseViewController(std::move(nibName), level, parent) {}

PZUserMenuSubBaseMenuController::~PZUserMenuSubBaseMenuController() { platform::cancelPreviousPerformRequests(this); }

std::shared_ptr<platform::ui::View> PZUserMenuSubBaseMenuController::buildRows(
    const std::shared_ptr<platform::ui::View>& preview, SecondRow second) {
    stackView_ = std::make_shared<platform::ui::StackView>();
    auto root = makePageView(stackView_);
    auto row = [](double height) {
        auto v = std::make_shared<PZMenuColorView>(Rect{{0, 0}, kRowWidth, height});
        v->addConstraint(v->heightAnchor().constraintEqualToConstant(height));
        return v;
    };
    auto picture = [](platform::ui::View& in, double x, double y, double size) {
        auto p = std::make_shared<platform::ui::ImageView>(Rect{{0, 0}, size, size});
        in.addSubview(p);
        place(*p, x, y, size, size);
        return p;
    };
    headerView_ = std::make_shared<PZMenuColorView>();
    headerText_ = makeLabel("", std::nullopt, vornWhiteColor(), 180);
    headerView_->addSubview(headerText_);
    place(*headerText_, kHeaderTextLeft, 16, 180);
    headerView_->addConstraint(headerView_->bottomAnchor().constraintEqualToAnchor(headerText_->bottomAnchor(), -16));
    addReturnButton(*headerView_);

    pictView_ = row(preview->frame().height + 20);
    pictView_->addSubview(preview);
    place(*preview, (kRowWidth - preview->frame().width) / 2, 10, preview->frame().width, preview->frame().height);

    // Each slider row shows what it sets: contrast, colour or size.
    auto sliderRow = [&](std::shared_ptr<PZMenuColorView>& view, std::shared_ptr<platform::ui::ImageView>& pict,
                         const std::shared_ptr<platform::ui::Slider>& slider, const char* image) {
        view = row(44);
        pict = picture(*view, 20, 12, 20);
        pict->setImage(platform::ui::imageNamed(image));
        view->addSubview(slider);
        place(*slider, 56, 10, 224, 24);
        // The preview follows each step of a drag.
        slider->setContinuous(true);
    };
    if (second == SecondRow::Contrast) {
        contrastSlider_ = std::make_shared<PZVornSlider>(Rect{{0, 0}, 224, 24});
        sliderRow(contrastView_, contrastSliderPictView_, contrastSlider_, "SliderContrastPict");
        contrastSlider_->setMinValue(0);
        contrastSlider_->setMaxValue(100);
        contrastSlider_->setAction([this](platform::ui::Control&) { onContrastSliderChanged(); });
    } else {
        colorSlider_ = std::make_shared<PZColorSlider>(Rect{{0, 0}, 224, 24});
        sliderRow(colorView_, colorSliderPictView_, colorSlider_, "SliderColorPict");
        colorSlider_->setAction([this](platform::ui::Control&) { onColorSliderChanged(); });
    }
    sizeSliderControl_ = std::make_shared<PZVornSlider>(Rect{{0, 0}, 224, 24});
    sliderRow(sizeView_, sizePictView_, sizeSliderControl_, "SliderSizePict");
    sizeSliderControl_->setAction([this](platform::ui::Control&) { onSizeSliderChanged(); });

    auto switchRow = [&](std::shared_ptr<PZMenuColorView>& view, std::shared_ptr<platform::ui::ImageView>& pict,
                         std::shared_ptr<platform::ui::TextField>& text, std::shared_ptr<PZVornPhoneButton>& button) {
        view = row(60);
        pict = picture(*view, 20, 20, 20);
        text = makeLabel("", std::nullopt, vornWhiteColor());
        view->addSubview(text);
        place(*text, 52, 22, 140);
        button = std::make_shared<PZVornPhoneButton>(Rect{{0, 0}, 68, 60});
        view->addSubview(button);
        button->awakeFromNib();
        place(*button, 212, 0, 68, 60);
        button->setTarget(true);
    };
    switchRow(cursorControlView_, cursorControlPictView_, cursorControlText_, cursorControlButton_);
    cursorControlButton_->setAction([this](platform::ui::Control&) { onCursorChange(); });
    switchRow(freezeEffectView_, freezeEffectPictView_, freezeEffectText_, freezeEffectButton_);
    freezeEffectButton_->setAction([this](platform::ui::Control&) { onFreezeEffectsChange(); });

    infoView_ = std::make_shared<PZMenuColorView>();
    infoText_ = makeLabel("", std::nullopt, vornWhiteColor(), 260);
    infoView_->addSubview(infoText_);
    place(*infoText_, 20, 16, 260);
    infoView_->addConstraint(infoView_->bottomAnchor().constraintEqualToAnchor(infoText_->bottomAnchor(), -16));

    std::vector<std::shared_ptr<platform::ui::View>> rows{headerView_, pictView_};
    rows.push_back(contrastView_ ? contrastView_ : colorView_);
    rows.insert(rows.end(), {sizeView_, cursorControlView_, freezeEffectView_, infoView_});
    stackView_->setViews(rows, platform::ui::StackViewGravity::Top);
    return root;
}

void PZUserMenuSubBaseMenuController::awakeFromNib() {
    static_cast<PZMenuColorView&>(*view()).setColor(vornDarkGreyTwoColor());
    if (headerView_) headerView_->setColor(vornNeonYellowColor());
    if (headerText_) {
        headerText_->setFont(brownProBold18());
        headerText_->setTextColor(vornDarkGreyColor());
    }
    if (pictView_) pictView_->setColor(vornDarkGreyTwoColor());
    auto styleRow = [](PZMenuColorView* rowView) {
        rowView->setTranslatesAutoresizingMaskIntoConstraints(false);
        rowView->setColor(vornDarkGreyTwoColor());
    };
    auto styleSlider = [](PZVornSlider& slider) {
        slider.setLeftBarColor(vornNeonYellowColor());
        slider.setRightBarColor(vornWhite10Color());
        slider.setBarYOffset(1.5);
        slider.setKnobSize({14, 14});
        slider.setKnobColor(vornNeonYellowColor());
    };
    if (contrastView_) {
        styleRow(contrastView_.get());
        if (contrastSlider_) styleSlider(*contrastSlider_);
    }
    if (sizeView_) {
        styleRow(sizeView_.get());
        if (sizeSliderControl_) styleSlider(*sizeSliderControl_);
    }
    if (cursorControlView_) {
        styleRow(cursorControlView_.get());
        cursorControlText_->setFont(brownProRegular12());
        cursorControlText_->setStringValue(localizedMenuText("Cursor control"));
        updateCursorControl();
    }
    if (freezeEffectView_) {
        styleRow(freezeEffectView_.get());
        freezeEffectText_->setFont(brownProRegular12());
        freezeEffectText_->setStringValue(localizedMenuText("Freeze the effect"));
        updateFreezeEffect();
    }
    if (infoView_) {
        styleRow(infoView_.get());
        infoView_->setTopLineColor(vornDarkGreyColor());
        infoText_->setFont(brownProRegular12());
        infoText_->setTextColor(vornSilverColor());
        updateInfoText();
    }
}

void PZUserMenuSubBaseMenuController::viewDidLayout() {
    if (headerText_) layoutTextField(*headerText_, 180);
    if (infoText_) layoutTextField(*infoText_, 260);
}

void PZUserMenuSubBaseMenuController::setSizeSliderValue(unsigned value) {
    sizeSliderValue_ = value;
    if (sizeSliderControl_) sizeSliderControl_->setObjectValue(Value(value));
}

void PZUserMenuSubBaseMenuController::scheduleEnded(const char* selector,
                                                    void (PZUserMenuSubBaseMenuController::*ended)()) {
    platform::cancelPreviousPerformRequests(this, selector);
    platform::performAfterDelay(this, selector, platform::Clock::duration::zero(), [this, ended] { (this->*ended)(); });
}

void PZUserMenuSubBaseMenuController::onSizeSliderChanged() {
    scheduleEnded("sizeSliderEnded", &PZUserMenuSubBaseMenuController::sizeSliderEnded);
}
void PZUserMenuSubBaseMenuController::onColorSliderChanged() {
    scheduleEnded("colorSliderEnded", &PZUserMenuSubBaseMenuController::colorSliderEnded);
}
void PZUserMenuSubBaseMenuController::onContrastSliderChanged() {
    scheduleEnded("contrastSliderEnded", &PZUserMenuSubBaseMenuController::contrastSliderEnded);
}

void PZUserMenuSubBaseMenuController::refreshInfoRow() {
    updateInfoText();
    if (infoView_) infoView_->setNeedsLayout(true);
    if (stackView_) stackView_->setNeedsDisplay(true);
}

void PZUserMenuSubBaseMenuController::onCursorChange() {
    updateCursorControl();
    if (stackView_) stackView_->setNeedsDisplay(true);
}

void PZUserMenuSubBaseMenuController::onFreezeEffectsChange() {
    updateFreezeEffect();
    refreshInfoRow();
}

void PZUserMenuSubBaseMenuController::cursorControlChangedForKey(const std::string& key) {
    if (auto settings = deviceSettings(); settings && cursorControlButton_)
        settings->setObject(key, Value(cursorControlButton_->state()));
    updateCursorControl();
    refreshInfoRow();
}

void PZUserMenuSubBaseMenuController::freezeEffectChangedForKey(const std::string& key) {
    if (auto settings = deviceSettings(); settings && freezeEffectButton_)
        settings->setObject(key, Value(freezeEffectButton_->state()));
    updateFreezeEffect();
    refreshInfoRow();
}

void PZUserMenuSubBaseMenuController::updateCursorControl() {
    if (!cursorControlButton_) return;
    const bool on = cursorControlButton_->state();
    cursorControlPictView_->setImage(platform::ui::imageNamed(on ? "CursorControlOn" : "CursorControlOff"));
    cursorControlText_->setTextColor(on ? vornWhiteColor() : vornGreyTextColor());
    cursorControlButton_->setToolTip(localizedMenuText(on ? "Click to hide the cursor" : "Click to show the cursor"));
}

void PZUserMenuSubBaseMenuController::updateFreezeEffect() {
    if (!freezeEffectButton_) return;
    const bool on = freezeEffectButton_->state();
    freezeEffectPictView_->setImage(platform::ui::imageNamed(on ? "FreezeOn" : "FreezeOff"));
    freezeEffectText_->setTextColor(on ? vornWhiteColor() : vornGreyTwoTextColor());
    freezeEffectButton_->setToolTip(localizedMenuText(on ? "Click to disable 'freeze the effect'"
                                                         : "Click to enable 'freeze the effect'"));
}

void PZUserMenuSubBaseMenuController::updateInfoText() {
    if (!infoText_) return;
    const bool freeze = freezeEffectButton_ && freezeEffectButton_->state();
    const bool cursor = cursorControlButton_ && cursorControlButton_->state();
    const char* text =
        freeze ? "With 'freeze the effect' on, the effect remains on-screen when you release the\ntop button"
        : cursor ? "Press and hold the top button on your device to activate the on-screen pointer\neffect"
                 : "With cursor control off, you will not be able to click on videos and links";
    infoText_->setStringValue(localizedMenuText(text));
}

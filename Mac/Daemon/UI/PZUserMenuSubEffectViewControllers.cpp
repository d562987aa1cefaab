#include "UI/PZUserMenuSubEffectViewControllers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZVornMenuBaseControl.h"
#include "Utils/PZAdditions.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/NotificationCenter.h"

using platform::Rect;
using platform::Value;
using Traits = PZUserMenuSubEffectViewController::Traits;
using SecondRow = PZUserMenuSubBaseMenuController::SecondRow;

namespace {
const Traits kHighlightTraits{"PZUserMenuSubHighlight", "Highlight SubMenu", "HIGHLIGHT", "Pointer menu:Highlight",
                              "subHighlightViewHeight", SecondRow::Contrast, LumenorMinimum, LumenorMaximum,
                              kHighlightVignetteDiameterKey, false, kHighlightVignetteColorKey,
                              kHighlightVignetteColorIndexKey, kHighlightVignetteCursorKey,
                              kHighlightVignetteFreezeEffectKey, 2,
                              {"Contrast", "Size", "Change highlight size", "Change contrast"}};
const Traits kMagnifyTraits{"PZUserMenuSubMagnify", "Magnify SubMenu", "MAGNIFY", "Pointer menu:Magnify",
                            "subMagnifyViewHeight", SecondRow::Color, MagnifierMinimum, MagnifierMaximum,
                            kHighlightMagnifierDiameterKey, false, kHighlightMagnifierInnerColorKey,
                            kHighlightMagnifierInnerColorIndexKey, kHighlightMagnifierCursorKey,
                            kHighlightMagnifierFreezeEffectKey, 3,
                            {"Color", "Size", "Change magnifier size", "Change magnifier color"}};
const Traits kCircleTraits{"PZUserMenuSubCircle", "Circle SubMenu", "LASER", "Pointer menu:Circle",
                           "subCircleViewHeight", SecondRow::Color, CircleMinimum, CircleMaximum,
                           kHighlightCircleDiameterKey, true, kHighlightCircleInnerColorKey,
                           kHighlightCircleInnerColorIndexKey, kHighlightCircleCursorKey,
                           kHighlightCircleFreezeEffectKey, 4,
                           {"Color", "Size", "Change laser size", "Change laser color"}};
// Back to the remote's own choice of effect for the top button.
constexpr unsigned kNoTemporarySelection = 1;

bool effectSettingOn(const platform::ObservableDictionary* settings, const char* key) {
    return settings && settings->objectForKey(key).boolValue();
}
}  // namespace

// ---- the family ----

PZUserMenuSubEffectViewController::PZUserMenuSubEffectViewController(
    const Traits& traits, int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuSubBaseMenuController(traits.nibName, level, parent), traits_(traits) {
    exposeValue(traits.heightKey, [this] { return Value(subViewHeight_); });
}

std::shared_ptr<platform::ui::View> PZUserMenuSubEffectViewController::loadView() {
    return buildRows(makePreview(), traits_.secondRow);
}

void PZUserMenuSubEffectViewController::awakeFromNib() {
    PZUserMenuSubBaseMenuController::awakeFromNib();
    headerText_->setStringValue(localizedMenuText(traits_.header));
    const bool contrast = traits_.secondRow == SecondRow::Contrast;
    platform::ui::View* secondPict = contrast ? static_cast<platform::ui::View*>(contrastSliderPictView_.get())
                                              : colorSliderPictView_.get();
    platform::ui::View* secondSlider =
        contrast ? static_cast<platform::ui::View*>(contrastSlider_.get()) : colorSlider_.get();
    secondPict->setToolTip(localizedMenuText(traits_.toolTips[0]));
    sizePictView_->setToolTip(localizedMenuText(traits_.toolTips[1]));
    sizeSliderControl_->setToolTip(localizedMenuText(traits_.toolTips[2]));
    secondSlider->setToolTip(localizedMenuText(traits_.toolTips[3]));
}

void PZUserMenuSubEffectViewController::viewDidLayout() {
    PZUserMenuSubBaseMenuController::viewDidLayout();
    publishHeight(traits_.heightKey, stackView_ ? stackView_->bounds().height : 0, subViewHeight_);
}

std::optional<platform::Color> PZUserMenuSubEffectViewController::storedColor(
    const platform::ObservableDictionary* settings, const char* key) {
    if (!settings) return std::nullopt;
    const Value v = settings->objectForKey(key);
    return v.isData() ? unarchivedColor(v.data()) : std::nullopt;
}

void PZUserMenuSubEffectViewController::storeColor(const platform::Color& color, std::int64_t position) {
    auto settings = deviceSettings();
    if (!settings) return;
    settings->setObject(traits_.colorKey, Value(archivedColor(color)));
    settings->setObject(traits_.positionKey, Value(static_cast<long long>(position)));
}

void PZUserMenuSubEffectViewController::loadSizeRow(const platform::ObservableDictionary* settings) {
    sizeSliderControl_->setMinValue(double(traits_.sizeMinimum));
    sizeSliderControl_->setMaxValue(double(traits_.sizeMaximum));
    const Value stored = settings ? settings->objectForKey(traits_.sizeKey) : Value();
    // The laser's size is stored as a fraction and shows truncated; the others are whole numbers.
    // A stored number of any size (the file is the user's) is kept within what the slider holds.
    const std::int64_t size = traits_.sizeIsFloatingPoint ? stored.integer() : stored.integerValue();
    setSizeSliderValue(static_cast<unsigned>(std::clamp<std::int64_t>(size, 0, std::numeric_limits<unsigned>::max())));
    // The preview follows the stored size itself, also outside the slider's range.
    setPreviewDiameter(float(sizeSliderValue()) * scaleMultiplyFactor);
}

void PZUserMenuSubEffectViewController::loadSwitches(const platform::ObservableDictionary* settings) {
    cursorControlButton_->setState(effectSettingOn(settings, traits_.cursorKey));
    freezeEffectButton_->setState(effectSettingOn(settings, traits_.freezeKey));
}

void PZUserMenuSubEffectViewController::menuWillSlideIn() {
    PZUserMenuSubBaseMenuController::menuWillSlideIn();
    auto settings = deviceSettings();
    loadSecondRow(settings.get());
    loadSizeRow(settings.get());
    loadSwitches(settings.get());
    updateCursorControl();
    updateFreezeEffect();
    updateInfoText();
}

void PZUserMenuSubEffectViewController::onSizeSliderChanged() {
    PZUserMenuSubBaseMenuController::onSizeSliderChanged();
    setPreviewDiameter(float(sizeSliderControl_->integerValue()) * scaleMultiplyFactor);
}

void PZUserMenuSubEffectViewController::sizeSliderEnded() {
    auto settings = deviceSettings();
    if (!settings) return;
    if (traits_.sizeIsFloatingPoint)
        settings->setObject(traits_.sizeKey, Value(sizeSliderControl_->doubleValue()));
    else
        settings->setObject(traits_.sizeKey, Value(static_cast<long long>(sizeSliderControl_->integerValue())));
}

void PZUserMenuSubEffectViewController::onCursorChange() { cursorControlChangedForKey(traits_.cursorKey); }

void PZUserMenuSubEffectViewController::onFreezeEffectsChange() { freezeEffectChangedForKey(traits_.freezeKey); }

void PZUserMenuSubEffectViewController::postTemporarySelection(unsigned selection) {
    platform::Notification n;
    n.name = kHighlightTemporarySelection;
    n.objectValue = Value(selection);
    platform::NotificationCenter::defaultCenter().post(n);
}

void PZUserMenuSubEffectViewController::menuDidSlideIn() {
    PZUserMenuSubBaseMenuController::menuDidSlideIn();
    postTemporarySelection(traits_.temporarySelection);
    if (auto* analytics = PZAnalyticsReports::shared())
        analytics->onEventForPane(traits_.pane, "Main menu", "open");
}

void PZUserMenuSubEffectViewController::menuWillSlideOut() {
    PZUserMenuSubBaseMenuController::menuWillSlideOut();
    postTemporarySelection(kNoTemporarySelection);
}

void PZUserMenuSubEffectViewController::menuDidSlideOut() {
    PZUserMenuSubBaseMenuController::menuDidSlideOut();
    if (auto* analytics = PZAnalyticsReports::shared())
        analytics->onEventForPane(traits_.pane, "Main menu", "close");
}

// ---- highlight ----

PZUserMenuSubHighlightViewController::PZUserMenuSubHighlightViewController(
    int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuSubEffectViewController(kHighlightTraits, level, parent) {}

platform::Color PZUserMenuSubHighlightViewController::highlightColor(double contrastPercent) {
    return platform::Color::rgba(47 / 255.0, 49 / 255.0, 50 / 255.0, contrastPercent / 100);
}

std::shared_ptr<platform::ui::View> PZUserMenuSubHighlightViewController::makePreview() {
    vignetteView_ = std::make_shared<PZUserMenuHighlightVignetteView>(Rect{{0, 0}, 260, 124});
    return vignetteView_;
}

void PZUserMenuSubHighlightViewController::setPreviewDiameter(float diameter) {
    vignetteView_->setDiameter(diameter);
    vignetteView_->setNeedsDisplay(true);
}

void PZUserMenuSubHighlightViewController::loadSecondRow(const platform::ObservableDictionary* settings) {
    contrastSlider_->setObjectValue(
        Value(static_cast<long long>(settings ? settings->objectForKey(traits().positionKey).integerValue() : 0)));
    vignetteView_->setAlphaValue(contrastSlider_->doubleValue() / 100);
    for (platform::ui::View* v : std::initializer_list<platform::ui::View*>{
             pictView_.get(), contrastSlider_.get(), sizeSliderControl_.get(), contrastSliderPictView_.get(),
             sizePictView_.get()})
        v->setAlphaValue(1.0);
    contrastSlider_->setEnabled(true);
    sizeSliderControl_->setEnabled(true);
}

void PZUserMenuSubHighlightViewController::menuWillSlideIn() {
    PZUserMenuSubEffectViewController::menuWillSlideIn();
    vignetteView_->setNeedsDisplay(true);
}

void PZUserMenuSubHighlightViewController::onContrastSliderChanged() {
    PZUserMenuSubEffectViewController::onContrastSliderChanged();
    vignetteView_->setAlphaValue(contrastSlider_->doubleValue() / 100);
    vignetteView_->setNeedsDisplay(true);
}

void PZUserMenuSubHighlightViewController::contrastSliderEnded() {
    storeColor(highlightColor(contrastSlider_->doubleValue()), contrastSlider_->integerValue());
}

void PZUserMenuSubHighlightViewController::onFreezeEffectsChange() {
    PZUserMenuSubEffectViewController::onFreezeEffectsChange();
    vignetteView_->setNeedsLayout(true);
    vignetteView_->setNeedsDisplay(true);
}

// ---- magnifier and laser ----

void PZUserMenuSubColorEffectViewController::awakeFromNib() {
    PZUserMenuSubEffectViewController::awakeFromNib();
    colorSlider_->setKnobSize({14, 14});
    if (auto bar = platform::ui::imageNamed("SliderColorBar")) colorSlider_->setColorBarImage(*bar);
}

void PZUserMenuSubColorEffectViewController::loadSecondRow(const platform::ObservableDictionary* settings) {
    // The preview's colour is the stored colour; the stored position only places the knob.
    setPreviewColor(storedColor(settings, traits().colorKey));
    colorSlider_->setObjectValue(
        Value(static_cast<long long>(settings ? settings->objectForKey(traits().positionKey).integerValue() : 0)));
}

void PZUserMenuSubColorEffectViewController::onColorSliderChanged() {
    PZUserMenuSubEffectViewController::onColorSliderChanged();
    setPreviewColor(colorSlider_->color());
}

void PZUserMenuSubColorEffectViewController::colorSliderEnded() {
    storeColor(colorSlider_->color(), colorSlider_->integerValue());
}

PZUserMenuSubMagnifyViewController::PZUserMenuSubMagnifyViewController(
    int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuSubColorEffectViewController(kMagnifyTraits, level, parent) {}

std::shared_ptr<platform::ui::View> PZUserMenuSubMagnifyViewController::makePreview() {
    magView_ = std::make_shared<PZUserMenuHighlightMagView>(Rect{{0, 0}, 260, 124});
    return magView_;
}

void PZUserMenuSubMagnifyViewController::setPreviewDiameter(float diameter) {
    magView_->setDiameter(diameter);
    magView_->setNeedsDisplay(true);
}

void PZUserMenuSubMagnifyViewController::setPreviewColor(std::optional<platform::Color> color) {
    magView_->setInnerColor(color);
    magView_->setNeedsDisplay(true);
}

void PZUserMenuSubMagnifyViewController::viewDidLayout() {
    PZUserMenuSubColorEffectViewController::viewDidLayout();
    layoutTextField(*infoText_, 260);
}

PZUserMenuSubCircleViewController::PZUserMenuSubCircleViewController(
    int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuSubColorEffectViewController(kCircleTraits, level, parent) {}

std::shared_ptr<platform::ui::View> PZUserMenuSubCircleViewController::makePreview() {
    circleView_ = std::make_shared<PZUserMenuHighlightCircleView>(Rect{{0, 0}, 260, 124});
    return circleView_;
}

void PZUserMenuSubCircleViewController::setPreviewDiameter(float diameter) {
    circleView_->setDiameter(diameter);
    circleView_->setNeedsDisplay(true);
}

void PZUserMenuSubCircleViewController::setPreviewColor(std::optional<platform::Color> color) {
    circleView_->setInnerColor(color);
    circleView_->setNeedsDisplay(true);
}

#include "UI/PZUserMenuCustomViewController.h"

#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZVornMenuBaseControl.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Dispatch.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Events.h"

using platform::Color;
using platform::Rect;
using platform::Value;

namespace {

constexpr std::uint64_t kCustomLumenorModel = 0x4C2E1;
constexpr const char* kCloseMainMenu = "kCloseMainMenuKey";

// One row per hold action: its tag, stored value, labels and information texts (next, back).
struct HoldRow {
    int tag;
    const char* value;
    const char* label[2];
    const char* info[2];
};
const HoldRow kRows[] = {
    {PZUserMenuCustomViewController::kNoActionTag, kHoldActionNoAction, {"No action", "No action"},
     {"Press and hold the next button to activate this function",
      "Press and hold the back button to activate this function"}},
    {PZUserMenuCustomViewController::kFastTag, kHoldActionFast, {"Fast forward", "Fast backward"},
     {"Press and hold the next button to move fast forward through your presentation.",
      "Press and hold the back button to move fast backward through your presentation."}},
    {PZUserMenuCustomViewController::kBlankTag, kHoldActionBlank, {"Blank screen", "Blank screen"},
     {"Press and hold the next button to show the black screen",
      "Press and hold the back button to show the black screen"}},
    {PZUserMenuCustomViewController::kScrollTag, kHoldActionScroll, {"Scroll", "Scroll"},
     {"Press and hold the next button and move LUMENOR to scroll",
      "Press and hold the back button and move LUMENOR to scroll"}},
    {PZUserMenuCustomViewController::kVolumeTag, kHoldActionVolumeControl, {"Volume control", "Volume control"},
     {"Press and hold the next button and move LUMENOR to adjust the volume",
      "Press and hold the back button and move LUMENOR to adjust the volume"}},
    {PZUserMenuCustomViewController::kPresentationTag, kHoldActionPresentation,
     {"Start presentation", "Back to presentation"},
     {"Press and hold the next button to start your presentation from current slide",
      "Press and hold the back button to return to your presentation"}},
    {PZUserMenuCustomViewController::kCustomTag, kHoldActionCustomKeystroke, {"Custom keystroke", "Custom keystroke"},
     {"Press and hold the next button to activate your keystroke",
      "Press and hold the back button to activate your keystroke"}},
};

int tagForAction(const std::string& action) {
    for (const HoldRow& r : kRows)
        if (action == r.value) return r.tag;
    return PZUserMenuCustomViewController::kFastTag;  // a held pan has no row of its own
}

}  // namespace

// ---- the capture field's visible side ----

PZKeystrokeCaptureFieldView::PZKeystrokeCaptureFieldView(Rect frame) : TextField(frame) {
    setEditable(false);
    setSelectable(false);
    setBordered(false);
    setBezeled(false);
    setDrawsBackground(false);
    setLineBreakMode(platform::LineBreakMode::TruncatingTail);
}

void PZKeystrokeCaptureFieldView::refresh() {
    setStringValue(capture_.stringValue());
    // The capture sees the desktop's clicks: it is told the field's rectangle on screen.
    const auto a = convertPointToScreen({0, 0});
    const auto b = convertPointToScreen({bounds().width, bounds().height});
    if (a && b)
        capture_.setFrameInWindow({{std::min(a->x, b->x), std::min(a->y, b->y)}, bounds().width, bounds().height});
}

void PZKeystrokeCaptureFieldView::viewDidMoveToWindow() {
    TextField::viewDidMoveToWindow();
    capture_.viewDidMoveToWindow(window() != nullptr);
}

// ---- the page ----

struct PZUserMenuCustomViewController::Forwarder : VelmoraKeystrokeCaptureTextFieldDelegate, HoverDelegate {
    explicit Forwarder(PZUserMenuCustomViewController& p) : page(p) {}
    void textFieldWasClicked() override { page.textFieldWasClicked(); }
    void validKeyCombination() override { page.validKeyCombination(); }
    void textEditingDidEnd() override { page.textEditingDidEnd(); }
    void hoveringIn(PZVornMenuButton&) override { page.hoveringIn(); }
    void hoveringOut(PZVornMenuButton&) override { page.hoveringOut(); }
    PZUserMenuCustomViewController& page;
};

PZUserMenuCustomViewController::PZUserMenuCustomViewController(
    int holdType, int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuBaseViewController("PZUserMenuCustom", level, parent), holdType_(holdType),
      forwarder_(std::make_shared<Forwarder>(*this)) {
    const char* key = holdType_ == 0 ? "customFwdViewHeight" : "customBackViewHeight";
    exposeValue(key, [this] { return Value(customViewHeight_); });
}

PZUserMenuCustomViewController::~PZUserMenuCustomViewController() {
    if (!customTextButton_) return;
    // The page goes with its window, which may be gone already: a capture ended now tells nobody, so
    // nothing redraws the field through that window.
    customTextButton_->capture().setKeyStrokeDelegate({});
    customTextButton_->capture().deInit();
}

const char* PZUserMenuCustomViewController::actionKey() const {
    return holdType_ == 0 ? kHoldNextActionKey : kHoldBackActionKey;
}
const char* PZUserMenuCustomViewController::keystrokeKey() const {
    return holdType_ == 0 ? kHoldNextKeystrokeKey : kHoldBackKeystrokeKey;
}
const char* PZUserMenuCustomViewController::modifiersKey() const {
    return holdType_ == 0 ? kHoldNextKeystrokeModifiersKey : kHoldBackKeystrokeModifiersKey;
}

std::shared_ptr<platform::ui::View> PZUserMenuCustomViewController::loadView() {
    stackView_ = std::make_shared<platform::ui::StackView>();
    auto root = makePageView(stackView_);
    makeHeaderBand(headerView_, headerText_);
    makeInfoBand(infoView_, infoText_);
    for (auto& row : rows_) {
        row = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 300, 60});
        row->awakeFromNib();
    }
    auto& custom = *rows_[kCustomTag];
    customText_ = makeLabel("", std::nullopt, vornWhiteColor());
    custom.addSubview(customText_);
    place(*customText_, 20, 18, 220);
    customTextButton_ = std::make_shared<PZKeystrokeCaptureFieldView>(Rect{{0, 0}, 220, 24});
    custom.addSubview(customTextButton_);
    place(*customTextButton_, 20, 18, 220, 24);
    return root;
}

void PZUserMenuCustomViewController::awakeFromNib() {
    static_cast<PZMenuColorView&>(*view()).setColor(Color::rgba(0, 0, 0, 1));
    headerView_->setColor(vornNeonYellowColor());
    headerText_->setTextColor(vornDarkGreyColor());
    headerText_->setFont(brownProBold18());
    infoView_->setColor(vornDarkGreyTwoColor());
    infoText_->setTextColor(vornWhiteColor());
    infoText_->setFont(brownProRegular12());
    headerText_->setStringValue(localizedMenuText(holdType_ == 0 ? "HOLD NEXT" : "HOLD BACK"));
    for (const HoldRow& r : kRows) {
        auto& row = *rows_[std::size_t(r.tag)];
        row.setType(2);
        row.setTag(r.tag);
        if (r.tag != kCustomTag) {
            row.setLabel(localizedMenuText(r.label[holdType_]));
            row.labelField()->setFont(brownProBold16());
            row.labelField()->setTextColor(vornSilverTwoColor());
        }
        if (r.tag != kNoActionTag) row.setTopLineColor(vornDarkGreyTwoColor());
        row.setupConstraints();
        row.setAction([this](platform::ui::Control& sender) { onCustomRadioButton(static_cast<PZVornMenuButton&>(sender)); });
    }
    customText_->setTextColor(vornWhiteColor());
    customText_->setFont(brownProRegular(16));
    customText_->setStringValue(localizedMenuText("Custom keystroke"));
    rows_[kCustomTag]->setActiveAreaHoverDelegate(forwarder_);
    customTextButton_->setTextColor(vornSilverTwoColor());
    customTextButton_->setFont(brownProBold14());
    customTextButton_->capture().setStringValue("");
    customTextButton_->capture().setKeyStrokeDelegate(forwarder_);
    customTextButton_->refresh();
    updateMenuForModel(kCustomLumenorModel);
}

std::vector<std::shared_ptr<platform::ui::View>> PZUserMenuCustomViewController::getViewsForModel(
    std::uint64_t modelId) const {
    std::vector<std::shared_ptr<platform::ui::View>> views{headerView_, infoView_, rows_[kNoActionTag]};
    if (holdType_ == 0) views.push_back(rows_[kPresentationTag]);
    views.push_back(rows_[kFastTag]);
    views.push_back(rows_[kBlankTag]);
    if (modelId == kCustomLumenorModel) {
        views.push_back(rows_[kScrollTag]);
        views.push_back(rows_[kVolumeTag]);
    }
    views.push_back(rows_[kCustomTag]);
    return views;
}

void PZUserMenuCustomViewController::updateMenuForModel(std::uint64_t modelId) {
    stackView_->setViews(getViewsForModel(modelId), platform::ui::StackViewGravity::Top);
    applyUserDefaults();
}

void PZUserMenuCustomViewController::applyUserDefaults() {
    auto settings = deviceSettings();
    const Value stored = settings ? settings->objectForKey(actionKey()) : Value();
    // Nothing stored reads as the action the remote then has: none.
    selectButtonForTag(tagForAction(holdActionForStoredValue(stored)), true);
    auto& capture = customTextButton_->capture();
    if (wasValidKeystrokeEntered()) {
        const Value key = settings->objectForKey(keystrokeKey());
        std::vector<std::int32_t> modifiers;
        const Value mods = settings->objectForKey(modifiersKey());
        if (mods.isArray())
            for (const Value& m : mods.array()) modifiers.push_back(std::int32_t(m.integerValue()));
        customText_->setHidden(true);
        customTextButton_->setHidden(false);
        capture.setDisplayedKeyCombinationWithModifiers(modifiers, std::int32_t(key.integerValue()));
    } else {
        capture.setStringValue("");
        customText_->setHidden(false);
        customTextButton_->setHidden(true);
    }
    customTextButton_->refresh();
}

void PZUserMenuCustomViewController::clearButtonsAndClearCustomText(bool clear) {
    for (auto& row : rows_) row->setState(false);
    if (auto* w = view()->window()) w->makeFirstResponder(nullptr);
    if (clear) {
        customTextButton_->capture().restoreItsValue();
        customTextButton_->refresh();
    }
}

void PZUserMenuCustomViewController::selectButtonForTag(int tag, bool clearCustomText) {
    clearButtonsAndClearCustomText(clearCustomText);
    if (tag < 0 || tag > kCustomTag) return;
    rows_[std::size_t(tag)]->setState(true);
    for (const HoldRow& r : kRows)
        if (r.tag == tag) infoText_->setStringValue(localizedMenuText(r.info[holdType_]));
    infoText_->setNeedsLayout(true);
    stackView_->setNeedsLayout(true);
}

// The bundled settings hold key 0 (no key) until a keystroke is recorded: that is no keystroke.
bool PZUserMenuCustomViewController::wasValidKeystrokeEntered() const {
    auto settings = deviceSettings();
    const Value key = settings ? settings->objectForKey(keystrokeKey()) : Value();
    return key.isNumber() && key.integerValue() > 0;
}

void PZUserMenuCustomViewController::onCustomRadioButton(PZVornMenuButton& row) {
    const int tag = int(row.tag());
    selectButtonForTag(tag, true);
    const char* value = nullptr;
    if (tag == kCustomTag) {
        if (!wasValidKeystrokeEntered()) {
            showCustomTextPlaceHolder(true);  // waits for a keystroke; nothing stored yet
            return;
        }
        value = kHoldActionCustomKeystroke;
    } else {
        for (const HoldRow& r : kRows)
            if (r.tag == tag) value = r.value;
    }
    if (!value) return;
    if (auto settings = deviceSettings()) settings->setObject(actionKey(), Value(value));
}

void PZUserMenuCustomViewController::showCustomTextPlaceHolder(bool show) {
    customText_->setHidden(show);
    customTextButton_->setHidden(!show);
    if (!show) {
        customTextButton_->setPlaceholderAttributedString(std::nullopt);
        customTextButton_->setPlaceholderString("");
        return;
    }
    platform::AttributedString placeholder = attributedString(
        localizedMenuText("Type keystroke"), brownProRegular(14).value_or(platform::Font{}), Color::grey(0.5, 1),
        platform::TextAlignment::Left, 0, 0);
    customTextButton_->setPlaceholderAttributedString(placeholder);
    customTextButton_->refresh();
}

void PZUserMenuCustomViewController::textFieldWasClicked() {
    if (!platform::desktop::isProcessTrusted(false)) {
        // Recording keys needs the accessibility permission: the menu gets out of the way of its prompt.
        platform::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(100), [this] {
            platform::NotificationCenter::defaultCenter().post(kCloseMainMenu, this);
        });
    }
    showCustomTextPlaceHolder(true);
    selectButtonForTag(kCustomTag, false);
}

void PZUserMenuCustomViewController::validKeyCombination() {
    // The keyboard's value comes just before the window's key event of the same press.
    recordedThisTurn_ = true;
    platform::RunLoop::main()->perform([this, alive = std::weak_ptr<Forwarder>(forwarder_)] {
        if (alive.lock()) recordedThisTurn_ = false;
    });
    auto& capture = customTextButton_->capture();
    if (auto settings = deviceSettings()) {
        Value::Array modifiers;
        for (std::int32_t m : capture.modifiersHIDCodes()) modifiers.emplace_back(m);
        settings->setObject(modifiersKey(), Value(std::move(modifiers)));
        settings->setObject(keystrokeKey(), Value(capture.keyHIDCode()));
    }
    customTextButton_->refresh();
    onCustomRadioButton(*rows_[kCustomTag]);
}

bool PZUserMenuCustomViewController::keystrokeKeepsKey() const {
    return recordedThisTurn_ || customTextButton_->capture().capturingKeystroke();
}

void PZUserMenuCustomViewController::textEditingDidEnd() {
    if (!wasValidKeystrokeEntered()) showCustomTextPlaceHolder(false);
    customTextButton_->refresh();
}

void PZUserMenuCustomViewController::hoveringIn() {
    if (customTextButton_->capture().capturingKeystroke() || !wasValidKeystrokeEntered()) return;
    customTextButton_->setHidden(true);
    customText_->setHidden(false);
}

void PZUserMenuCustomViewController::hoveringOut() {
    if (customTextButton_->capture().capturingKeystroke() || !wasValidKeystrokeEntered()) return;
    applyUserDefaults();
}

void PZUserMenuCustomViewController::menuWillSlideIn() {
    PZUserMenuBaseViewController::menuWillSlideIn();
    customTextButton_->capture().setEnableKeyCapture(true);
    applyUserDefaults();
}

void PZUserMenuCustomViewController::menuDidSlideIn() {
    if (auto* analytics = PZAnalyticsReports::shared())
        analytics->onEventForPane(analyticsName(), "Main menu", "open");
}

void PZUserMenuCustomViewController::menuWillSlideOut() { customTextButton_->capture().setEnableKeyCapture(false); }

void PZUserMenuCustomViewController::menuDidSlideOut() {
    PZUserMenuBaseViewController::menuDidSlideOut();
    if (auto* analytics = PZAnalyticsReports::shared())
        analytics->onEventForPane(analyticsName(), "Main menu", "close");
}

void PZUserMenuCustomViewController::viewDidLayout() {
    layoutTextField(*headerText_, 180);
    layoutTextField(*infoText_, 260);
    customTextButton_->refresh();
    publishHeight(holdType_ == 0 ? "customFwdViewHeight" : "customBackViewHeight", stackView_->bounds().height,
                  customViewHeight_);
}

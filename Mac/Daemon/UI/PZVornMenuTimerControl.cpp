#include "UI/PZVornMenuTimerControl.h"

#include <map>

#include "UI/PZMenuTimerFormatters.h"
#include "Utils/TamberAdditions.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Layout.h"

using platform::Color;
using platform::Point;
using platform::Rect;
using platform::ui::Event;
using platform::ui::TextField;

namespace {

const Rect kLabelRect{{20, 12}, 207, 13};
const Rect kSettingRect{{20, 27}, 207, 19};
const Rect kCustomRect{{19, 19}, 202, 22};

}  // namespace

PZVornMenuTimerControl::PZVornMenuTimerControl(Rect frame) : PZVornMenuBaseControl(frame) {
    activeRect_ = {{0, 0}, frame.width, frame.height};
    setEnabled(true);
}

PZVornMenuTimerControl::~PZVornMenuTimerControl() { removeTrackingArea(); }

void PZVornMenuTimerControl::awakeFromNib() {
    setTranslatesAutoresizingMaskIntoConstraints(false);
    PZVornMenuBaseControl::setEnabled(true);
    timeFormatString_ = localizedMenuText("%lu min left");
    setCustomText(localizedMenuText("Type custom time"));
    setLabelText(localizedMenuText("CUSTOM ALERT"));
    setSettingText(localizedMenuText("Click to edit"));
    maxTimeValue_ = kMaxTimeValue;
    setTimeValue(0);
    setTrackingAreaWithRect(bounds());
}

std::shared_ptr<TextField> PZVornMenuTimerControl::makeLine(const std::string& text, Rect rect,
                                                            std::optional<platform::Font> font) {
    auto field = TextField::label(rect, text);
    field->setPreferredMaxLayoutWidth(rect.width);
    field->setLineBreakMode(platform::LineBreakMode::TruncatingTail);
    field->setFont(std::move(font));
    field->setTextColor(vornCustomLabelColor());
    return field;
}

void PZVornMenuTimerControl::replaceSubview(std::shared_ptr<platform::ui::View> old,
                                            const std::shared_ptr<platform::ui::View>& now) {
    if (old) old->removeFromSuperview();
    addSubview(now);
}

void PZVornMenuTimerControl::setLabelText(const std::string& text) { setLabelText(text, kLabelRect); }

void PZVornMenuTimerControl::setLabelText(const std::string& text, Rect rect) {
    auto field = makeLine(text, rect, brownProRegular(10));
    field->setHidden(editing_);
    replaceSubview(labelField_, field);
    labelField_ = std::move(field);
}

void PZVornMenuTimerControl::setSettingText(const std::string& text) { setSettingText(text, kSettingRect); }

void PZVornMenuTimerControl::setSettingText(const std::string& text, Rect rect) {
    auto field = makeLine(text, rect, brownProBold(16));
    field->setHidden(editing_);
    replaceSubview(settingField_, field);
    settingField_ = std::move(field);
    updateSettingField();
}

void PZVornMenuTimerControl::setCustomText(const std::string& placeholder) { setCustomText(placeholder, kCustomRect); }

void PZVornMenuTimerControl::setCustomText(const std::string& placeholder, Rect rect) {
    setCustomAttributedText(attributedString(placeholder, brownProRegular14().value_or(platform::Font{}),
                                             vornCustomLabelColor(), platform::TextAlignment::Natural, 0, 0),
                            rect);
}

void PZVornMenuTimerControl::setCustomAttributedText(platform::AttributedString placeholder, Rect rect) {
    auto field = std::make_shared<PZMenuTimerTextField>(rect);
    field->setBordered(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setPlaceholderAttributedString(std::move(placeholder));
    field->setUsesSingleLineMode(true);
    field->setLineBreakMode(platform::LineBreakMode::TruncatingTail);
    field->setFormatter(std::make_shared<PZMenuTimerFormatter>());
    field->setFont(brownProBold16());
    field->setTextColor(vornSilverTwoColor());
    field->setDelegate(std::dynamic_pointer_cast<PZMenuTimerTextFieldDelegate>(shared_from_this()));
    field->setObjectValue(static_cast<std::int64_t>(timeValue_));
    field->setHidden(true);
    if (customTimeField_ && editingTextField_ == customTimeField_.get()) editingTextField_ = nullptr;
    replaceSubview(customTimeField_, field);
    customTimeField_ = std::move(field);
}

void PZVornMenuTimerControl::setTimeValue(std::uint64_t value) {
    timeValue_ = value < maxTimeValue_ ? value : 0;
    updateSettingField();
}

void PZVornMenuTimerControl::setMaxTimeValue(std::uint64_t max) {
    if (max > kMaxTimeValue) return;
    maxTimeValue_ = max;
    if (customTimeField_)
        if (auto f = std::dynamic_pointer_cast<PZMenuTimerFormatter>(customTimeField_->formatter())) f->setMaxValue(max);
}

void PZVornMenuTimerControl::setActive(bool active) {
    active_ = active;
    if (!active) endEditing();
    updateSettingField();
}

void PZVornMenuTimerControl::setEnabled(bool enabled) {
    PZVornMenuBaseControl::setEnabled(enabled);
    if (!enabled) {
        inControl_ = false;
        endEditing();
        return;
    }
    if (trackingArea_ && window()) {
        const Point p = convertPointFromWindow(window()->convertPointFromScreen(platform::ui::lastMouseLocation()));
        for (const auto& area : trackingAreas())
            if (area.id == trackingArea_) inControl_ = platform::ui::pointInRect(p, area.rect);
    }
}

void PZVornMenuTimerControl::updateSettingField() {
    if (!settingField_) return;
    settingField_->setTextColor(active_ ? Color::grey(1, 1) : vornCustomLabelColor());
    settingField_->setStringValue(timeValue_ ? formatMenuInteger(timeFormatString_, static_cast<std::int64_t>(timeValue_))
                                             : localizedMenuText("Click to edit"));
}

bool PZVornMenuTimerControl::currentTextIsNil() const {
    // While editing, the text typed so far; at rest the edit field keeps whatever was typed last
    // (or nothing), so the control's own value tells.
    if (!editing_) return timeValue_ == 0;
    return !customTimeField_ || customTimeField_->displayedString().empty();
}

bool PZVornMenuTimerControl::beginEditingIfNil() {
    if (editing_ || !currentTextIsNil()) return false;
    startEditing();
    return true;
}

void PZVornMenuTimerControl::startEditing() {
    if (!customTimeField_) return;
    editing_ = true;
    customTimeField_->setObjectValue(0);
    if (labelField_) labelField_->setHidden(true);
    if (settingField_) settingField_->setHidden(true);
    customTimeField_->setHidden(false);
    if (window()) window()->makeFirstResponder(customTimeField_.get());
    customTimeField_->setNeedsDisplay(true);
}

void PZVornMenuTimerControl::endEditing() {
    endEditingOf(editingTextField_);
}

void PZVornMenuTimerControl::becomingFirstResponder(PZMenuTimerTextField& field) {
    editingTextField_ = &field;
    originalTimeValue_ = timeValue_;
    sendActionWithActivity(controlBeganEditingKey);
}

void PZVornMenuTimerControl::controlTextDidEndEditing(TextField& field, platform::ui::TextMovement) {
    editingTextField_ = nullptr;
    if (!editing_) return;
    editing_ = false;
    std::uint64_t n = leadingDigitsValue(field.stringValue()).value_or(0);
    if (n == 0) n = originalTimeValue_;
    setTimeValue(n);
    field.setHidden(true);
    if (labelField_) labelField_->setHidden(false);
    if (settingField_) settingField_->setHidden(false);
    if (auto* w = window(); w && w->firstResponder() == &field) w->makeFirstResponder(nullptr);
    sendActionWithActivity(controlEndedEditingKey);
}

void PZVornMenuTimerControl::setTrackingAreaWithRect(Rect rect) {
    activeRect_ = (rect.width == 0 || rect.height == 0) ? bounds() : rect;
    if (trackingArea_) platform::ui::View::removeTrackingArea(trackingArea_);
    using namespace platform::ui::TrackingOption;
    trackingArea_ = addTrackingArea(activeRect_, MouseEnteredAndExited | MouseMoved | ActiveAlways);
}

void PZVornMenuTimerControl::removeTrackingArea() {
    if (!trackingArea_) return;
    platform::ui::View::removeTrackingArea(trackingArea_);
    trackingArea_ = 0;
    activeRect_ = {};
}

bool PZVornMenuTimerControl::isPointInActiveArea(Point point) const { return inControl_ && platform::ui::pointInRect(point, activeRect_); }

void PZVornMenuTimerControl::mouseDown(const Event&) {}

void PZVornMenuTimerControl::mouseUp(const Event& event) {
    if (!isEnabled() || editing_) return;
    if (!platform::ui::pointInRect(convertPointFromWindow(event.locationInWindow), activeRect_)) return;
    startEditing();
}

void PZVornMenuTimerControl::mouseEntered(const Event&) {
    if (isEnabled()) {
        inControl_ = true;
        savedTimeValue_ = timeValue_;
        if (settingField_) settingField_->setStringValue(localizedMenuText("Click to edit"));
    }
    if (mouseEntering) mouseEntering(*this);
    setNeedsDisplay(true);
}

void PZVornMenuTimerControl::mouseExited(const Event&) {
    if (isEnabled()) {
        inControl_ = false;
        const std::uint64_t shown = timeValue_ ? timeValue_ : savedTimeValue_;
        if (shown && settingField_)
            settingField_->setStringValue(formatMenuInteger(timeFormatString_, static_cast<std::int64_t>(shown)));
    }
    if (mouseExiting) mouseExiting(*this);
    setNeedsDisplay(true);
}

void PZVornMenuTimerControl::mouseMoved(const Event& event) {
    inActiveArea_ = isPointInActiveArea(convertPointFromWindow(event.locationInWindow));
}

void PZVornMenuTimerControl::setupConstraints() {
    using platform::ui::LayoutConstraint;
    setTranslatesAutoresizingMaskIntoConstraints(false);
    if (!labelField_ || !settingField_ || !customTimeField_) return;
    const Rect C = frame(), L = labelField_->frame(), S = settingField_->frame(), T = customTimeField_->frame();
    auto n = [](double v) { return "(" + std::to_string(v) + ")"; };
    auto horizontal = [&](const char* name, Rect f) {
        return std::string("H:|-") + n(f.origin.x) + "-[" + name + "]-" + n(C.width - (f.origin.x + f.width)) + "-|";
    };
    const std::map<std::string, platform::ui::View*> views{
        {"mLabelField", labelField_.get()}, {"mSettingField", settingField_.get()}, {"mCustomTimeField", customTimeField_.get()}};
    const std::string lines[] = {
        "V:|-" + n(L.origin.y) + "-[mLabelField]-" + n(S.origin.y - (L.origin.y + L.height)) + "-[mSettingField]-" +
            n(C.height - (S.origin.y + S.height)) + "-|",
        "V:|-" + n(T.origin.y) + "-[mCustomTimeField]-" + n(C.height - (T.origin.y + T.height)) + "-|",
        horizontal("mSettingField", S), horizontal("mLabelField", L), horizontal("mCustomTimeField", T)};
    std::vector<std::shared_ptr<LayoutConstraint>> all;
    for (const auto& line : lines) {
        auto made = LayoutConstraint::constraintsWithVisualFormat(line, views);
        all.insert(all.end(), made.begin(), made.end());
    }
    addConstraints(all);
}

#include "UI/PZVornMenuClockControl.h"

#include "UI/PZMenuTimerFormatters.h"
#include "UI/PZUserMenuBaseViewController.h"
#include "Utils/TamberAdditions.h"

using platform::Color;
using platform::Rect;
using platform::ui::TextField;

namespace {

platform::AttributedString clockText(const std::string& text, const Color& color) {
    return attributedString(text, brownProRegular16().value_or(platform::Font{}), color, platform::TextAlignment::Natural,
                            0, 0);
}

const Rect kCaptionRect{{20, 12}, 183, 13};
const Rect kHourRect{{20, 27}, 30, 19};
const Rect kColonRect{{54, 27}, 8, 19};
const Rect kMinuteRect{{68, 27}, 32, 19};
const Rect kAmPmRect{{112, 29}, 32, 19};
constexpr std::int64_t kMinutesPerDay = 24 * 60;

}  // namespace

PZVornMenuClockControl::PZVornMenuClockControl(Rect frame) : PZVornMenuBaseControl(frame) {
    activeRect_ = {{0, 0}, frame.width, frame.height};
    setEnabled(true);
}

void PZVornMenuClockControl::awakeFromNib() {
    setTranslatesAutoresizingMaskIntoConstraints(false);
    if (activeRect_.width == 0 || activeRect_.height == 0) activeRect_ = bounds();
    setEnabled(true);
    color_ = Color::rgba(0, 0, 0, 0);
    setLabelText(localizedMenuText("CUSTOM ALERT"));

    hourTimeField_ = setupFieldWithRect(kHourRect, PZMenuClockFormatter::kHourFormat);
    colonTimeField_ = TextField::label(kColonRect, ":");
    colonTimeField_->setFont(brownProRegular16());
    colonTimeField_->setTextColor(vornSilverTwoColor());
    addSubview(colonTimeField_);
    minuteTimeField_ = setupFieldWithRect(kMinuteRect, PZMenuClockFormatter::kMinuteFormat);

    amPmButton_ = std::make_shared<PZVornMenuTextButton>(kAmPmRect);
    amPmButton_->setButtonType(platform::ui::ButtonType::Toggle);
    auto& cell = amPmButton_->textCell();
    cell.setAttributedTitle(clockText("PM", Color::grey(1, 1)));
    cell.setAttributedAlternateTitle(clockText("AM", Color::grey(1, 1)));
    cell.setAttributedDisabledTitle(clockText("PM", vornCustomLabelColor()));
    cell.setAttributedDisabledAlternateTitle(clockText("AM", vornCustomLabelColor()));
    std::weak_ptr<platform::ui::View> weakSelf = weak_from_this();
    amPmButton_->setAction([weakSelf](platform::ui::Control&) {
        if (auto self = std::dynamic_pointer_cast<PZVornMenuClockControl>(weakSelf.lock())) self->onAMPMChange();
    });
    addSubview(amPmButton_);

    hourTimeField_->setEnabled(true);
    minuteTimeField_->setEnabled(true);
    colonTimeField_->setEnabled(true);
    setActive(false);
    hourTimeField_->setNextKeyView(minuteTimeField_.get());
}

std::shared_ptr<PZMenuTimerTextField> PZVornMenuClockControl::setupFieldWithRect(Rect rect, int format) {
    auto field = std::make_shared<PZMenuTimerTextField>(rect);
    field->setFont(brownProRegular16());
    field->setTextColor(vornSilverTwoColor());
    field->setBordered(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setFormatter(std::make_shared<PZMenuClockFormatter>(format));
    field->setObjectValue(-1);
    field->setDelegate(std::dynamic_pointer_cast<PZMenuTimerTextFieldDelegate>(shared_from_this()));
    addSubview(field);
    // Digit fields take no frame from an autoresizing mask: they keep theirs by constraints.
    PZUserMenuBaseViewController::place(*field, rect.origin.x, rect.origin.y, rect.width, rect.height);
    return field;
}

void PZVornMenuClockControl::setLabelText(const std::string& text) {
    auto field = TextField::label(kCaptionRect, text);
    field->setFont(brownProRegular(10));
    field->setTextColor(vornCustomLabelColor());
    field->setLineBreakMode(platform::LineBreakMode::TruncatingTail);
    field->setPreferredMaxLayoutWidth(kCaptionRect.width);
    if (labelField_) labelField_->removeFromSuperview();
    addSubview(field);
    labelField_ = std::move(field);
}

std::int64_t PZVornMenuClockControl::timeValue() const {
    if (!hourTimeField_ || !minuteTimeField_) return -1;
    const std::int64_t h = hourTimeField_->integerValue(), m = minuteTimeField_->integerValue();
    if (h < 0 || m < 0) return -1;
    std::int64_t v = h == 12 ? m : m + 60 * h;
    if (amPmButton_ && amPmButton_->state() == platform::ui::kOffState) v += 720;
    return v;
}

void PZVornMenuClockControl::setTimeValue(std::int64_t v) {
    if (!hourTimeField_ || !minuteTimeField_) return;
    // A day has 1440 minutes: 1440 itself is the next midnight, not noon.
    if (v >= kMinutesPerDay) v = 0;
    if (v < 0) {
        hourTimeField_->setObjectValue(-1);
        minuteTimeField_->setObjectValue(-1);
    } else {
        minuteTimeField_->setObjectValue(v % 60);
        hourTimeField_->setObjectValue(v <= 59 ? 12 : v < 780 ? v / 60 : v / 60 - 12);
    }
    if (amPmButton_) amPmButton_->setState(v < 720 ? platform::ui::kOnState : platform::ui::kOffState);
}

void PZVornMenuClockControl::setActive(bool a) {
    active_ = a;
    const Color c = a ? Color::grey(1, 1) : vornCustomLabelColor();
    for (auto* field : {hourTimeField_.get(), minuteTimeField_.get()}) {
        if (!field) continue;
        field->setTextColor(c);
        if (auto f = std::dynamic_pointer_cast<PZMenuClockFormatter>(field->formatter())) f->setActive(a);
    }
    if (colonTimeField_) colonTimeField_->setTextColor(c);
    if (amPmButton_) amPmButton_->setEnabled(a);
    if (!hourTimeField_ || !minuteTimeField_) return;
    if (a) {
        // A field of this control that is already being edited keeps the focus.
        if (!editingTextField_ && hourTimeField_->stringValue().empty() && window())
            window()->makeFirstResponder(hourTimeField_.get());
        return;
    }
    for (auto* field : {hourTimeField_.get(), minuteTimeField_.get()}) {
        if (!field->isEditing()) continue;
        field->abortEditing();
        if (auto* w = window(); w && w->firstResponder() == field) w->makeFirstResponder(nullptr);
    }
    editingTextField_ = nullptr;
    if (!hourTimeField_->stringValue().empty() && !minuteTimeField_->stringValue().empty()) return;
    hourTimeField_->setStringValue("");
    minuteTimeField_->setStringValue("");
}

void PZVornMenuClockControl::setEnabled(bool enabled) {
    PZVornMenuBaseControl::setEnabled(enabled);
    for (platform::ui::Control* c : std::initializer_list<platform::ui::Control*>{
             hourTimeField_.get(), minuteTimeField_.get(), colonTimeField_.get(), amPmButton_.get()})
        if (c) c->setEnabled(enabled);
    setActive(true);
}

void PZVornMenuClockControl::setupAttributedStrings() {
    const Color c = active_ ? Color::grey(1, 1) : vornCustomLabelColor();
    if (hourTimeField_) hourTimeField_->setPlaceholderAttributedString(clockText(localizedMenuText("HH"), c));
    if (minuteTimeField_) minuteTimeField_->setPlaceholderAttributedString(clockText(localizedMenuText("MM"), c));
}

void PZVornMenuClockControl::endEditing() {
    endEditingOf(editingTextField_);
}

void PZVornMenuClockControl::becomingFirstResponder(PZMenuTimerTextField& field) {
    originalValue_ = field.integerValue();
    editingTextField_ = &field;
    sendActionWithActivity(controlBeganEditingKey);
}

void PZVornMenuClockControl::controlTextDidEndEditing(TextField& field, platform::ui::TextMovement movement) {
    editingTextField_ = nullptr;
    const bool isHour = &field == hourTimeField_.get();
    if (!isHour && &field != minuteTimeField_.get()) return;
    // Tab and Shift-Tab move the focus along the key views (the hour's next one is the minute field)
    // and a click elsewhere moves it there; Return hands it on here.
    const bool handOn = movement == platform::ui::TextMovement::Return;
    auto* w = window();
    if (isHour) {
        // Cleared before it takes the focus, so its editing starts from the empty text.
        if (hourTimeField_->stringValue().empty()) minuteTimeField_->setStringValue("");
        if (handOn && w) w->makeFirstResponder(minuteTimeField_.get());
    } else {
        if (minuteTimeField_->stringValue().empty()) hourTimeField_->setStringValue("");
        if (handOn && w) w->makeFirstResponder(nullptr);
    }
    const bool hourEmpty = hourTimeField_->stringValue().empty(), minuteEmpty = minuteTimeField_->stringValue().empty();
    if ((!hourEmpty && !minuteEmpty) || (hourEmpty && minuteEmpty && !isHour))
        sendActionWithActivity(controlEndedEditingKey);
}

void PZVornMenuClockControl::onAMPMChange() {
    if (!hasAction()) return;
    endEditing();
    sendActionWithActivity(controlEndedEditingKey);
}

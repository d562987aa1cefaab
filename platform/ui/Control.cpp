#include "platform/ui/Control.h"

#include <cstdlib>

namespace platform::ui {

std::string Cell::stringValue() const {
    switch (value_.type()) {
        case Value::Type::String: return value_.string();
        case Value::Type::Integer: return std::to_string(value_.integerValue());
        case Value::Type::Real: {
            std::string s = std::to_string(value_.real());
            // Shortest form: no trailing zeros.
            s.erase(s.find_last_not_of('0') + 1);
            if (!s.empty() && s.back() == '.') s.pop_back();
            return s;
        }
        case Value::Type::Bool: return value_.boolValue() ? "1" : "0";
        default: return {};
    }
}

double Cell::doubleValue() const {
    if (value_.isReal()) return value_.real();
    if (value_.isString()) return std::strtod(value_.string().c_str(), nullptr);
    return double(value_.integerValue());
}

void Cell::drawWithFrame(DrawingContext&, Rect, Control&) {}

Control::Control(Rect frame, std::unique_ptr<Cell> cell)
    : View(frame), cell_(cell ? std::move(cell) : std::make_unique<Cell>()) {
    cell_->control_ = this;
}

void Control::setCell(std::unique_ptr<Cell> cell) {
    if (!cell) return;
    cell_ = std::move(cell);
    cell_->control_ = this;
    setNeedsDisplay(true);
}

bool Control::sendAction() {
    if (!action_) return false;
    ++actionCount_;
    // The callback may replace the action: call a copy.
    auto action = action_;
    action(*this);
    return true;
}

void Control::setEnabled(bool enabled) {
    cell_->setEnabled(enabled);
    if (!enabled) cell_->setHighlighted(false);
    setNeedsDisplay(true);
}

void Control::setState(int state) {
    cell_->setState(state);
    setNeedsDisplay(true);
}

void Control::setObjectValue(Value value) {
    cell_->setObjectValue(std::move(value));
    setNeedsDisplay(true);
}

void Control::setStringValue(std::string value) {
    cell_->setStringValue(std::move(value));
    setNeedsDisplay(true);
}

void Control::setFont(std::optional<Font> font) {
    cell_->setFont(std::move(font));
    setNeedsDisplay(true);
}

void Control::setTracksHover(bool tracks) {
    if (tracks == tracksHover()) return;
    if (tracks) {
        hoverArea_ = addTrackingArea({}, TrackingOption::MouseEnteredAndExited | TrackingOption::ActiveAlways |
                                             TrackingOption::InVisibleRect);
    } else {
        removeTrackingArea(hoverArea_);
        hoverArea_ = 0;
        hovered_ = false;
    }
}

void Control::mouseEntered(const Event& event) {
    if (!event.trackingArea || event.trackingArea->id != hoverArea_) return;
    hovered_ = true;
    hoverDidChange();
}

void Control::mouseExited(const Event& event) {
    if (!event.trackingArea || event.trackingArea->id != hoverArea_) return;
    hovered_ = false;
    hoverDidChange();
}

void Control::drawRect(DrawingContext& context, Rect) { cell_->drawWithFrame(context, bounds(), *this); }

void ColorView::drawRect(DrawingContext& context, Rect) {
    if (color_) context.fillRect(bounds(), *color_);
}

void BoxView::drawRect(DrawingContext& context, Rect) {
    if (fill_) context.fillRect(bounds(), *fill_);
    if (border_ && borderWidth_ > 0) {
        const double h = borderWidth_ / 2;
        context.strokeRect({{h, h}, bounds().width - borderWidth_, bounds().height - borderWidth_}, *border_,
                           borderWidth_);
    }
}

}  // namespace platform::ui

#include "platform/ui/Slider.h"

#include <algorithm>

namespace platform::ui {

double SliderCell::fraction() const {
    if (max_ <= min_) return 0;
    return std::clamp((doubleValue() - min_) / (max_ - min_), 0.0, 1.0);
}

Rect SliderCell::controlBounds() const { return controlView() ? controlView()->bounds() : Rect{}; }

Rect SliderCell::knobRectFlipped(bool) const {
    const Rect b = controlBounds();
    const double side = std::min(knobThickness_, b.height);
    return {{b.origin.x + fraction() * (b.width - side), b.origin.y + (b.height - side) / 2}, side, side};
}

Rect SliderCell::barRectFlipped(bool) const {
    const Rect b = controlBounds();
    const double side = std::min(knobThickness_, b.height);
    return {{b.origin.x + side / 2, b.origin.y + (b.height - 4) / 2}, std::max(0.0, b.width - side), 4};
}

void SliderCell::drawBarInside(DrawingContext& context, Rect rect, bool flipped) {
    const Rect knob = knobRectFlipped(flipped);
    const double filled = std::clamp(knob.origin.x + knob.width / 2 - rect.origin.x, 0.0, rect.width);
    context.fillRect(rect, Color::grey(0.75, isEnabled() ? 1 : 0.5));
    context.fillRect({rect.origin, filled, rect.height}, Color::rgba(0.15, 0.45, 0.95, isEnabled() ? 1 : 0.5));
}

void SliderCell::drawKnob(DrawingContext& context, Rect knobRect) {
    context.fillOval(knobRect, Color::grey(1, 1));
    context.strokeOval({{knobRect.origin.x + 0.5, knobRect.origin.y + 0.5}, knobRect.width - 1, knobRect.height - 1},
                       Color::grey(0.55, 1), 1);
}

void SliderCell::drawWithFrame(DrawingContext& context, Rect, Control& control) {
    const bool flipped = control.isFlipped();
    drawBarInside(context, barRectFlipped(flipped), flipped);
    drawKnob(context, knobRectFlipped(flipped));
}

double SliderCell::valueForX(double x) const {
    const Rect b = controlBounds();
    const double knob = knobRectFlipped(controlView() && controlView()->isFlipped()).width;
    const double track = b.width - knob;
    const double f = track > 0 ? std::clamp((x - b.origin.x - knob / 2) / track, 0.0, 1.0) : 0.0;
    return min_ + f * (max_ - min_);
}

Slider::Slider(Rect frame, std::unique_ptr<SliderCell> cell)
    : Control(frame, cell ? std::move(cell) : std::make_unique<SliderCell>()) {}

void Slider::setMinValue(double v) {
    sliderCell().setMinValue(v);
    setObjectValue(objectValue());
}

void Slider::setMaxValue(double v) {
    sliderCell().setMaxValue(v);
    setObjectValue(objectValue());
}

void Slider::setObjectValue(Value value) {
    const double lo = minValue(), hi = std::max(minValue(), maxValue());
    Cell probe;
    probe.setObjectValue(std::move(value));
    Control::setObjectValue(Value(std::clamp(probe.doubleValue(), lo, hi)));
}

void Slider::moveTo(const Event& event, bool tellChange) {
    const Point p = convertPointFromWindow(event.locationInWindow);
    const double before = doubleValue();
    setDoubleValue(sliderCell().valueForX(p.x - grabOffset_));
    if (tellChange && isContinuous() && doubleValue() != before) sendAction();
}

void Slider::mouseDown(const Event& event) {
    if (!isEnabled()) return;
    tracking_ = true;
    const Point p = convertPointFromWindow(event.locationInWindow);
    const Rect knob = sliderCell().knobRectFlipped(isFlipped());
    // Grabbing the knob keeps it where it was taken; a click on the bar centres it there.
    grabOffset_ = pointInRect(p, knob) ? p.x - (knob.origin.x + knob.width / 2) : 0;
    moveTo(event, true);
}

void Slider::mouseDragged(const Event& event) {
    if (tracking_) moveTo(event, true);
}

void Slider::mouseUp(const Event& event) {
    if (!tracking_) return;
    moveTo(event, false);
    tracking_ = false;
    sendAction();
}

}  // namespace platform::ui

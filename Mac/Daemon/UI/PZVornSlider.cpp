#include "UI/PZVornSlider.h"

#include <cmath>

using platform::Color;
using platform::Rect;
using platform::ui::DrawingContext;

Rect pzSliderKnobRect(const platform::ui::SliderCell& cell, platform::Size k, bool flipped) {
    const auto* control = cell.controlView();
    if (k.width == 0 || k.height == 0 || !control) return cell.SliderCell::knobRectFlipped(flipped);
    const Rect b = control->bounds();
    const double f = cell.fraction();
    const double track = b.width - k.width - 1;
    // Single precision, halves away from zero, as the knob has always been placed.
    const double x = double(std::roundf(float(track * f))) + 0.5;
    const double y = (b.height - k.height) * 0.5 + b.origin.y;
    return {{x, y}, k.width, k.height};
}

Rect PZVornSliderCell::knobRectFlipped(bool flipped) const { return pzSliderKnobRect(*this, knobSize, flipped); }

void PZVornSliderCell::drawBarInside(DrawingContext& context, Rect r, bool) {
    r.height = 2;
    r.origin.y += barYOffset;
    const double frameWidth = controlView() ? controlView()->frame().width : r.width;
    const double w = fraction() * (frameWidth - 8);
    if (leftBarColor) context.fillRect({r.origin, w, 2}, *leftBarColor);
    if (rightBarColor) context.fillRect({{r.origin.x + w + 8, r.origin.y}, r.width - (w + 8), 2}, *rightBarColor);
}

void PZVornSliderCell::drawKnob(DrawingContext& context, Rect knobRect) {
    if (knobColor) context.fillOval(knobRect, *knobColor);
}

void PZColorSliderCell::setBarImage(std::optional<platform::ui::Image> image) {
    barImage_ = std::move(image);
    if (!barImage_ || barImage_->width <= 0 || barImage_->height <= 0) {
        barImage_.reset();
        y_ = 0;
        return;
    }
    setMaxValue(barImage_->width - 1);
    setMinValue(0);
    y_ = float(barImage_->height - 1) * 0.5f;
}

Color PZColorSliderCell::color() const {
    if (!barImage_) return Color::rgba(1, 1, 1, 1);
    int column = int(float(doubleValue()));
    column = std::max(0, std::min(column, barImage_->width - 1));
    const std::uint32_t p = barImage_->pixel(column, int(y_));
    // The strip lies on black: a see-through pixel reads as its colour over black, made opaque.
    const double a = (p & 0xFF) / 255.0;
    return Color::rgba(((p >> 24) & 0xFF) / 255.0 * a, ((p >> 16) & 0xFF) / 255.0 * a,
                       ((p >> 8) & 0xFF) / 255.0 * a, 1);
}

Rect PZColorSliderCell::knobRectFlipped(bool flipped) const { return pzSliderKnobRect(*this, knobSize, flipped); }

void PZColorSliderCell::drawBarInside(DrawingContext& context, Rect r, bool) {
    if (!barImage_) return;
    context.drawImage(*barImage_, {{r.origin.x, r.origin.y + 1.5}, r.width, 2},
                      {{0, 0}, double(barImage_->width), double(barImage_->height)},
                      platform::ui::CompositingOperation::SourceOver, 1.0);
}

void PZColorSliderCell::drawKnob(DrawingContext& context, Rect knobRect) {
    color_ = color();
    context.fillOval(knobRect, *color_);
}

void PZColorSlider::setColorBarImage(std::optional<platform::ui::Image> image) {
    colorCell().setBarImage(std::move(image));
    setObjectValue(objectValue());
    setNeedsDisplay(true);
}

#include "UI/PFVignetteView.h"

#include "Utils/TamberAdditions.h"

using platform::Point;
using platform::Rect;

namespace {
Rect inset(const Rect& r, double by) { return {{r.origin.x + by, r.origin.y + by}, r.width - 2 * by, r.height - 2 * by}; }
}  // namespace

PFVignetteView::PFVignetteView(Rect frame) : View(frame) { awakeFromNib(); }

void PFVignetteView::awakeFromNib() {
    const Rect b = bounds();
    vignetteCenter_ = {b.origin.x + b.width / 2, b.origin.y + b.height / 2};
}

platform::ui::View* PFVignetteView::hitTest(Point) { return nullptr; }

void PFVignetteView::drawRect(platform::ui::DrawingContext& context, Rect dirtyRect) {
    using platform::ui::CompositingOperation;
    context.fillRect(dirtyRect, colorWithRGBValue(0x2F3132), CompositingOperation::Copy);
    const Rect square{{vignetteCenter_.x - diameter_ / 2, vignetteCenter_.y - diameter_ / 2}, diameter_, diameter_};
    context.saveGraphicsState();
    context.clipOval(square);
    context.fillRect(square, platform::Color::rgba(0, 0, 0, 0), CompositingOperation::Copy);
    context.restoreGraphicsState();
}

void PFCircleView::drawRect(platform::ui::DrawingContext& context, Rect) {
    // Shapes are placed from the view's origin, not from the vignette centre.
    const double d = diameter();
    const Rect whole{{0, 0}, d, d};
    if (innerColor_) {
        context.strokeOval(inset(whole, 5), *innerColor_, 4);
        if (fill_) context.fillOval(inset(whole, 5), *innerColor_);
    }
    context.strokeOval(inset(whole, 2), vornDarkGreyColor(), 4);
    if (dotDiameter_ > 0.001) {
        const double w = d / 2 - dotDiameter_ / 2;
        const Rect dot{{w, w}, dotDiameter_, dotDiameter_};
        if (innerColor_) context.strokeOval(inset(dot, 3), *innerColor_, 4);
        context.strokeOval(dot, vornDarkGreyColor(), 4);
    }
}

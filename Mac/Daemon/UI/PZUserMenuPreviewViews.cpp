#include "UI/PZUserMenuPreviewViews.h"

#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/TamberAdditions.h"

using platform::Point;
using platform::Rect;

namespace {
Point middle(const Rect& b) { return {b.origin.x + b.width / 2, b.origin.y + b.height / 2}; }
}  // namespace

PZMenuPreviewCursorFollower::PZMenuPreviewCursorFollower(std::string settingKey, platform::ui::View& view)
    : key_(std::move(settingKey)), view_(view), cursor_(platform::ui::imageNamed("cursor-small")) {
    refresh();
    keyPath_ = PZDeviceUIRep::observationPathForSettingKey(key_);
    if (keyPath_)
        PZDeviceUIRep::sharedInstance().addObserver(this, *keyPath_, platform::kObserveNew,
                                                    [this](const std::string& path, const platform::KeyValueChange&) {
                                                        if (path.size() < key_.size() ||
                                                            path.compare(path.size() - key_.size(), key_.size(), key_) != 0)
                                                            return;
                                                        refresh();
                                                        view_.display();
                                                    });
}

PZMenuPreviewCursorFollower::~PZMenuPreviewCursorFollower() {
    if (keyPath_) PZDeviceUIRep::sharedInstance().removeObserver(this, *keyPath_);
}

void PZMenuPreviewCursorFollower::refresh() {
    auto device = PZDeviceUIRep::sharedInstance().currentDevice2();
    auto settings = device ? device->settings() : nullptr;
    cursorOn_ = settings && settings->objectForKey(key_).boolValue();
}

void PZMenuPreviewCursorFollower::drawCursor(platform::ui::DrawingContext& context, Point tip) const {
    if (!cursorOn_ || !cursor_) return;
    const Rect source{{0, 0}, double(cursor_->width), double(cursor_->height)};
    context.drawImage(*cursor_, {{tip.x, tip.y - cursor_->height}, source.width, source.height}, source,
                      platform::ui::CompositingOperation::SourceOver, 1.0);
}

PZUserMenuHighlightVignetteView::PZUserMenuHighlightVignetteView(Rect frame)
    : PFVignetteView(frame), ctr_(middle(bounds())), follower_(kHighlightVignetteCursorKey, *this) {}

void PZUserMenuHighlightVignetteView::drawRect(platform::ui::DrawingContext& context, Rect dirtyRect) {
    PFVignetteView::drawRect(context, dirtyRect);
    follower_.drawCursor(context, ctr_);
}

PZUserMenuHighlightMagView::PZUserMenuHighlightMagView(Rect frame)
    : View(frame), center_(middle(bounds())), image_(platform::ui::imageNamed("mountainSmall2")),
      follower_(kHighlightMagnifierCursorKey, *this) {}

void PZUserMenuHighlightMagView::drawRect(platform::ui::DrawingContext& context, Rect) {
    const double r = diameter_ * 0.5;
    const Rect R{{center_.x - r, center_.y - r}, double(diameter_), double(diameter_)};
    context.strokeOval({{R.origin.x - 1, R.origin.y - 1}, R.width + 2, R.height + 2}, platform::Color::grey(0, 1), 2);
    context.saveGraphicsState();
    context.clipOval(R);
    // The sample picture at its own scale, from its middle: the preview shows the ring, not a zoom.
    if (image_)
        context.drawImage(*image_, R, {{image_->width * 0.5 - r, image_->height * 0.5 - r}, R.width, R.height},
                          platform::ui::CompositingOperation::Copy, 1.0);
    if (innerColor_) context.strokeOval(R, *innerColor_, 4);
    follower_.drawCursor(context, center_);
    context.restoreGraphicsState();
}

PZUserMenuHighlightCircleView::PZUserMenuHighlightCircleView(Rect frame)
    : PFCircleView(frame),
      ctr_(middle(bounds())),
      dot_(platform::ui::imageNamed("circle-dot")),
      follower_(kHighlightCircleCursorKey, *this) {
    setInnerColor(vornNeonYellowColor());
}

void PZUserMenuHighlightCircleView::drawCirclesAtCenter(platform::ui::DrawingContext& context, Point center,
                                                         double diameter, bool) const {
    const platform::Color c = innerColor().value_or(platform::Color::grey(1, 1));
    auto withAlpha = [&c](double a) {
        platform::Color out = c;
        out.components[c.space == platform::Color::Space::Grey ? 1 : 3] = a;
        return out;
    };
    context.drawRadialGradient({{platform::Color::grey(1, 1), 0.0}, {withAlpha(0.8), 0.1}, {withAlpha(0.15), 0.72},
                                {withAlpha(0), 1.0}},
                               center, 0, diameter / 2);
}

void PZUserMenuHighlightCircleView::drawRect(platform::ui::DrawingContext& context, Rect) {
    const double d = diameter();
    drawCirclesAtCenter(context, vignetteCenter(), d, d * 100 < 560);
    if (follower_.cursorOn())
        follower_.drawCursor(context, ctr_);
    else if (d * 100 >= 1400)
        drawCirclesAtCenter(context, ctr_, 2.8, false);
}

#include "UI/PZMenuViews.h"

#include <algorithm>
#include <cmath>

#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Window.h"

using platform::Rect;
using platform::ui::DrawingContext;
using platform::ui::Event;

void PZMenuColorView::drawRect(DrawingContext& context, Rect dirtyRect) {
    View::drawRect(context, dirtyRect);
    const Rect b = bounds();
    if (color_) {
        context.fillRect(b, *color_);
        context.strokeRect(b, *color_, 1);
    }
    if (topLineColor_) context.strokeRect({{b.origin.x, b.height - 1}, b.width, 1}, *topLineColor_, 1);
}

PZColoredBGView::PZColoredBGView(Rect frame) : View(frame) {
    using namespace platform::ui::TrackingOption;
    addTrackingArea(bounds(), MouseEnteredAndExited | MouseMoved | ActiveAlways | InVisibleRect);
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kColoredBGViewClearHighLighting, nullptr,
        [this](const platform::Notification&) { clearHighlight(); }, platform::RunLoop::main());
}

PZColoredBGView::~PZColoredBGView() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void PZColoredBGView::viewDidMoveToWindow() {
    if (auto* w = window()) w->setAcceptsMouseMovedEvents(true);
}

void PZColoredBGView::setHighlighted(bool on, bool tell) {
    highlighted_ = on;
    if (tell)
        if (auto d = delegate_.lock()) d->highlightStatusChangedForView(*this);
    setNeedsDisplay(true);
}

void PZColoredBGView::mouseEntered(const Event&) { setHighlighted(true, true); }
void PZColoredBGView::mouseExited(const Event&) { setHighlighted(false, true); }

std::optional<platform::Point> PZColoredBGView::mousePositionInViewCoordinates() const {
    return convertPointFromScreen(platform::ui::lastMouseLocation());
}

void PZColoredBGView::mouseMoved(const Event& event) {
    const auto p = convertPointFromScreen(event.screenLocation);
    const bool inside = p && platform::ui::pointInRect(*p, bounds());
    if (inside != highlighted_) setHighlighted(inside, false);
}

void PZColoredBGView::clearHighlight() {
    if (highlighted_) setHighlighted(false, true);
}

void PZColoredBGView::drawRect(DrawingContext& context, Rect dirtyRect) {
    View::drawRect(context, dirtyRect);
    const auto fill = (highlight_ && highlighted_) ? highlight_ : background_;
    if (fill) context.fillRect(dirtyRect, *fill);
}

double PZCircleView::diameter() const {
    const Rect b = bounds();
    return std::sqrt(b.width * b.width + b.height * b.height);
}

void PZCircleView::drawRect(DrawingContext& context, Rect dirtyRect) {
    View::drawRect(context, dirtyRect);
    if (!color_) return;
    const Rect b = bounds();
    const double d = percentage_ * std::max(b.width, b.height) / 100.0;
    context.fillOval({{b.width / 2 - d / 2, b.height / 2 - d / 2}, d, d}, *color_);
}

void PZBlockAnimation::animateWithBlock(std::function<void(float)> block) { animateWithBlock(std::move(block), {}); }

void PZBlockAnimation::animateWithBlock(std::function<void(float)> block, std::function<void()> completion) {
    callbackBlock_ = std::move(block);
    completionHandlerBlock_ = std::move(completion);
    startAnimation();
}

void PZBlockAnimation::setCurrentProgress(double progress) {
    FrameAnimation::setCurrentProgress(progress);
    if (callbackBlock_) callbackBlock_(float(progress));
}

void PZBlockAnimation::animationDidEnd() {
    callbackBlock_ = nullptr;
    auto completion = std::move(completionHandlerBlock_);
    completionHandlerBlock_ = nullptr;
    FrameAnimation::animationDidEnd();
    if (completion) completion();
}

platform::AttributedString PZVornMenuTextButtonCell::titleToDraw(const platform::ui::Control& control) const {
    const bool on = state() == platform::ui::kOnState;
    auto enabledTitle = [&] {
        if (on) {
            if (auto t = attributedAlternateTitle()) return *t;
            return platform::AttributedString{alternateTitle(), {}};
        }
        if (auto t = attributedTitle()) return *t;
        return platform::AttributedString{title(), {}};
    };
    if (control.isEnabled()) return enabledTitle();
    const auto& disabled = on ? disabledAlternateTitle_ : disabledTitle_;
    return disabled ? *disabled : enabledTitle();
}

Rect PZVornMenuTextButtonCell::drawTitle(DrawingContext& context, const platform::AttributedString&, Rect frame,
                                         platform::ui::Control& control) {
    return ButtonCell::drawTitle(context, titleToDraw(control), frame, control);
}

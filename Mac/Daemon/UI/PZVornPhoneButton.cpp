#include "UI/PZVornPhoneButton.h"

#include <cmath>
#include <vector>

#include "Utils/TamberAdditions.h"
#include "platform/ui/Animation.h"

using platform::Rect;
using platform::ui::DrawingContext;

void PZButtonView::setPosition(platform::Point origin) {
    platform::ui::AnimationContext::runAnimationGroup(
        [&](platform::ui::AnimationContext& ctx) {
            ctx.setDuration(kSlideDuration);
            ctx.setTimingFunction(platform::ui::TimingFunction::defaultTiming());
            ctx.animateFrameOrigin(*this, origin);
        },
        nullptr);
    display();
}

void PZButtonView::drawRect(DrawingContext& context, Rect dirtyRect) {
    View::drawRect(context, dirtyRect);
    context.fillOval(bounds(), buttonColor_);
}

PZVornPhoneButton::PZVornPhoneButton(Rect frame) : Control(frame) { setupIndicatorWithFrame(frame); }

void PZVornPhoneButton::awakeFromNib() {
    setTranslatesAutoresizingMaskIntoConstraints(false);
    if (buttonView_) buttonView_->removeFromSuperview();
    setupIndicatorWithFrame(frame());
}

void PZVornPhoneButton::setupIndicatorWithFrame(Rect frame) {
    indicatorFrame_ = {{20, (frame.height - 16) / 2}, 28, 16};
    const double side = indicatorFrame_.height - 2;
    buttonView_ = std::make_shared<PZButtonView>(
        Rect{{indicatorFrame_.origin.x + 1, indicatorFrame_.origin.y + 1}, side, side});
    addSubview(buttonView_);
    setWantsLayer(true);
    buttonOffColor = vornSilverColor();
    buttonOnColor = vornNeonYellowColor();
    buttonBackColor = colorWithRGBAValue(0xFFFFFF1A);
    buttonView_->setButtonColor(buttonOffColor);
}

void PZVornPhoneButton::setState(bool on) {
    if (on == on_) return;
    on_ = on;
    Control::setState(on ? platform::ui::kOnState : platform::ui::kOffState);
    buttonView_->setButtonColor(on ? buttonOnColor : buttonOffColor);
    const double offset = on ? indicatorFrame_.width - indicatorFrame_.height : 0;
    buttonView_->setPosition({indicatorFrame_.origin.x + offset + 1, indicatorFrame_.origin.y + 1});
    setToolTip(on ? onToolTip_ : offToolTip_);
}

void PZVornPhoneButton::setOnStateToolTip(std::string tip) {
    onToolTip_ = std::move(tip);
    if (on_) setToolTip(onToolTip_);
}

void PZVornPhoneButton::setOffStateToolTip(std::string tip) {
    offToolTip_ = std::move(tip);
    if (!on_) setToolTip(offToolTip_);
}

void PZVornPhoneButton::mouseDown(const platform::ui::Event&) {}

void PZVornPhoneButton::mouseUp(const platform::ui::Event& event) {
    const auto p = convertPointFromWindow(event.locationInWindow);
    if (!platform::ui::pointInRect(p, bounds())) return;
    setState(!on_);
    if (hasTarget_ && hasAction()) sendAction();
}

void PZVornPhoneButton::drawRect(DrawingContext& context, Rect dirtyRect) {
    Control::drawRect(context, dirtyRect);
    // A pill (corner radius half the height) as one polygon, so the see-through colour lies once.
    const Rect t = indicatorFrame_;
    const double r = t.height / 2;
    std::vector<platform::Point> pill;
    constexpr int kSteps = 16;
    for (int i = 0; i <= kSteps; ++i) {  // right end, top to bottom
        const double a = -M_PI / 2 + M_PI * i / kSteps;
        pill.push_back({t.maxX() - r + r * std::cos(a), t.origin.y + r + r * std::sin(a)});
    }
    for (int i = 0; i <= kSteps; ++i) {  // left end, bottom to top
        const double a = M_PI / 2 + M_PI * i / kSteps;
        pill.push_back({t.origin.x + r + r * std::cos(a), t.origin.y + r + r * std::sin(a)});
    }
    context.fillPath(std::move(pill), buttonBackColor);
}

#include "platform/ui/Animation.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "platform/core/RunLoop.h"
#include "platform/ui/FrameAnimation.h"
#include "platform/ui/Layout.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

struct AnimationState {
    std::mutex mutex;
    std::vector<AnimationRecord> history;
    std::size_t inProgress = 0;
    std::uint64_t generation = 0;
};

AnimationState& animationState() {
    static AnimationState s;
    return s;
}

Clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
}

}  // namespace

double AnimationRecord::valueAt(Clock::time_point now) const {
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (duration <= 0 || elapsed >= duration) return to;
    return from + (to - from) * timing.valueForProgress(elapsed < 0 ? 0 : elapsed / duration);
}

void AnimationContext::runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                         std::function<void()> completion) {
    AnimationContext context;
    if (changes) changes(context);
    for (auto& start : context.starts_) start();
    std::uint64_t generation;
    {
        std::lock_guard lock(animationState().mutex);
        ++animationState().inProgress;
        generation = animationState().generation;
    }
    std::shared_ptr<FrameAnimation> frames;
    if (!context.moves_.empty()) {
        // Each frame lays the moved constants out where they have got to; the end shows them at
        // their final values. A constant another move has taken over is left to that move.
        auto stillMoving = [moves = context.moves_](const std::function<void(LayoutConstraint&)>& each) {
            for (const auto& [weak, number] : moves)
                if (auto c = weak.lock(); c && c->animation_ && c->animationNumber_ == number) each(*c);
        };
        frames = std::make_shared<FrameAnimation>(context.duration_, AnimationCurve::Linear);
        frames->setProgressHandler([stillMoving](double) { stillMoving([](LayoutConstraint& c) { c.markLayout(); }); });
        frames->setCompletionHandler([stillMoving] {
            std::vector<std::shared_ptr<View>> owners;
            stillMoving([&](LayoutConstraint& c) {
                c.animation_.reset();
                c.markLayout();
                if (auto owner = c.owner_.lock()) owners.push_back(std::move(owner));
            });
            // Laid out before the group's completion runs, which may read the frames.
            for (const auto& owner : owners) owner->layoutSubtreeIfNeeded();
        });
        frames->startAnimation();
    }
    RunLoop::main()->addTimer(toDuration(context.duration_), [completion = std::move(completion), generation, frames] {
        if (frames) frames->stopAnimation();
        {
            std::lock_guard lock(animationState().mutex);
            if (generation == animationState().generation && animationState().inProgress) --animationState().inProgress;
        }
        if (completion) completion();
    });
}

void AnimationContext::animateAlphaValue(View& view, double to, std::optional<double> from) {
    // The group's duration may still change inside the changes block, so the animation starts with it.
    std::weak_ptr<bool> alive = view.alive_;
    View* target = &view;
    starts_.push_back([this, alive, target, to, from] {
        if (alive.expired()) return;
        // A fade that takes over another starts where the opacity is shown, not where the other
        // was going: a fade-out after a short fade-in does not first jump to full opacity. One that
        // takes over before a step of the other could show (a press and its release handled in one
        // pass) starts where the other was going: the press shows as the press it was.
        const double shown = target->presentedAlphaValue();
        const bool begun = target->alphaAnimation_ &&
                           std::lround(shown * 255) != std::lround(target->alphaAnimation_->from * 255);
        AnimationRecord record{duration_,
                               "alphaValue",
                               from ? *from : begun ? shown : target->alphaValue(),
                               to,
                               platform::clock().now(),
                               timing_};
        target->alphaAnimation_ = record;
        target->setAlphaValue(to);
        {
            std::lock_guard lock(animationState().mutex);
            animationState().history.push_back(record);
        }
        // The view's pictures change from now on, frame by frame, though the view itself draws
        // nothing new (a fade-out after an effect has stood still).
        if (Window* window = target->window()) window->contentDidChange();
    });
}

void AnimationContext::animateConstant(LayoutConstraint& constraint, double to) {
    // Constraints are always made shared (LayoutConstraint::constraintWithItem).
    std::weak_ptr<LayoutConstraint> alive = constraint.weak_from_this();
    starts_.push_back([this, alive, to] {
        auto target = alive.lock();
        if (!target) return;
        AnimationRecord record{duration_, "constant", target->presentedConstant(), to, platform::clock().now(),
                               timing_};
        target->setConstant(to);
        if (record.duration > 0 && record.from != to) {
            target->animation_ = record;
            moves_.emplace_back(target, ++target->animationNumber_);
            target->markLayout();
        }
        std::lock_guard lock(animationState().mutex);
        animationState().history.push_back(record);
    });
}

void AnimationContext::animateFrameOrigin(View& view, Point to) {
    std::weak_ptr<bool> alive = view.alive_;
    View* target = &view;
    starts_.push_back([this, alive, target, to] {
        if (alive.expired()) return;
        const auto now = platform::clock().now();
        Rect frame = target->frame();
        AnimationRecord x{duration_, "frameOrigin.x", frame.origin.x, to.x, now, timing_};
        AnimationRecord y{duration_, "frameOrigin.y", frame.origin.y, to.y, now, timing_};
        target->originAnimation_ = {x, y};
        frame.origin = to;
        target->setFrame(frame);
        std::lock_guard lock(animationState().mutex);
        animationState().history.push_back(x);
        animationState().history.push_back(y);
    });
}

std::vector<AnimationRecord> AnimationContext::history() {
    std::lock_guard lock(animationState().mutex);
    return animationState().history;
}

std::size_t AnimationContext::groupsInProgress() {
    std::lock_guard lock(animationState().mutex);
    return animationState().inProgress;
}

void AnimationContext::resetForTesting() {
    std::lock_guard lock(animationState().mutex);
    animationState().history.clear();
    animationState().inProgress = 0;
    ++animationState().generation;
}

}  // namespace platform::ui

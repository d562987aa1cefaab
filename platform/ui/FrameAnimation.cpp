#include "platform/ui/FrameAnimation.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform::ui {

FrameAnimation::FrameAnimation(double duration, AnimationCurve curve) : duration_(duration), curve_(curve) {}

FrameAnimation::~FrameAnimation() {
    if (timer_) RunLoop::main()->cancelTimer(timer_);
}

double FrameAnimation::valueForProgress(AnimationCurve curve, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
        case AnimationCurve::EaseInOut: return 0.5 - 0.5 * std::cos(M_PI * t);
        case AnimationCurve::EaseIn: return 1 - std::cos(M_PI_2 * t);
        case AnimationCurve::EaseOut: return std::sin(M_PI_2 * t);
        case AnimationCurve::Linear: return t;
    }
    return t;
}

double FrameAnimation::currentValue() const {
    return timing_ ? timing_->valueForProgress(progress_) : valueForProgress(curve_, progress_);
}

void FrameAnimation::startAnimation() {
    const auto loop = RunLoop::main();
    if (timer_) loop->cancelTimer(timer_);
    progress_ = 0;
    start_ = platform::clock().now();
    const double fps = frameRate_ > 0 ? frameRate_ : 60;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    std::weak_ptr<bool> alive = alive_;
    timer_ = loop->addTimer(interval, [this, alive] {
        if (!alive.expired()) frame();
    }, interval);
}

void FrameAnimation::frame() {
    const double elapsed = std::chrono::duration<double>(platform::clock().now() - start_).count();
    const double progress = duration_ > 0 ? std::min(1.0, elapsed / duration_) : 1.0;
    // The handlers may release the animation: it is told to end only while still alive.
    std::weak_ptr<bool> alive = alive_;
    setCurrentProgress(progress);
    if (!alive.expired() && progress >= 1.0) finish();
}

void FrameAnimation::stopAnimation() {
    if (timer_) finish();
}

void FrameAnimation::finish() {
    if (!timer_) return;
    RunLoop::main()->cancelTimer(timer_);
    timer_ = 0;
    animationDidEnd();
}

void FrameAnimation::setCurrentProgress(double progress) {
    progress_ = progress;
    if (progressHandler_) progressHandler_(progress);
}

void FrameAnimation::animationDidEnd() {
    progressHandler_ = nullptr;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion();
}

}  // namespace platform::ui

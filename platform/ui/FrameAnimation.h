#pragma once

#include <functional>
#include <optional>

#include "platform/core/RunLoop.h"
#include "platform/ui/TimingFunction.h"

namespace platform::ui {

// Timing curves of frame animations (0 is ease in-out, as the interface files number them).
enum class AnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };

// A timed animation that runs on the main run loop without blocking its caller: frameRate times a
// second of the platform clock it sets its progress (the fraction of the duration gone, 0 to 1, the
// last frame exactly 1) and calls the progress handler; then it ends once. A subclass overrides
// setCurrentProgress or animationDidEnd instead of giving handlers.
class FrameAnimation {
public:
    FrameAnimation(double duration, AnimationCurve curve);
    virtual ~FrameAnimation();
    FrameAnimation(const FrameAnimation&) = delete;
    FrameAnimation& operator=(const FrameAnimation&) = delete;

    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    AnimationCurve animationCurve() const { return curve_; }
    void setAnimationCurve(AnimationCurve curve) { curve_ = curve; }
    // A timing function, when set, paces the animation in place of its curve.
    const std::optional<TimingFunction>& timingFunction() const { return timing_; }
    void setTimingFunction(std::optional<TimingFunction> timing) { timing_ = timing; }
    // Frames per second; 0 or less means the default of 60.
    double frameRate() const { return frameRate_; }
    void setFrameRate(double fps) { frameRate_ = fps; }
    void setProgressHandler(std::function<void(double progress)> handler) { progressHandler_ = std::move(handler); }
    void setCompletionHandler(std::function<void()> handler) { completion_ = std::move(handler); }

    // Starts from progress 0 (restarts when running).
    void startAnimation();
    // Stops where it is; the end is told all the same.
    void stopAnimation();
    bool isAnimating() const { return timer_ != 0; }

    double currentProgress() const { return progress_; }
    // The progress through the timing function or curve.
    double currentValue() const;

    // The curve's value at a progress (0 to 1).
    static double valueForProgress(AnimationCurve curve, double progress);

protected:
    virtual void setCurrentProgress(double progress);
    // Calls the completion handler once (and forgets both handlers).
    virtual void animationDidEnd();

private:
    void frame();
    void finish();
    double duration_;
    AnimationCurve curve_;
    std::optional<TimingFunction> timing_;
    double frameRate_ = 60;
    double progress_ = 0;
    Clock::time_point start_;
    RunLoop::TimerId timer_ = 0;
    std::function<void(double)> progressHandler_;
    std::function<void()> completion_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::ui

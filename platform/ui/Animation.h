#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/TimingFunction.h"

namespace platform::ui {

class View;
class LayoutConstraint;

// One animated change: a property of a view going from one value to another over the group's time,
// at the group's pace.
struct AnimationRecord {
    double duration = 0;
    std::string property;
    double from = 0;
    double to = 0;
    Clock::time_point start;
    TimingFunction timing = TimingFunction::linear();

    // The value shown at a moment: `from` before the start, `to` from the end on.
    double valueAt(Clock::time_point now) const;
};

// Animation groups on the platform clock. The changes made through the group's animator take their
// model value at once; what is shown follows over the duration (View::presentedAlphaValue), and the
// completion runs on the main run loop once the clock has passed the group's end. A moved constraint
// constant is laid out again at each frame of the main run loop, and at the group's end with its
// final value, before the completion.
class AnimationContext {
public:
    static constexpr double kDefaultDuration = 0.25;

    static void runAnimationGroup(const std::function<void(AnimationContext&)>& changes,
                                  std::function<void()> completion);

    void setDuration(double seconds) { duration_ = seconds; }
    double duration() const { return duration_; }
    // The pace of the group's changes (linear unless set).
    void setTimingFunction(TimingFunction timing) { timing_ = timing; }
    TimingFunction timingFunction() const { return timing_; }
    // The animator's opacity change of a view, from `from` when given (what a presenter may still
    // show of it), else from what is shown now. The view's window is told: a fade that starts while
    // nothing else in the window draws is drawn all the same.
    void animateAlphaValue(View& view, double to, std::optional<double> from = std::nullopt);
    // The animator's change of a constraint's constant: from where the layout shows it now (midway
    // when another move runs) to `to`, LayoutConstraint::presentedConstant following the group's pace.
    void animateConstant(LayoutConstraint& constraint, double to);
    // The animator's move of a view's frame origin (recorded as "frameOrigin.x" and "frameOrigin.y";
    // View::presentedFrame follows it).
    void animateFrameOrigin(View& view, Point to);

    // Every animated change since the last reset, in order.
    static std::vector<AnimationRecord> history();
    // Groups whose completion has not run yet.
    static std::size_t groupsInProgress();
    static void resetForTesting();

private:
    AnimationContext() = default;
    double duration_ = kDefaultDuration;
    TimingFunction timing_ = TimingFunction::linear();
    std::vector<std::function<void()>> starts_;
    // The constants this group moves, each with the number of its move.
    std::vector<std::pair<std::weak_ptr<LayoutConstraint>, std::uint64_t>> moves_;
};

}  // namespace platform::ui

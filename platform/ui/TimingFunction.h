#pragma once

#include "platform/ui/Geometry.h"

namespace platform::ui {

// The pace of an animation: a cubic Bézier curve from (0, 0) to (1, 1) through two control points,
// x the fraction of the duration gone and y the fraction of the change shown.
class TimingFunction {
  public:
    constexpr TimingFunction(double x1, double y1, double x2, double y2) : p1_{x1, y1}, p2_{x2, y2} {}

    static constexpr TimingFunction linear() { return {0, 0, 1, 1}; }
    static constexpr TimingFunction easeIn() { return {0.42, 0, 1, 1}; }
    static constexpr TimingFunction easeOut() { return {0, 0, 0.58, 1}; }
    static constexpr TimingFunction easeInEaseOut() { return {0.42, 0, 0.58, 1}; }
    // What an animation gets when its group asks for no particular pace.
    static constexpr TimingFunction defaultTiming() { return {0.25, 0.1, 0.25, 1}; }

    // The first (index 0) or second control point.
    Point controlPoint(int index) const { return index == 0 ? p1_ : p2_; }
    // The fraction of the change shown at a fraction of the duration (clamped to 0...1).
    double valueForProgress(double progress) const;

    bool operator==(const TimingFunction&) const = default;

  private:
    Point p1_, p2_;
};

}  // namespace platform::ui

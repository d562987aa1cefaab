#include "platform/ui/TimingFunction.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {

// One coordinate of the curve at parameter t, its end points 0 and 1.
double bezier(double a, double b, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

double bezierSlope(double a, double b, double t) {
    const double u = 1 - t;
    return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
}

}  // namespace

double TimingFunction::valueForProgress(double progress) const {
    const double x = std::clamp(progress, 0.0, 1.0);
    if (x == 0 || x == 1) return x;
    // x(t) rises monotonically for control points inside the unit square: a few Newton steps find
    // t, bisection takes over where the slope is too flat for them (a control point on an edge).
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(p1_.x, p2_.x, t) - x;
        if (std::fabs(error) < 1e-9) return bezier(p1_.y, p2_.y, t);
        const double slope = bezierSlope(p1_.x, p2_.x, t);
        if (std::fabs(slope) < 1e-6) break;
        t -= error / slope;
        if (t < 0 || t > 1) break;
    }
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        t = (lo + hi) / 2;
        const double value = bezier(p1_.x, p2_.x, t);
        if (std::fabs(value - x) < 1e-12) break;
        (value < x ? lo : hi) = t;
    }
    return bezier(p1_.y, p2_.y, t);
}

}  // namespace platform::ui

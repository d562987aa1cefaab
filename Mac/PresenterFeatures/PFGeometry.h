#pragma once

#include <cstdint>
#include <vector>

#include "platform/desktop/Desktop.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {
class Window;
}

// Screen geometry shared by the effects and the presentation detection, in global screen points
// (origin bottom left, y up).
using PFScreenList = std::vector<platform::desktop::Screen>;

// |a - b| < 1 point.
bool AreEqualWithTolerance(double a, double b);
// Every edge of the two rectangles agrees within 1 point (left, right, lower, upper, in that order).
bool PFSimilarRects(const platform::Rect& r1, const platform::Rect& r2);

// Index of the first screen whose frame holds p (far edges excluded), or -1.
std::int64_t screenContainingPoint(platform::Point p, const PFScreenList& screens);
// The point on a screen edge nearest to p; (0, 0) without screens.
platform::Point findPointOnTheEdgeOfScreen(platform::Point p, const PFScreenList& screens);
// The point of the vertical or horizontal segment a-b nearest to p; any other segment throws
// std::invalid_argument("unexpected input").
platform::Point nearestPointToVHSegment(platform::Point p, platform::Point a, platform::Point b);
double distanceSquared(platform::Point a, platform::Point b);
// p in the window's coordinates; (0, 0) without a window.
platform::Point convertPointFromDesktop(const platform::ui::Window* window, platform::Point p);

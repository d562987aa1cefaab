#pragma once

#include "platform/ui/Geometry.h"

// Screen geometry shared by the effects and the presentation detection.

// |a - b| < 1 point.
bool AreEqualWithTolerance(double a, double b);
// Every edge of the two rectangles agrees within 1 point (left, right, lower, upper, in that order).
bool PFSimilarRects(const platform::Rect& r1, const platform::Rect& r2);

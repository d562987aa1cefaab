#include "PFGeometry.h"

#include <cmath>

bool AreEqualWithTolerance(double a, double b) { return std::fabs(a - b) < 1.0; }

bool PFSimilarRects(const platform::Rect& r1, const platform::Rect& r2) {
    return AreEqualWithTolerance(r1.origin.x, r2.origin.x) &&
           AreEqualWithTolerance(r1.origin.x + r1.width, r2.origin.x + r2.width) &&
           AreEqualWithTolerance(r1.origin.y, r2.origin.y) &&
           AreEqualWithTolerance(r1.origin.y + r1.height, r2.origin.y + r2.height);
}

#pragma once

#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

// The simulated desktop: what tests and scenarios script and what the programs' output does to it.
namespace platform::desktop {

// The pointer in global display coordinates. A warp moves it at once and is recorded.
Point pointerLocation();
void warpPointer(Point location);
std::vector<Point> pointerWarps();

// The application in front, by bundle identifier (empty when none).
std::string frontmostApplicationBundleIdentifier();
void setFrontmostApplication(const std::string& bundleIdentifier);

// Back to the initial desktop: pointer at the origin, no warps, no application in front.
void resetForTesting();

}  // namespace platform::desktop

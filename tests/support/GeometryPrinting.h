#pragma once

#include <ostream>

#include "platform/ui/Geometry.h"

// Readable geometry in test failures.
namespace platform {
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{(" << r.origin.x << ", " << r.origin.y << ") " << r.width << " x " << r.height << "}";
}
}  // namespace platform

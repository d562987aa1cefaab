#pragma once

namespace platform {

// Geometry in screen points (origin bottom left, as the system's screen coordinates).
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    Point origin;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

}  // namespace platform

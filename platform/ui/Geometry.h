#pragma once

namespace platform {

// Geometry in screen points (origin bottom left, as the system's screen coordinates).
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    double width = 0;
    double height = 0;
    Size size() const { return {width, height}; }
    double maxX() const { return origin.x + width; }
    double maxY() const { return origin.y + height; }
    bool operator==(const Rect&) const = default;
};

}  // namespace platform

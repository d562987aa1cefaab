#include "PFGeometry.h"

#include <cmath>
#include <stdexcept>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using platform::Point;
using platform::Rect;

std::int64_t screenContainingPoint(Point p, const PFScreenList& screens) {
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (platform::ui::pointInRect(p, screens[i].frame)) return std::int64_t(i);
    return -1;
}

double distanceSquared(Point a, Point b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

Point nearestPointToVHSegment(Point p, Point a, Point b) {
    auto clamp = [](double v, double e1, double e2) {
        const double lo = std::min(e1, e2);
        const double hi = std::max(e1, e2);
        return v < lo ? lo : v > hi ? hi : v;
    };
    if (std::fabs(a.x - b.x) < 0.0001) return {a.x, clamp(p.y, a.y, b.y)};
    if (std::fabs(a.y - b.y) < 0.0001) return {clamp(p.x, a.x, b.x), a.y};
    throw std::invalid_argument("unexpected input");
}

Point findPointOnTheEdgeOfScreen(Point p, const PFScreenList& screens) {
    double best = 3.4028234663852886e38;
    Point result{0, 0};
    for (const auto& screen : screens) {
        const Rect& f = screen.frame;
        const double x = f.origin.x, y = f.origin.y;
        const double r = x + f.width - 1, t = y + f.height - 1;
        const std::pair<Point, Point> edges[] = {{{x, y}, {r, y}}, {{r, y}, {r, t}}, {{x, t}, {r, t}}, {{x, t}, {x, y}}};
        for (const auto& [from, to] : edges) {
            const Point q = nearestPointToVHSegment(p, from, to);
            const double d = distanceSquared(q, p);
            if (d < best) {
                best = d;
                result = q;
            }
        }
    }
    return result;
}

bool AreEqualWithTolerance(double a, double b) { return std::fabs(a - b) < 1.0; }

bool PFSimilarRects(const Rect& r1, const Rect& r2) {
    return AreEqualWithTolerance(r1.origin.x, r2.origin.x) &&
           AreEqualWithTolerance(r1.origin.x + r1.width, r2.origin.x + r2.width) &&
           AreEqualWithTolerance(r1.origin.y, r2.origin.y) &&
           AreEqualWithTolerance(r1.origin.y + r1.height, r2.origin.y + r2.height);
}

Point convertPointFromDesktop(const platform::ui::Window* window, Point p) {
    if (!window) return {0, 0};
    return window->convertRectFromScreen({p, 100, 100}).origin;
}

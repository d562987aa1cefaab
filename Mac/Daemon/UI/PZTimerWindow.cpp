#include "UI/PZTimerWindow.h"

#include <algorithm>
#include <cmath>

#include "platform/desktop/Desktop.h"
#include "platform/ui/Event.h"

using platform::Color;
using platform::Point;
using platform::Rect;
using platform::ui::Event;

PZTimerWindow::PZTimerWindow(Rect contentRect, std::uint64_t styleMask, int backing, bool defer)
    : Window(contentRect, styleMask, backing, defer) {
    setCollectionBehavior(128);
    // Clicking the timer must not take the front from the slide show.
    setPreventsActivation(true);
}

void PZTimerWindow::mouseDown(const Event& event) {
    const auto s = screen();
    if (s && frame() == s->frame) {
        dragOK_ = false;
        return;
    }
    initialLocation_ = event.locationInWindow;
    dragOK_ = true;
}

void PZTimerWindow::mouseDragged(const Event& event) {
    if (!dragOK_) return;
    Rect f = frame();
    Point origin{f.origin.x + event.locationInWindow.x - initialLocation_.x,
                 f.origin.y + event.locationInWindow.y - initialLocation_.y};
    // Never above the menu bar of the main screen; sideways and downwards the user may go off screen.
    if (auto main = platform::desktop::mainScreen()) {
        const double top = main->visibleFrame.maxY();
        if (origin.y + f.height > top) origin.y = top - f.height;
    }
    setFrameOrigin(origin);
}

void PZTimerWindow::mouseUp(const Event&) { dragOK_ = false; }

void PZTimerGlyphView::setImageName(std::string name) {
    if (name == name_) return;
    name_ = std::move(name);
    setNeedsDisplay(true);
}

void PZTimerGlyphView::drawRect(platform::ui::DrawingContext& context, Rect) {
    if (!name_.empty()) drawTimerGlyph(context, name_, bounds());
}

PZTimerGlyphButton::PZTimerGlyphButton(Rect frame) : Control(frame) {
    using namespace platform::ui::TrackingOption;
    addTrackingArea({}, MouseEnteredAndExited | ActiveAlways | InVisibleRect);
}

void PZTimerGlyphButton::setImages(std::string image, std::string hover) {
    image_ = std::move(image);
    hoverImage_ = std::move(hover);
    setNeedsDisplay(true);
}

void PZTimerGlyphButton::mouseDown(const Event&) { pressed_ = isEnabled(); }

void PZTimerGlyphButton::mouseUp(const Event& event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    const Point p = convertPointFromWindow(event.locationInWindow);
    const Rect b = bounds();
    if (wasPressed && isEnabled() && p.x >= 0 && p.y >= 0 && p.x <= b.width && p.y <= b.height) sendAction();
}

void PZTimerGlyphButton::mouseEntered(const Event&) {
    hovering_ = true;
    setNeedsDisplay(true);
}

void PZTimerGlyphButton::mouseExited(const Event&) {
    hovering_ = false;
    setNeedsDisplay(true);
}

void PZTimerGlyphButton::updateTrackingAreas() {}

void PZTimerGlyphButton::drawRect(platform::ui::DrawingContext& context, Rect) {
    const std::string& name = hovering_ && !hoverImage_.empty() ? hoverImage_ : image_;
    if (!name.empty()) drawTimerGlyph(context, name, bounds());
}

namespace {

bool startsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// A square of side d centred in the rectangle.
Rect centredSquare(Rect r, double d) {
    return {{r.origin.x + (r.width - d) / 2, r.origin.y + (r.height - d) / 2}, d, d};
}

void line(platform::ui::DrawingContext& c, Point a, Point b, double w, const Color& color) {
    // A thick segment as a quadrilateral.
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len = std::max(1e-9, std::sqrt(dx * dx + dy * dy));
    const double nx = -dy / len * w / 2, ny = dx / len * w / 2;
    c.fillPath({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}}, color);
}

// How full a battery picture's gauge is (0 to 1).
double batteryFill(const std::string& name) {
    if (startsWith(name, "battery-full") || startsWith(name, "Battery4")) return 1.0;
    if (startsWith(name, "battery-half-full") || startsWith(name, "Battery3")) return 0.75;
    if (startsWith(name, "battery-half")) return 0.5;
    if (startsWith(name, "battery-low-battery") || startsWith(name, "Battery2")) return 0.25;
    return 0.0;
}

}  // namespace

void drawTimerGlyph(platform::ui::DrawingContext& c, const std::string& name, Rect r) {
    const bool black = name.ends_with("-black") || (startsWith(name, "battery-") && !name.ends_with("-white") &&
                                                    !name.ends_with("-black"));
    const bool hover = name.find("Hover") != std::string::npos;
    const Color ink = black ? Color::rgba(0, 0, 0, 1) : Color::rgba(1, 1, 1, hover ? 1.0 : 0.8);
    const double d = std::min(r.width, r.height);
    const Rect s = centredSquare(r, d);
    const double x0 = s.origin.x, y0 = s.origin.y;
    if (startsWith(name, "timer-icon-mini-close")) {
        line(c, {x0 + d * 0.25, y0 + d * 0.25}, {x0 + d * 0.75, y0 + d * 0.75}, d * 0.1, ink);
        line(c, {x0 + d * 0.25, y0 + d * 0.75}, {x0 + d * 0.75, y0 + d * 0.25}, d * 0.1, ink);
    } else if (startsWith(name, "timer-icon-mini-swapscreen")) {
        c.strokeRect({{x0 + d * 0.15, y0 + d * 0.3}, d * 0.4, d * 0.3}, ink, d * 0.07);
        c.strokeRect({{x0 + d * 0.45, y0 + d * 0.45}, d * 0.4, d * 0.3}, ink, d * 0.07);
    } else if (startsWith(name, "timer-icon-mini-fullscreen") ||
               startsWith(name, "timer-icon-mini-reducescreen")) {
        // Four corner marks, pointing outwards to enlarge and inwards to reduce.
        const bool out = startsWith(name, "timer-icon-mini-fullscreen");
        const double a = d * 0.2, b = d * 0.8, k = d * 0.18, w = d * 0.08;
        for (int i = 0; i < 4; ++i) {
            const double cx = i % 2 ? b : a, cy = i / 2 ? b : a;
            const double sx = (i % 2 ? -1 : 1) * (out ? 1 : -1), sy = (i / 2 ? -1 : 1) * (out ? 1 : -1);
            const double px = out ? cx : cx - sx * k, py = out ? cy : cy - sy * k;
            line(c, {x0 + px, y0 + py}, {x0 + px + sx * k, y0 + py}, w, ink);
            line(c, {x0 + px, y0 + py}, {x0 + px, y0 + py + sy * k}, w, ink);
        }
    } else if (startsWith(name, "battery-charge")) {
        c.strokeRect({{r.origin.x + 1, r.origin.y + r.height * 0.2}, r.width * 0.85, r.height * 0.6}, ink, 1.5);
        const double cx = r.origin.x + r.width * 0.43, cy = r.origin.y + r.height / 2, h = r.height * 0.3;
        c.fillPath({{cx + h * 0.2, cy + h}, {cx - h * 0.5, cy - h * 0.1}, {cx, cy - h * 0.1}, {cx - h * 0.2, cy - h},
                    {cx + h * 0.5, cy + h * 0.1}, {cx, cy + h * 0.1}},
                   ink);
    } else if (startsWith(name, "battery-") || startsWith(name, "Battery")) {
        const Rect body{{r.origin.x + 1, r.origin.y + r.height * 0.2}, r.width * 0.85, r.height * 0.6};
        c.strokeRect(body, ink, std::max(1.0, r.height * 0.06));
        c.fillRect({{body.maxX(), r.origin.y + r.height * 0.38}, r.width * 0.08, r.height * 0.24}, ink);
        const double fill = batteryFill(name);
        const double inset = std::max(2.0, r.height * 0.12);
        if (fill > 0)
            c.fillRect({{body.origin.x + inset, body.origin.y + inset}, (body.width - 2 * inset) * fill,
                        body.height - 2 * inset},
                       ink);
        else
            c.fillRect({{body.origin.x + inset, body.origin.y + inset}, std::max(1.0, r.width * 0.05),
                        body.height - 2 * inset},
                       Color::rgba(0.9, 0.1, 0.1, 1));
    }
}

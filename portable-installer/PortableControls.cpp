#include "portable-installer/PortableControls.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "Utils/TamberAdditions.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Event.h"
#include "platform/ui/Window.h"

namespace ui = platform::ui;
using platform::Color;
using platform::Point;
using platform::Rect;

namespace {

Color paletteColor(int red, int green, int blue) { return Color::rgba(red / 255.0, green / 255.0, blue / 255.0, 1); }

}  // namespace

Color kohleColor() { return paletteColor(47, 49, 51); }
Color kohleHoverColor() { return paletteColor(47, 49, 50); }
Color acierColor() { return paletteColor(195, 198, 200); }
Color acierPlusColor() { return paletteColor(138, 139, 140); }
Color eletriccoColor() { return paletteColor(220, 253, 0); }
Color eletriccoHoverColor() { return paletteColor(236, 250, 142); }
Color buttonBackgroundColor() { return paletteColor(187, 190, 193); }

std::shared_ptr<Attributes> Attributes::attributesWithFont(platform::Font font, platform::Color color, TextRange range) {
    auto attributes = std::make_shared<Attributes>();
    attributes->Font = std::move(font);
    attributes->Color = color;
    attributes->Range = range;
    return attributes;
}

bool getRangeBySeparator(const std::string& text, TextRange& range, std::uint64_t start) {
    if (start >= text.size()) return false;
    const auto a = text.find('|', start);
    if (a == std::string::npos) return false;
    const auto b = text.find('|', a + 1);
    if (b == std::string::npos) return false;
    range = {a, b - a};
    return true;
}

platform::AttributedString attributedString(const std::string& text, const platform::Font& font, const Color& color,
                                            const std::string&, const platform::Font& secondFont,
                                            const Color& secondColor, platform::TextAlignment aligment,
                                            double lineHeight, double lineSpacing) {
    std::string marked = text;
    std::vector<std::shared_ptr<Attributes>> marks;
    TextRange pair;
    for (std::uint64_t p = 0; getRangeBySeparator(marked, pair, p);) {
        const auto a = pair.location, b = pair.location + pair.length;
        marked = marked.substr(0, a) + marked.substr(a + 1, b - a - 1) + marked.substr(b + 1);
        marks.push_back(Attributes::attributesWithFont(secondFont, secondColor, {a, b - a - 1}));
        p = b - 1;
    }
    auto styled = ::attributedString(marked, font, color, aligment, lineHeight, lineSpacing);
    for (const auto& mark : marks) {
        platform::TextAttributes attributes;
        attributes.font = mark->Font;
        attributes.color = mark->Color;
        styled.runs.push_back({mark->Range.location, mark->Range.length, attributes});
    }
    return styled;
}

void strokePath(ui::DrawingContext& context, const StrokePath& path, const Color& color) {
    const double half = path.lineWidth / 2;
    for (const auto& [from, to] : path.segments) {
        const double dx = to.x - from.x, dy = to.y - from.y;
        const double length = std::hypot(dx, dy);
        if (length == 0) continue;
        // Along and across the segment, half a line width each.
        const double ax = dx / length * half, ay = dy / length * half;
        const double nx = -ay, ny = ax;
        context.fillPath({{from.x - ax + nx, from.y - ay + ny},
                          {to.x + ax + nx, to.y + ay + ny},
                          {to.x + ax - nx, to.y + ay - ny},
                          {from.x - ax - nx, from.y - ay - ny}},
                         color);
    }
}

void BaseView::drawRect(ui::DrawingContext& context, Rect dirtyRect) {
    View::drawRect(context, dirtyRect);
    if (color_) context.fillRect(dirtyRect, *color_);
}

void InstallingView::drawRect(ui::DrawingContext& context, Rect dirtyRect) {
    BaseView::drawRect(context, dirtyRect);
    if (!colorCircle_) return;
    const Rect b = bounds();
    const double diagonal = static_cast<double>(std::sqrt(static_cast<float>(b.width * b.width + b.height * b.height)));
    const double d = static_cast<double>(percent_) * diagonal / 100.0;
    context.fillOval(Rect{{b.width / 2 - d / 2, b.height / 2 - d / 2}, d, d}, *colorCircle_);
}

StrokePath BackArrowDrawer::drawInRect(Rect rect) const {
    const double w = rect.width, h = rect.height;
    const double m11 = (w + h) / 2, m12 = (h - w) / 2, m21 = (w - h) / 2, m22 = (w + h) / 2;
    auto at = [&](double px, double py) {
        return Point{m11 * px + m21 * py + rect.origin.x, m12 * px + m22 * py + rect.origin.y};
    };
    StrokePath path;
    path.lineWidth = 2;
    path.segments = {{at(0.3, 0.5), at(0.6, 0.3)}, {at(0.3, 0.5), at(0.6, 0.7)}, {at(0.5, 0.5), at(0.9, 0.5)}};
    return path;
}

void CustomDrawButton::drawRect(ui::DrawingContext& context, Rect dirtyRect) {
    PZVornMenuButton::drawRect(context, dirtyRect);
    if (customDrawer_ && foregroundColor_) strokePath(context, customDrawer_->drawInRect(bounds()), *foregroundColor_);
}

std::optional<ui::Cursor> CustomDrawButton::cursorAtPoint(Point point) const {
    if (useHand_ && ui::pointInRect(point, bounds())) return ui::Cursor::PointingHand;
    return std::nullopt;
}

std::optional<ui::Cursor> HyperlinkButton::cursorAtPoint(Point point) const {
    if (ui::pointInRect(point, bounds())) return ui::Cursor::PointingHand;
    return std::nullopt;
}

void CircleView::drawRect(ui::DrawingContext& context, Rect dirtyRect) {
    View::drawRect(context, dirtyRect);
    const Rect b = bounds();
    const Rect circle{{(b.width - diameter_) / 2, (b.height - diameter_) / 2}, diameter_, diameter_};
    context.saveGraphicsState();
    context.strokeOval(circle, circleColor_, 1);
    context.fillOval(circle, circleColor_);
    context.restoreGraphicsState();
}

ProgressView::~ProgressView() { stop(); }

void ProgressView::startWith(float ticksPerTurn) {
    stop();
    fullTime_ = ticksPerTurn;
    // The view cancels its timer when it goes.
    const auto tick = std::chrono::milliseconds(100);
    timer_ = platform::RunLoop::main()->addTimer(tick, [this] { progressClock(); }, tick);
}

void ProgressView::stop() {
    if (timer_) platform::RunLoop::main()->cancelTimer(timer_);
    timer_ = 0;
}

void ProgressView::progressClock() {
    progress_ -= static_cast<float>(2 * std::numbers::pi) / fullTime_;
    setNeedsDisplay(true);
}

void ProgressView::drawRect(ui::DrawingContext& context, Rect dirtyRect) {
    View::drawRect(context, dirtyRect);
    const Rect b = bounds();
    const Rect f = frame();
    const double radius = static_cast<double>(0.4f * static_cast<float>(std::min(f.width, f.height)));
    const Point centre{b.width / 2, b.height / 2};
    // The arc from the current angle a three-quarter turn on, counter-clockwise, as a band five
    // points wide.
    constexpr int kSteps = 48;
    constexpr double kSweep = 4.71238898038469;
    StrokePath arc;
    arc.lineWidth = 5;
    auto point = [&](double angle) { return Point{centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)}; };
    for (int i = 0; i < kSteps; ++i)
        arc.segments.push_back({point(progress_ + kSweep * i / kSteps), point(progress_ + kSweep * (i + 1) / kSteps)});
    strokePath(context, arc, Color::rgba(220 / 255.0, 253 / 255.0, 0, 1));
}

USBDriveView::USBDriveView(Rect frame) : BaseView(frame) {
    namespace O = ui::TrackingOption;
    addTrackingArea(bounds(), O::MouseEnteredAndExited | O::MouseMoved | O::ActiveAlways | O::InVisibleRect);
}

void USBDriveView::viewDidMoveToWindow() {
    if (auto* w = window()) w->setAcceptsMouseMovedEvents(true);
}

void USBDriveView::setSelected(bool selected) {
    if (selected == isHighlighted_) return;
    isHighlighted_ = selected;
    if (auto delegate = delegate_.lock()) delegate->itemHighlighted(*this);
}

ui::View* USBDriveView::hitTest(Point point) {
    // The tile's pictures and texts are part of it: a click anywhere on it is the tile's.
    return View::hitTest(point) ? this : nullptr;
}

void USBDriveView::mouseEntered(const ui::Event&) { setSelected(true); }
void USBDriveView::mouseExited(const ui::Event&) { setSelected(false); }
void USBDriveView::mouseDown(const ui::Event&) {}

void USBDriveView::mouseUp(const ui::Event&) {
    if (auto delegate = delegate_.lock()) delegate->mouseUp(*this);
}

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop/Events.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class Window;
class View;

// Event types of the application's own events, numbered as the desktop's event services number
// them (platform::desktop::EventType), plus the tracking-area events.
namespace EventType {
using namespace platform::desktop::EventType;
constexpr std::uint32_t MouseEntered = 8;
constexpr std::uint32_t MouseExited = 9;
}  // namespace EventType

// Masks of event types for monitors: one bit per type (1 << type).
using EventMask = std::uint64_t;
constexpr EventMask eventMask(std::uint32_t type) { return EventMask(1) << type; }
constexpr EventMask kAnyEventMask = ~EventMask(0);

// Virtual key codes the toolkit itself acts on.
namespace KeyCode {
constexpr std::uint16_t Return = 36;
constexpr std::uint16_t Tab = 48;
constexpr std::uint16_t Delete = 51;
constexpr std::uint16_t Escape = 53;
constexpr std::uint16_t KeypadEnter = 76;
}  // namespace KeyCode

struct TrackingArea;

// One event as the application receives it. Locations are in the window's coordinates (origin at
// its bottom left) and in global screen points.
struct Event {
    std::uint32_t type = EventType::Null;
    Point locationInWindow;
    Point screenLocation;
    Window* window = nullptr;
    std::uint64_t modifierFlags = 0;
    int clickCount = 0;
    // Key events: the virtual key code and the text the key types.
    std::uint16_t keyCode = 0;
    std::string characters;
    // Scroll events.
    double deltaX = 0;
    double deltaY = 0;
    // Entered and exited events: the area that fired and its user data.
    const TrackingArea* trackingArea = nullptr;
    std::int64_t userData = 0;
};

// Options of a tracking area (values as the interface files and Parts write them, e.g. 0x81).
namespace TrackingOption {
constexpr std::uint32_t MouseEnteredAndExited = 0x01;
constexpr std::uint32_t MouseMoved = 0x02;
constexpr std::uint32_t CursorUpdate = 0x04;
constexpr std::uint32_t ActiveWhenFirstResponder = 0x10;
constexpr std::uint32_t ActiveInKeyWindow = 0x20;
constexpr std::uint32_t ActiveInActiveApp = 0x40;
constexpr std::uint32_t ActiveAlways = 0x80;
constexpr std::uint32_t AssumeInside = 0x100;
constexpr std::uint32_t InVisibleRect = 0x200;
constexpr std::uint32_t EnabledDuringMouseDrag = 0x400;
}  // namespace TrackingOption

// A rectangle of a view (its own coordinates) that reports the pointer entering, leaving and moving
// inside it to the view. With InVisibleRect the rectangle is the view's bounds, whatever its size.
struct TrackingArea {
    Rect rect;
    std::uint32_t options = 0;
    std::int64_t userData = 0;
    std::uint64_t id = 0;  // given when added
    bool inside = false;   // the pointer was inside at the last event
};

// Pointer shapes of cursor rectangles and of link text.
enum class Cursor { Arrow, PointingHand, IBeam, ClosedHand, OpenHand };

}  // namespace platform::ui

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;
class Window;

// The application's side of user input. The window system (a presenter on a real display, or a test)
// posts mouse, scroll and key events here in global screen points; each goes through the local
// monitors, then to its window: mouse events to the front-most visible window under the pointer that
// takes mouse events (dragged and up to the window that took the down), keys to the key window.
// Moving the pointer also updates every tracking area and the cursor. Main thread only.

void postEvent(Event event);
// A mouse event at a screen point (a left down or up counts as one click unless told otherwise).
void postMouseEvent(std::uint32_t type, Point screenPoint, int clickCount = 1, std::uint64_t modifierFlags = 0);
void postScrollEvent(Point screenPoint, double deltaX, double deltaY);
void postKeyDown(std::uint16_t keyCode, std::string characters, std::uint64_t modifierFlags = 0);

// What a user does, as event sequences.
void moveMouseTo(Point screenPoint);
void clickAt(Point screenPoint);
// Down at one point, dragged through the steps between, up at the other.
void dragFrom(Point from, Point to, int steps = 4);
// Each character typed as one key down (Return, Tab, Escape and Delete with their key codes).
void typeText(const std::string& text);
// A point of a view (its centre when none is given, else in the view's coordinates) on screen;
// nullopt when the view is in no window.
std::optional<Point> screenPointOfView(const View& view, std::optional<Point> local = std::nullopt);
// Clicks or moves to a point of a view; false when the view is in no window.
bool clickView(const View& view, std::optional<Point> local = std::nullopt);
bool moveMouseToView(const View& view, std::optional<Point> local = std::nullopt);

// The window that a mouse event at the point goes to.
Window* windowAtPoint(Point screenPoint);
// Where the last mouse event was, in screen points.
Point lastMouseLocation();

// Local monitors see the application's events (with their window and the location in it) before
// their windows. The handler answers the event to pass on (possibly changed) or nullopt to swallow
// it. Later monitors see what earlier ones passed. Global monitors see the events that go to other
// applications (a click where the application has no window); they cannot change them.
using MonitorId = std::uint64_t;
MonitorId addLocalMonitorForEvents(EventMask mask, std::function<std::optional<Event>(const Event&)> handler);
MonitorId addGlobalMonitorForEvents(EventMask mask, std::function<void(const Event&)> handler);
void removeMonitor(MonitorId id);
// Whether a global monitor listens for mouse-downs (the presenter is told when this changes).
bool wantsClicksOutside();
// A mouse event that the window system saw outside every window of the application: only the
// global monitors hear of it (the application's here and the desktop's), wherever the application's
// windows are. A button pressed there while the application is in front gives the front back to the
// application that was in front before it, as a click on another application's window does.
void postEventOutsideApplication(Event event);

// Tool tips: when the pointer has rested on a view with a tool tip for kToolTipDelay (platform
// clock), a small window under the pointer shows the tip; a move to another view, a click, a
// scroll or a key hides it. The tip shown now, if any.
inline constexpr std::chrono::milliseconds kToolTipDelay{1000};
inline constexpr std::int64_t kToolTipLevel = 101;
std::optional<std::string> shownToolTip();

// The pointer's shape: the cursor rectangle under the last mouse location, else the arrow.
Cursor currentCursor();

// The application in front of the desktop: activating it makes the main bundle's application the
// frontmost one. A left click in one of its windows activates it, unless the window prevents
// activation (Window::preventsActivation), so a click on such a window leaves the application in
// front where it was.
void activateIgnoringOtherApps(bool flag);
bool isApplicationActive();
// Called as a window leaves the screen. Once the turn of the main loop is over, an application in
// front with no window left that the user works in (visible, taking the mouse and the keys, not
// preventing activation) gives the front back to the application in front before it, as a menu-bar
// program does however its menu or its last window closes.
void windowLeftTheScreen();

// Modal sessions. runModalForWindow shows the window as key and runs the main run loop nested (its
// timers and blocks go on) until stopModal/stopModalWithCode/abortModal; it answers the code. While
// it runs, mouse and key events meant for other windows are dropped.
constexpr int kModalResponseStop = -1000;
constexpr int kModalResponseAbort = -1001;
constexpr int kAlertFirstButtonReturn = 1000;
constexpr int kAlertSecondButtonReturn = 1001;
constexpr int kAlertThirdButtonReturn = 1002;
int runModalForWindow(Window& window);
void stopModal();
void stopModalWithCode(int code);
void abortModal();
// The window of the innermost modal session, nullptr when none runs.
Window* modalWindow();

// Forgets monitors, the pointer, the mouse grab and stops no session (tests end theirs).
void resetEventsForTesting();

}  // namespace platform::ui

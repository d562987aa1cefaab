#include "platform/ui/EventDispatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "platform/core/Bundle.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Workspace.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

struct Monitor {
    MonitorId id;
    EventMask mask;
    std::function<std::optional<Event>(const Event&)> handler;
};

struct ModalSession {
    Window* window = nullptr;
    bool done = false;
    int code = kModalResponseStop;
};

struct GlobalMonitor {
    MonitorId id;
    EventMask mask;
    std::function<void(const Event&)> handler;
};

struct DispatchState {
    std::vector<std::shared_ptr<Monitor>> monitors;
    std::vector<std::shared_ptr<GlobalMonitor>> globalMonitors;
    MonitorId nextMonitor = 1;
    Point location;
    Window* grab = nullptr;  // the window that took the last mouse down until its up
    std::vector<std::shared_ptr<ModalSession>> modal;
    // The tool tip: the view the pointer rests on, its pending timer and the window showing it.
    std::weak_ptr<View> tipView;
    RunLoop::TimerId tipTimer = 0;
    std::unique_ptr<Window> tipWindow;
    bool frontLookDue = false;  // a window left the screen: whether the front goes back is looked at
};

DispatchState& dispatchState() {
    // Never destroyed: the tool tip's window must not outlive the window registry at exit.
    static DispatchState* s = new DispatchState;
    return *s;
}

bool isLive(const Window* w) {
    if (!w) return false;
    const auto all = Window::windowList();
    return std::find(all.begin(), all.end(), w) != all.end();
}

bool isMouseType(std::uint32_t t) {
    namespace T = EventType;
    return t == T::LeftMouseDown || t == T::LeftMouseUp || t == T::RightMouseDown || t == T::RightMouseUp ||
           t == T::OtherMouseDown || t == T::OtherMouseUp || t == T::LeftMouseDragged ||
           t == T::RightMouseDragged || t == T::OtherMouseDragged || t == T::MouseMoved || t == T::ScrollWheel;
}

bool isDown(std::uint32_t t) {
    return t == EventType::LeftMouseDown || t == EventType::RightMouseDown || t == EventType::OtherMouseDown;
}

bool isUp(std::uint32_t t) {
    return t == EventType::LeftMouseUp || t == EventType::RightMouseUp || t == EventType::OtherMouseUp;
}

void collectTracked(View* view, std::vector<std::shared_ptr<View>>& out) {
    if (!view) return;
    if (!view->trackingAreas().empty()) out.push_back(view->shared_from_this());
    for (const auto& child : view->subviews()) collectTracked(child.get(), out);
}

bool areaActive(const TrackingArea& area, const View& view, const Window& window) {
    namespace O = TrackingOption;
    if (area.options & (O::ActiveAlways | O::ActiveInActiveApp)) return true;
    if (area.options & O::ActiveInKeyWindow) return window.isKeyWindow();
    if (area.options & O::ActiveWhenFirstResponder)
        return window.isKeyWindow() && window.firstResponder() == static_cast<const Responder*>(&view);
    return false;
}

struct Crossing {
    std::shared_ptr<View> view;
    std::uint64_t area;
    std::uint32_t type;
    Window* window;
};

// Brings every tracking area up to date with the pointer at the point and tells the owners: all
// exits first, then entries, then moves, so a hover hands over from one area to the next cleanly.
void updateTrackingAreas(Point screen, bool dragging) {
    Window* top = windowAtPoint(screen);
    std::vector<Crossing> exits, entries, moves;
    for (Window* w : Window::windowList()) {
        std::vector<std::shared_ptr<View>> views;
        collectTracked(w->contentView().get(), views);
        for (auto& view : views) {
            const bool shown = w->isVisible() && !view->isHiddenOrHasHiddenAncestor();
            const Point local = view->convertPointFromWindow(w->convertPointFromScreen(screen));
            for (auto& area : view->mutableTrackingAreas()) {
                if (dragging && !(area.options & TrackingOption::EnabledDuringMouseDrag)) continue;
                const bool inside =
                    shown && w == top && areaActive(area, *view, *w) && pointInRect(local, area.rect);
                if (inside != area.inside && (area.options & TrackingOption::MouseEnteredAndExited))
                    (inside ? entries : exits).push_back({view, area.id, inside ? EventType::MouseEntered
                                                                                : EventType::MouseExited, w});
                if (inside && (area.options & TrackingOption::MouseMoved))
                    moves.push_back({view, area.id, EventType::MouseMoved, w});
                area.inside = inside;
            }
        }
    }
    auto deliver = [&](const Crossing& c) {
        if (!isLive(c.window) || c.view->window() != c.window) return;
        const auto& areas = c.view->trackingAreas();
        auto it = std::find_if(areas.begin(), areas.end(), [&](const TrackingArea& a) { return a.id == c.area; });
        if (it == areas.end()) return;  // removed by an earlier handler
        Event e;
        e.type = c.type;
        e.screenLocation = screen;
        e.window = c.window;
        e.locationInWindow = c.window->convertPointFromScreen(screen);
        e.trackingArea = &*it;
        e.userData = it->userData;
        if (c.type == EventType::MouseEntered) c.view->mouseEntered(e);
        else if (c.type == EventType::MouseExited) c.view->mouseExited(e);
        else c.view->mouseMoved(e);
    };
    for (const auto& c : exits) deliver(c);
    for (const auto& c : entries) deliver(c);
    for (const auto& c : moves) deliver(c);
}

// While a modal session runs, only its window (and windows above the modal level) take input.
bool blockedByModal(const Window* w) {
    auto& s = dispatchState();
    if (s.modal.empty()) return false;
    const Window* modal = s.modal.back()->window;
    if (!isLive(modal)) return false;
    return w != modal && (!w || w->level() <= modal->level());
}

// The view under the point that has a tool tip (the innermost one), in a window that takes events.
std::shared_ptr<View> toolTipViewAt(Window* window, Point screen) {
    if (!window || !window->isVisible() || !window->contentView()) return nullptr;
    for (View* v = window->contentView()->hitTest(window->convertPointFromScreen(screen)); v; v = v->superview())
        if (!v->toolTip().empty() && !v->isHiddenOrHasHiddenAncestor()) return v->shared_from_this();
    return nullptr;
}

void hideToolTip() {
    auto& s = dispatchState();
    if (s.tipTimer) RunLoop::main()->cancelTimer(s.tipTimer);
    s.tipTimer = 0;
    if (s.tipWindow) s.tipWindow->orderOut();
}

// A small window under the pointer with the tip's text, whole on the pointer's screen.
void showToolTip(const View& view, Point pointer) {
    auto& s = dispatchState();
    if (!s.tipWindow) {
        s.tipWindow = std::make_unique<Window>(Rect{{0, 0}, 10, 10}, Window::kBorderlessStyle, Window::kBufferedBacking,
                                               false);
        s.tipWindow->setSnapshotName("ToolTip");
        s.tipWindow->setLevel(kToolTipLevel);
        s.tipWindow->setIgnoresMouseEvents(true);
        s.tipWindow->setHasShadow(false);
    }
    auto label = TextField::label({{0, 0}, 10, 10}, view.toolTip());
    label->setDrawsBackground(true);
    label->setBackgroundColor(Color::rgba(1, 1, 0.88, 1));
    label->setTextColor(Color::rgba(0, 0, 0, 1));
    const Size size = label->intrinsicContentSize();
    const double width = std::ceil(size.width) + 8, height = std::ceil(size.height) + 4;
    auto content = std::make_shared<View>(Rect{{0, 0}, width, height});
    content->setWantsLayer(true);
    content->setLayerBackgroundColor(Color::rgba(0.35, 0.35, 0.35, 1));
    label->setFrame({{1, 1}, width - 2, height - 2});
    label->setAlignment(TextAlignment::Center);
    content->addSubview(label);
    s.tipWindow->setContentView(content);
    const Rect frame{{pointer.x + 8, pointer.y - 22 - height}, width, height};
    s.tipWindow->setFrame(keepInside(frame, visibleFrameAt(pointer)), true);
    s.tipWindow->orderFront();
}

// The pointer moved (or something else happened): a tip shows once the pointer has rested on
// its view for the delay; anything but a move hides it.
void updateToolTip(const Event& event, Window* target) {
    auto& s = dispatchState();
    if (event.type != EventType::MouseMoved) {
        hideToolTip();
        s.tipView.reset();
        return;
    }
    auto view = toolTipViewAt(target, event.screenLocation);
    if (view == s.tipView.lock() && view) return;
    hideToolTip();
    s.tipView = view;
    if (!view) return;
    s.tipTimer = RunLoop::main()->addTimer(kToolTipDelay, [] {
        auto& st = dispatchState();
        st.tipTimer = 0;
        auto shown = st.tipView.lock();
        if (shown && shown->window() && shown->window()->isVisible()) showToolTip(*shown, st.location);
    });
}

// Not for this application: only its global monitors hear of it.
void tellGlobalMonitors(const Event& event) {
    auto& s = dispatchState();
    const bool dragged = event.type == EventType::LeftMouseDragged || event.type == EventType::RightMouseDragged ||
                         event.type == EventType::OtherMouseDragged;
    const auto globals = s.globalMonitors;
    for (const auto& m : globals)
        if ((m->mask & eventMask(event.type)) &&
            std::find(s.globalMonitors.begin(), s.globalMonitors.end(), m) != s.globalMonitors.end())
            m->handler(event);
    if (isUp(event.type)) s.grab = nullptr;
    if (event.type == EventType::MouseMoved || dragged || isUp(event.type))
        updateTrackingAreas(event.screenLocation, dragged);
}

constexpr EventMask kMouseDowns =
    eventMask(EventType::LeftMouseDown) | eventMask(EventType::RightMouseDown) | eventMask(EventType::OtherMouseDown);

// The button of a mouse event as the desktop numbers them: 0 left, 1 right, 2 any other.
std::uint32_t buttonNumber(std::uint32_t t) {
    namespace T = EventType;
    if (t == T::LeftMouseDown || t == T::LeftMouseUp || t == T::LeftMouseDragged) return 0;
    if (t == T::RightMouseDown || t == T::RightMouseUp || t == T::RightMouseDragged) return 1;
    return 2;
}

// Tells the presenter when the application starts or stops listening for clicks outside.
void outsideListenersChanged() {
    static bool told = false;
    const bool wanted = wantsClicksOutside();
    if (wanted == told) return;
    told = wanted;
    presenter().clicksOutsideWanted(wanted);
}

}  // namespace

bool wantsClicksOutside() {
    const auto& globals = dispatchState().globalMonitors;
    return std::any_of(globals.begin(), globals.end(), [](const auto& m) { return (m->mask & kMouseDowns) != 0; });
}

void postEventOutsideApplication(Event event) {
    if (!isMouseType(event.type)) return;
    auto& s = dispatchState();
    s.location = event.screenLocation;
    event.window = nullptr;
    event.locationInWindow = event.screenLocation;
    // A click away from the application in front gives the front back to the one before it.
    if (isDown(event.type) && isApplicationActive()) {
        const std::string before = desktop::previousFrontmostApplicationBundleIdentifier();
        if (!before.empty()) desktop::Workspace::shared().setFrontmostApplication(before);
    }
    tellGlobalMonitors(event);
    // The desktop's own global monitors hear of it too, as of a click elsewhere on the desktop.
    desktop::Event outside = desktop::createMouseEvent(desktop::SourceKind::HIDSystemState, event.type,
                                                       displayPointFromScreenPoint(event.screenLocation),
                                                       buttonNumber(event.type));
    outside.flags = event.modifierFlags;
    desktop::tellGlobalMonitors(outside);
}

void activateIgnoringOtherApps(bool) {
    // Other applications are never asked here: the flag only matters to a real window system.
    desktop::setFrontmostApplication(Bundle::main().bundleIdentifier());
}

namespace {
// A window the user works in keeps the application in front; the overlays, the status button and the
// windows that never take the front (the timer, notices) do not.
bool holdsTheFront(const Window& w) {
    return w.isVisible() && !w.ignoresMouseEvents() && !w.preventsActivation() && w.canBecomeKeyWindow();
}
}  // namespace

void windowLeftTheScreen() {
    auto& s = dispatchState();
    if (s.frontLookDue) return;
    s.frontLookDue = true;
    // Looked at once the turn is over: a window that closes as another opens (a menu row that opens
    // the settings) leaves the application in front.
    RunLoop::main()->perform([] {
        dispatchState().frontLookDue = false;
        if (!isApplicationActive()) return;
        const auto windows = Window::windowList();
        if (std::any_of(windows.begin(), windows.end(), [](const Window* w) { return holdsTheFront(*w); }))
            return;
        const std::string before = desktop::previousFrontmostApplicationBundleIdentifier();
        if (!before.empty() && before != Bundle::main().bundleIdentifier())
            desktop::Workspace::shared().setFrontmostApplication(before);
    });
}

bool isApplicationActive() {
    const std::string own = Bundle::main().bundleIdentifier();
    return !own.empty() && desktop::frontmostApplicationBundleIdentifier() == own;
}

Window* windowAtPoint(Point p) {
    for (Window* w : Window::orderedWindows())
        if (!w->ignoresMouseEvents() && pointInRect(p, w->frame())) return w;
    return nullptr;
}

Point lastMouseLocation() { return dispatchState().location; }

void postEvent(Event event) {
    auto& s = dispatchState();
    const bool mouse = isMouseType(event.type);
    if (!mouse && event.type != EventType::KeyDown && event.type != EventType::KeyUp) return;
    const bool dragged = event.type == EventType::LeftMouseDragged || event.type == EventType::RightMouseDragged ||
                         event.type == EventType::OtherMouseDragged;
    // The window the event is for, known before the monitors see it: the one under the pointer (or
    // that took the down) for mouse events, the key window for keys.
    Window* target = mouse ? ((dragged || isUp(event.type)) && isLive(s.grab) ? s.grab
                                                                              : windowAtPoint(event.screenLocation))
                           : Window::keyWindow();
    if (mouse) s.location = event.screenLocation;
    if (event.type != EventType::MouseEntered && event.type != EventType::MouseExited) updateToolTip(event, target);
    event.window = target;
    event.locationInWindow = target ? target->convertPointFromScreen(s.location) : s.location;
    if (!target) {
        tellGlobalMonitors(event);
        return;
    }
    const auto monitors = s.monitors;
    for (const auto& m : monitors) {
        if (!(m->mask & eventMask(event.type))) continue;
        if (std::find(s.monitors.begin(), s.monitors.end(), m) == s.monitors.end()) continue;
        auto passed = m->handler(event);
        if (!passed) return;
        event = *passed;
    }
    if (!isLive(target)) return;  // a monitor closed it
    if (mouse) {
        if (isDown(event.type)) s.grab = target;
        if (event.type == EventType::LeftMouseDown && !target->preventsActivation() && !blockedByModal(target))
            activateIgnoringOtherApps(false);
        if (isUp(event.type)) s.grab = nullptr;
        if (!blockedByModal(target) && (event.type != EventType::MouseMoved || target->acceptsMouseMovedEvents()))
            target->sendEvent(event);
        if (event.type == EventType::MouseMoved || dragged || isUp(event.type))
            updateTrackingAreas(event.screenLocation, dragged);
        return;
    }
    if (!blockedByModal(target)) target->sendEvent(event);
}

void postMouseEvent(std::uint32_t type, Point screenPoint, int clickCount, std::uint64_t modifierFlags) {
    Event e;
    e.type = type;
    e.screenLocation = screenPoint;
    e.clickCount = (isDown(type) || isUp(type)) ? clickCount : 0;
    e.modifierFlags = modifierFlags;
    postEvent(e);
}

void postScrollEvent(Point screenPoint, double deltaX, double deltaY) {
    Event e;
    e.type = EventType::ScrollWheel;
    e.screenLocation = screenPoint;
    e.deltaX = deltaX;
    e.deltaY = deltaY;
    postEvent(e);
}

void postKeyDown(std::uint16_t keyCode, std::string characters, std::uint64_t modifierFlags) {
    Event e;
    e.type = EventType::KeyDown;
    e.keyCode = keyCode;
    e.characters = std::move(characters);
    e.modifierFlags = modifierFlags;
    postEvent(e);
}

void moveMouseTo(Point p) { postMouseEvent(EventType::MouseMoved, p); }

void clickAt(Point p) {
    moveMouseTo(p);
    postMouseEvent(EventType::LeftMouseDown, p);
    postMouseEvent(EventType::LeftMouseUp, p);
}

void dragFrom(Point from, Point to, int steps) {
    moveMouseTo(from);
    postMouseEvent(EventType::LeftMouseDown, from);
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        const double f = double(i) / steps;
        postMouseEvent(EventType::LeftMouseDragged, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    postMouseEvent(EventType::LeftMouseUp, to);
}

void typeText(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        len = std::min(len, text.size() - i);
        const std::string ch = text.substr(i, len);
        i += len;
        std::uint16_t code = 0;
        std::string chars = ch;
        if (ch == "\r" || ch == "\n") {
            code = KeyCode::Return;
            chars = "\r";
        } else if (ch == "\t") {
            code = KeyCode::Tab;
        } else if (ch == "\x1b") {
            code = KeyCode::Escape;
        } else if (ch == "\x7f" || ch == "\b") {
            code = KeyCode::Delete;
            chars = "\x7f";
        }
        postKeyDown(code, chars);
    }
}

std::optional<Point> screenPointOfView(const View& view, std::optional<Point> local) {
    const Rect b = view.bounds();
    return view.convertPointToScreen(local.value_or(Point{b.width / 2, b.height / 2}));
}

bool clickView(const View& view, std::optional<Point> local) {
    auto p = screenPointOfView(view, local);
    if (!p) return false;
    clickAt(*p);
    return true;
}

bool moveMouseToView(const View& view, std::optional<Point> local) {
    auto p = screenPointOfView(view, local);
    if (!p) return false;
    moveMouseTo(*p);
    return true;
}

std::optional<std::string> shownToolTip() {
    auto& s = dispatchState();
    if (!s.tipWindow || !s.tipWindow->isVisible()) return std::nullopt;
    auto view = s.tipView.lock();
    return view ? std::optional<std::string>(view->toolTip()) : std::nullopt;
}

MonitorId addLocalMonitorForEvents(EventMask mask, std::function<std::optional<Event>(const Event&)> handler) {
    auto& s = dispatchState();
    const MonitorId id = s.nextMonitor++;
    s.monitors.push_back(std::make_shared<Monitor>(Monitor{id, mask, std::move(handler)}));
    return id;
}

MonitorId addGlobalMonitorForEvents(EventMask mask, std::function<void(const Event&)> handler) {
    auto& s = dispatchState();
    const MonitorId id = s.nextMonitor++;
    s.globalMonitors.push_back(std::make_shared<GlobalMonitor>(GlobalMonitor{id, mask, std::move(handler)}));
    outsideListenersChanged();
    return id;
}

void removeMonitor(MonitorId id) {
    std::erase_if(dispatchState().monitors, [id](const auto& m) { return m->id == id; });
    std::erase_if(dispatchState().globalMonitors, [id](const auto& m) { return m->id == id; });
    outsideListenersChanged();
}

Cursor currentCursor() {
    const Point p = dispatchState().location;
    Window* w = windowAtPoint(p);
    if (!w || !w->contentView()) return Cursor::Arrow;
    View* hit = w->contentView()->hitTest(w->convertPointFromScreen(p));
    for (View* v = hit; v; v = v->superview()) {
        const Point local = v->convertPointFromWindow(w->convertPointFromScreen(p));
        if (auto cursor = v->cursorAtPoint(local)) return *cursor;
        for (const auto& [rect, cursor] : v->cursorRects())
            if (pointInRect(local, rect)) return cursor;
    }
    return Cursor::Arrow;
}

int runModalForWindow(Window& window) {
    auto session = std::make_shared<ModalSession>();
    session->window = &window;
    dispatchState().modal.push_back(session);
    window.makeKeyAndOrderFront();
    const auto loop = RunLoop::main();
    while (!session->done) {
        loop->runOnce(std::chrono::milliseconds(50));
        // A window destroyed while it runs ends its session.
        if (!session->done && !isLive(&window)) {
            session->done = true;
            session->code = kModalResponseAbort;
        }
    }
    std::erase(dispatchState().modal, session);
    return session->code;
}

void stopModalWithCode(int code) {
    auto& s = dispatchState();
    if (s.modal.empty()) return;
    auto& top = s.modal.back();
    if (top->done) return;
    top->done = true;
    top->code = code;
    RunLoop::main()->stop();
}

void stopModal() { stopModalWithCode(kModalResponseStop); }
void abortModal() { stopModalWithCode(kModalResponseAbort); }

Window* modalWindow() {
    auto& s = dispatchState();
    return s.modal.empty() ? nullptr : s.modal.back()->window;
}

void resetEventsForTesting() {
    auto& s = dispatchState();
    s.monitors.clear();
    s.globalMonitors.clear();
    outsideListenersChanged();
    s.location = {};
    s.grab = nullptr;
    hideToolTip();
    s.tipView.reset();
    s.tipWindow.reset();
    s.frontLookDue = false;
}

}  // namespace platform::ui

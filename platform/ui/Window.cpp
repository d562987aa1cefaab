#include "platform/ui/Window.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/core/NotificationCenter.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<Window*> windows;
    std::int64_t nextStamp = 1;
    Window* key = nullptr;
    Window* main = nullptr;
    std::shared_ptr<Presenter> presenter;
};

Registry& registry() {
    static Registry r;
    return r;
}

double overlap(const Rect& a, const Rect& b) {
    const double w = std::min(a.origin.x + a.width, b.origin.x + b.width) - std::max(a.origin.x, b.origin.x);
    const double h = std::min(a.origin.y + a.height, b.origin.y + b.height) - std::max(a.origin.y, b.origin.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Views of the window in key-view order when no next key view is set: depth first, as added.
void collectViews(View* view, std::vector<View*>& out) {
    if (!view) return;
    out.push_back(view);
    for (const auto& child : view->subviews()) collectViews(child.get(), out);
}

bool canTakeFocus(const View* v) { return v && v->acceptsFirstResponder() && !v->isHiddenOrHasHiddenAncestor(); }

// The focus moved on by the keyboard selects an entry field's whole text, so that typing replaces
// it (a field that puts the insertion point at the end when it takes the focus, as after a click,
// included).
bool focusByKeyboard(Window& window, View* v) {
    if (!canTakeFocus(v) || !window.makeFirstResponder(v)) return false;
    if (auto* field = dynamic_cast<TextField*>(v); field && field->currentEditor()) {
        field->currentEditor()->selectAll();
        field->setNeedsDisplay(true);
    }
    return true;
}

}  // namespace

Presenter& presenter() {
    static Presenter offScreen;
    auto& p = registry().presenter;
    return p ? *p : offScreen;
}

bool presenterShowsWindows() {
    return registry().presenter != nullptr;
}

void setPresenter(std::shared_ptr<Presenter> p) {
    registry().presenter = std::move(p);
    if (registry().presenter) registry().presenter->clicksOutsideWanted(wantsClicksOutside());
}

Window::Window(Rect contentRect, std::uint64_t styleMask, int, bool) : frame_(contentRect), styleMask_(styleMask) {
    std::lock_guard lock(registry().mutex);
    registry().windows.push_back(this);
}

Window::~Window() {
    if (content_) content_->setWindow(nullptr);
    presenter().windowDestroyed(*this);
    std::lock_guard lock(registry().mutex);
    auto& r = registry();
    std::erase(r.windows, this);
    if (r.key == this) r.key = nullptr;
    if (r.main == this) r.main = nullptr;
}

void Window::setFrame(Rect frame, bool display) {
    const bool moved = frame != frame_;
    frame_ = frame;
    if (visible_) presenter().windowChanged(*this);
    if (content_) {
        content_->setFrame({{0, 0}, frame.width, frame.height});
        if (display) {
            content_->layoutSubtreeIfNeeded();
            content_->display();
        }
    }
    if (moved && visible_) postPlaceDidChange();
}

void Window::setFrameOrigin(Point origin) { setFrame({origin, frame_.width, frame_.height}, false); }

void Window::setFrameTopLeftPoint(Point topLeft) { setFrameOrigin({topLeft.x, topLeft.y - frame_.height}); }

void Window::center() {
    const auto all = ui::screens();
    if (all.empty()) return;
    const Rect s = all.front().visibleFrame.width > 0 ? all.front().visibleFrame : all.front().frame;
    setFrameOrigin({s.origin.x + (s.width - frame_.width) / 2, s.origin.y + (s.height - frame_.height) / 2});
}

void Window::setAlphaValue(double alpha) {
    if (alpha == alpha_) return;
    alpha_ = alpha;
    if (visible_) presenter().windowChanged(*this);
}

void Window::setLevel(std::int64_t level) {
    const bool changed = level != level_;
    level_ = level;
    if (!visible_) return;
    presenter().windowChanged(*this);
    if (changed) postPlaceDidChange();
}

void Window::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    if (visible_) presenter().windowChanged(*this);
}

void Window::setContentView(std::shared_ptr<View> view) {
    if (content_) content_->setWindow(nullptr);
    content_ = std::move(view);
    if (!content_) return;
    content_->setFrame({{0, 0}, frame_.width, frame_.height});
    content_->setWindow(this);
    if (content_->subtreeUsesConstraints()) content_->setNeedsLayout(true);
    contentDidChange();
}

void Window::postPlaceDidChange() {
    NotificationCenter::defaultCenter().post(kWindowPlaceDidChangeNotification, this);
}

void Window::tellPresenterShown(bool shown) {
    if (shown)
        presenter().windowShown(*this);
    else
        presenter().windowHidden(*this);
}

void Window::setIsVisible(bool visible) {
    if (visible)
        orderFront();
    else
        orderOut();
}

void Window::orderFront() {
    {
        std::lock_guard lock(registry().mutex);
        orderStamp_ = registry().nextStamp++;
    }
    const bool was = visible_;
    visible_ = true;
    if (!was) tellPresenterShown(true);
    else presenter().windowChanged(*this);
    contentDidChange();
    postPlaceDidChange();
}

void Window::orderBack() {
    {
        std::lock_guard lock(registry().mutex);
        std::int64_t lowest = registry().nextStamp;
        for (Window* w : registry().windows)
            if (w != this && w->visible_ && w->level_ == level_) lowest = std::min(lowest, w->orderStamp_);
        orderStamp_ = lowest - 1;
    }
    const bool was = visible_;
    visible_ = true;
    if (!was) tellPresenterShown(true);
    postPlaceDidChange();
}

void Window::orderOut() {
    const bool was = visible_;
    visible_ = false;
    resignKeyAndMain();
    if (!was) return;
    tellPresenterShown(false);
    postPlaceDidChange();
    windowLeftTheScreen();
}

void Window::makeKeyAndOrderFront() {
    orderFront();
    makeKeyWindow();
}

void Window::close() {
    ++closeCount_;
    NotificationCenter::defaultCenter().post(kWindowWillCloseNotification, this);
    orderOut();
}

void Window::resignKeyAndMain() {
    auto& r = registry();
    if (r.key == this) {
        r.key = nullptr;
        resignKeyWindow();
    }
    if (r.main == this) r.main = nullptr;
}

void Window::makeKeyWindow() {
    if (!canBecomeKeyWindow() || !visible_) return;
    auto& r = registry();
    if (r.key == this) return;
    Window* previous = r.key;
    r.key = this;
    if (previous) previous->resignKeyWindow();
    becomeKeyWindow();
    if (canBecomeMainWindow()) makeMainWindow();
}

void Window::makeMainWindow() {
    if (canBecomeMainWindow()) registry().main = this;
}

Window* Window::keyWindow() { return registry().key; }
Window* Window::mainWindow() { return registry().main; }

Responder* Window::firstResponder() const {
    // A focused view taken out of the window leaves the focus with the window.
    if (auto v = focus_.lock(); v && v->window() == this) return v.get();
    return const_cast<Window*>(this);
}

bool Window::makeFirstResponder(Responder* responder) {
    if (!responder) responder = this;
    Responder* current = firstResponder();
    if (current == responder) return true;
    View* view = nullptr;
    if (responder != this) {
        view = dynamic_cast<View*>(responder);
        // Only a view of this window can have its focus.
        if (!view || view->window() != this) return false;
        if (!view->acceptsFirstResponder()) return false;
    }
    if (current != this && !current->resignFirstResponder()) return false;
    // The window is first responder while the new one decides.
    focus_.reset();
    if (view) {
        if (!view->becomeFirstResponder()) return false;
        focus_ = view->weak_from_this();
    }
    return true;
}

void Window::selectNextKeyView() {
    std::vector<View*> order;
    collectViews(content_.get(), order);
    View* from = dynamic_cast<View*>(firstResponder());
    // The next key view chain first, then the views in order.
    for (View* v = from ? from->nextKeyView() : nullptr; v && v != from; v = v->nextKeyView())
        if (focusByKeyboard(*this, v)) return;
    auto start = std::find(order.begin(), order.end(), from);
    const std::size_t n = order.size();
    const std::size_t first = start == order.end() ? 0 : std::size_t(start - order.begin()) + 1;
    for (std::size_t i = 0; i < n; ++i) {
        View* v = order[(first + i) % n];
        if (v != from && focusByKeyboard(*this, v)) return;
    }
}

void Window::selectPreviousKeyView() {
    std::vector<View*> order;
    collectViews(content_.get(), order);
    View* from = dynamic_cast<View*>(firstResponder());
    auto start = std::find(order.begin(), order.end(), from);
    const std::size_t n = order.size();
    const std::size_t last = start == order.end() ? 0 : std::size_t(start - order.begin());
    for (std::size_t i = 1; i <= n; ++i) {
        View* v = order[(last + n - i) % n];
        if (v != from && focusByKeyboard(*this, v)) return;
    }
}

std::shared_ptr<FieldEditor> Window::fieldEditor(bool createIfNeeded, View* client) {
    if (fieldEditorProvider_)
        if (auto editor = fieldEditorProvider_(client)) return editor;
    if (!fieldEditor_ && createIfNeeded) fieldEditor_ = std::make_shared<FieldEditor>();
    return fieldEditor_;
}

void Window::invalidateCursorRectsForView(View* view) {
    if (!view) return;
    view->discardCursorRects();
    view->resetCursorRects();
}

void Window::sendEvent(const Event& event) {
    namespace T = EventType;
    switch (event.type) {
        case T::LeftMouseDown:
        case T::RightMouseDown:
        case T::OtherMouseDown: {
            View* hit = content_ ? content_->hitTest(event.locationInWindow) : nullptr;
            if (event.type == T::LeftMouseDown) {
                makeKeyWindow();
                if (hit && hit->acceptsFirstResponder()) makeFirstResponder(hit);
            }
            Responder* target = hit ? static_cast<Responder*>(hit) : this;
            mouseDownView_ = hit ? hit->weak_from_this() : std::weak_ptr<View>();
            if (event.type == T::LeftMouseDown) target->mouseDown(event);
            else if (event.type == T::RightMouseDown) target->rightMouseDown(event);
            else target->otherMouseDown(event);
            break;
        }
        case T::LeftMouseDragged:
        case T::LeftMouseUp:
        case T::RightMouseUp:
        case T::OtherMouseUp: {
            auto grabbed = mouseDownView_.lock();
            Responder* target = grabbed ? static_cast<Responder*>(grabbed.get()) : this;
            if (event.type == T::LeftMouseDragged) {
                const Rect before = frame_;
                target->mouseDragged(event);
                // Moved by the drag: it stands in front of every other window until the drop.
                if (frame_ != before && !dragged_) {
                    dragged_ = true;
                    if (visible_) presenter().windowChanged(*this);
                }
            } else if (event.type == T::LeftMouseUp) {
                target->mouseUp(event);
                // Dropped, it stays in front of the windows of its level.
                if (std::exchange(dragged_, false) && visible_) orderFront();
            }
            else if (event.type == T::RightMouseUp) target->rightMouseUp(event);
            else target->otherMouseUp(event);
            if (event.type != T::LeftMouseDragged) mouseDownView_.reset();
            break;
        }
        case T::MouseMoved:
            firstResponder()->mouseMoved(event);
            break;
        case T::ScrollWheel: {
            View* hit = content_ ? content_->hitTest(event.locationInWindow) : nullptr;
            (hit ? static_cast<Responder*>(hit) : this)->scrollWheel(event);
            break;
        }
        case T::KeyDown: firstResponder()->keyDown(event); break;
        case T::KeyUp: firstResponder()->keyUp(event); break;
        default: break;
    }
}

void Window::keyDown(const Event& event) {
    if (content_) content_->performKeyEquivalent(event);
}

Rect Window::convertRectFromScreen(const Rect& rect) const {
    return {{rect.origin.x - frame_.origin.x, rect.origin.y - frame_.origin.y}, rect.width, rect.height};
}

Point Window::convertPointFromScreen(Point p) const { return {p.x - frame_.origin.x, p.y - frame_.origin.y}; }
Point Window::convertPointToScreen(Point p) const { return {p.x + frame_.origin.x, p.y + frame_.origin.y}; }

Point Window::mouseLocationOutsideOfEventStream() const { return convertPointFromScreen(mouseLocation()); }

std::optional<desktop::Screen> Window::screen() const {
    std::optional<desktop::Screen> best;
    double bestArea = 0;
    for (const auto& s : desktop::screens()) {
        if (s.frame.origin == frame_.origin) return s;
        const double area = overlap(s.frame, frame_);
        if (area > bestArea) {
            bestArea = area;
            best = s;
        }
    }
    return best;
}

double Window::backingScaleFactor() const {
    auto s = screen();
    return s ? s->scale : 1.0;
}

std::vector<Window*> Window::windowList() {
    std::lock_guard lock(registry().mutex);
    return registry().windows;
}

std::vector<Window*> Window::orderedWindows() {
    std::vector<Window*> list;
    {
        std::lock_guard lock(registry().mutex);
        for (Window* w : registry().windows)
            if (w->visible_) list.push_back(w);
    }
    std::stable_sort(list.begin(), list.end(), [](const Window* a, const Window* b) {
        if (a->dragged_ != b->dragged_) return a->dragged_;
        if (a->level_ != b->level_) return a->level_ > b->level_;
        return a->orderStamp_ > b->orderStamp_;
    });
    return list;
}

Window* WindowController::window() {
    if (!window_ && loader_) {
        // Loaded once: a loader that gives nothing is not asked again.
        auto loader = std::move(loader_);
        loader_ = nullptr;
        window_ = loader();
        if (window_) windowDidLoad();
    }
    return window_.get();
}

void WindowController::showWindow() {
    if (Window* w = window()) w->makeKeyAndOrderFront();
}

void WindowController::close() {
    if (window_) window_->close();
}

}  // namespace platform::ui

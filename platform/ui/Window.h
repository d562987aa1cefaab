#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/desktop/Desktop.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class View;

// A window on the simulated desktop: frame in global screen points, level, background, opacity,
// visibility and the input flags. Every live window is listed (windowList) so that tests see what is
// on screen.
class Window {
public:
    static constexpr std::uint64_t kBorderlessStyle = 0;
    static constexpr int kBufferedBacking = 2;

    Window(Rect contentRect, std::uint64_t styleMask, int backing, bool defer);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Rect frame() const { return frame_; }
    void setFrame(Rect frame, bool display);
    std::int64_t level() const { return level_; }
    void setLevel(std::int64_t level) { level_ = level; }
    std::uint64_t styleMask() const { return styleMask_; }
    void setStyleMask(std::uint64_t mask) { styleMask_ = mask; }
    Color backgroundColor() const { return background_; }
    void setBackgroundColor(Color color) { background_ = color; }
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha) { alpha_ = alpha; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool hasShadow() const { return shadow_; }
    void setHasShadow(bool shadow) { shadow_ = shadow; }
    bool ignoresMouseEvents() const { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool ignores) { ignoresMouse_ = ignores; }
    bool isMovableByWindowBackground() const { return movable_; }
    void setMovableByWindowBackground(bool movable) { movable_ = movable; }
    bool isExcludedFromWindowsMenu() const { return excluded_; }
    void setExcludedFromWindowsMenu(bool excluded) { excluded_ = excluded; }
    bool acceptsMouseMovedEvents() const { return mouseMoved_; }
    void setAcceptsMouseMovedEvents(bool accepts) { mouseMoved_ = accepts; }

    bool isVisible() const { return visible_; }
    void setIsVisible(bool visible) { visible_ = visible; }
    void orderFront() { visible_ = true; }
    void orderOut() { visible_ = false; }

    // The content view fills the window.
    const std::shared_ptr<View>& contentView() const { return content_; }
    void setContentView(std::shared_ptr<View> view);
    View* initialFirstResponder() const { return firstResponder_; }
    void setInitialFirstResponder(View* view) { firstResponder_ = view; }

    virtual bool canBecomeKeyWindow() const { return true; }
    virtual bool canBecomeMainWindow() const { return true; }
    virtual bool acceptsFirstResponder() const { return true; }

    // A rectangle in global screen points in the window's coordinates.
    Rect convertRectFromScreen(const Rect& rect) const;
    // The screen that holds the window's frame origin (else the one it overlaps most); none when
    // the window is on no screen.
    std::optional<desktop::Screen> screen() const;
    double backingScaleFactor() const;
    void disableScreenUpdatesUntilFlush() { ++screenUpdateHolds_; }
    int screenUpdateHolds() const { return screenUpdateHolds_; }

    // Live windows in creation order.
    static std::vector<Window*> windowList();

private:
    Rect frame_;
    std::int64_t level_ = 0;
    std::uint64_t styleMask_ = 0;
    Color background_ = Color::rgba(0.93, 0.93, 0.93, 1);
    double alpha_ = 1.0;
    bool opaque_ = true;
    bool shadow_ = true;
    bool ignoresMouse_ = false;
    bool movable_ = true;
    bool excluded_ = false;
    bool mouseMoved_ = false;
    bool visible_ = false;
    std::shared_ptr<View> content_;
    View* firstResponder_ = nullptr;
    int screenUpdateHolds_ = 0;
};

}  // namespace platform::ui

namespace platform::ui {

// Owns one window and shows or closes it.
class WindowController {
public:
    explicit WindowController(std::unique_ptr<Window> window) : window_(std::move(window)) {}
    virtual ~WindowController() = default;
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    Window* window() const { return window_.get(); }
    void showWindow() {
        if (window_) window_->orderFront();
    }
    void close() {
        if (window_) window_->orderOut();
    }
    virtual void windowDidLoad() {}

private:
    std::unique_ptr<Window> window_;
};

}  // namespace platform::ui

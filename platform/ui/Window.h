#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Desktop.h"
#include "platform/ui/Color.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"

namespace platform::ui {

class View;
class FieldEditor;

// Posted on the default notification centre, object the window, when a window is about to close.
inline constexpr const char* kWindowWillCloseNotification = "NSWindowWillCloseNotification";
// Posted the same way when a window's place among the windows on the screens changed: its frame or
// level while shown, or it was shown, brought to the front or hidden.
inline constexpr const char* kWindowPlaceDidChangeNotification = "VelmoraWindowPlaceDidChangeNotification";

// A window on the simulated desktop: frame in global screen points, level, background, opacity,
// visibility and the input flags. Every live window is listed (windowList) so that tests see what is
// on screen; the visible ones stack by level, then by the order they came to the front
// (orderedWindows), which is also the order in which mouse events look for their window. A window that
// a drag moves stands in front of all of them until the drop, and is then brought to the front.
//
// One window at a time is the key window (it takes key events, to its first responder) and one the
// main window. Showing, hiding, moving and closing are told to the presenter (Presenter.h).
class Window : public Responder {
public:
    static constexpr std::uint64_t kBorderlessStyle = 0;
    static constexpr std::uint64_t kTitledStyle = 1 << 0;
    static constexpr std::uint64_t kClosableStyle = 1 << 1;
    static constexpr std::uint64_t kMiniaturizableStyle = 1 << 2;
    static constexpr std::uint64_t kResizableStyle = 1 << 3;
    // A panel that takes key events without making its application active.
    static constexpr std::uint64_t kNonactivatingPanelStyle = 1 << 7;
    static constexpr int kBufferedBacking = 2;

    static constexpr std::int64_t kNormalLevel = 0;
    static constexpr std::int64_t kFloatingLevel = 3;
    static constexpr std::int64_t kModalPanelLevel = 8;

    Window(Rect contentRect, std::uint64_t styleMask, int backing, bool defer);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Rect frame() const { return frame_; }
    void setFrame(Rect frame, bool display);
    void setFrameOrigin(Point origin);
    // Moves the window so that its top left corner is at the point.
    void setFrameTopLeftPoint(Point topLeft);
    // Centres the window on the first screen.
    void center();
    std::int64_t level() const { return level_; }
    void setLevel(std::int64_t level);
    // The title a desktop shows for the window (its title bar, its list of windows); empty for none.
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    std::uint64_t styleMask() const { return styleMask_; }
    void setStyleMask(std::uint64_t mask) { styleMask_ = mask; }
    Color backgroundColor() const { return background_; }
    void setBackgroundColor(Color color) { background_ = color; }
    double alphaValue() const { return alpha_; }
    // Told to the presenter while the window is shown.
    void setAlphaValue(double alpha);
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

    std::uint64_t collectionBehavior() const { return collectionBehavior_; }
    void setCollectionBehavior(std::uint64_t behavior) { collectionBehavior_ = behavior; }
    // A window that never makes its application active when clicked (the private switch of
    // non-activating windows; a non-activating panel style sets it too).
    bool preventsActivation() const { return preventsActivation_ || (styleMask_ & kNonactivatingPanelStyle); }
    void setPreventsActivation(bool prevents) { preventsActivation_ = prevents; }
    // A floating panel stays above normal windows (floating level).
    bool isFloatingPanel() const { return level_ == kFloatingLevel; }
    void setFloatingPanel(bool floating) { setLevel(floating ? kFloatingLevel : kNormalLevel); }

    bool isVisible() const { return visible_; }
    bool isOnScreen() const { return visible_; }
    void setIsVisible(bool visible);
    // Brings the window in front of the others of its level (and shows it), or hides it.
    void orderFront();
    void orderOut();
    // Shows the window behind the others of its level.
    void orderBack();
    void makeKeyAndOrderFront();
    // Hides the window after posting kWindowWillCloseNotification.
    void close();
    std::size_t closeCount() const { return closeCount_; }

    bool isKeyWindow() const { return keyWindow() == this; }
    bool isMainWindow() const { return mainWindow() == this; }
    // Makes the window key (and main when it can be) if it can become key.
    void makeKeyWindow();
    void makeMainWindow();
    static Window* keyWindow();
    static Window* mainWindow();

    // The responder that takes key events: a view of the window or the window itself. nullptr makes
    // it the window. False when the current one refuses to resign or the new one to become.
    Responder* firstResponder() const;
    bool makeFirstResponder(Responder* responder);
    // Tab and Shift-Tab: the focus to the next or previous key view that accepts it.
    void selectNextKeyView();
    void selectPreviousKeyView();
    // The editor a text field edits in: the provider's for that field when it gives one, else the
    // window's shared one (made when asked to create it).
    std::shared_ptr<FieldEditor> fieldEditor(bool createIfNeeded, View* client);
    void setFieldEditorProvider(std::function<std::shared_ptr<FieldEditor>(View* client)> provider) {
        fieldEditorProvider_ = std::move(provider);
    }
    // Asks every view to add its cursor rectangles again.
    void invalidateCursorRectsForView(View* view);

    // Routes an event of this window: mouse down to the view under the pointer (making this window
    // key when it can be and the view the first responder when it accepts), dragged and up to the
    // view that took the down, moved to the first responder, keys to the first responder, scrolls to
    // the view under the pointer.
    virtual void sendEvent(const Event& event);
    // The end of the responder chain: a key nobody took is offered to the views as a key equivalent.
    void keyDown(const Event& event) override;

    // The content view fills the window.
    const std::shared_ptr<View>& contentView() const { return content_; }
    void setContentView(std::shared_ptr<View> view);
    View* initialFirstResponder() const { return firstResponder_; }
    void setInitialFirstResponder(View* view) { firstResponder_ = view; }

    virtual bool canBecomeKeyWindow() const { return true; }
    virtual bool canBecomeMainWindow() const { return true; }
    bool acceptsFirstResponder() const override { return true; }
    // Told when the window gains or loses the key status.
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}

    // A rectangle in global screen points in the window's coordinates.
    Rect convertRectFromScreen(const Rect& rect) const;
    Point convertPointFromScreen(Point point) const;
    Point convertPointToScreen(Point point) const;
    // The pointer in the window's coordinates.
    Point mouseLocationOutsideOfEventStream() const;
    // The screen that holds the window's frame origin (else the one it overlaps most); none when
    // the window is on no screen.
    std::optional<desktop::Screen> screen() const;
    double backingScaleFactor() const;
    void disableScreenUpdatesUntilFlush() { ++screenUpdateHolds_; }
    int screenUpdateHolds() const { return screenUpdateHolds_; }

    // Live windows in creation order.
    static std::vector<Window*> windowList();
    // Visible windows, front to back: one being dragged, then higher levels first, then the latest
    // ordered front.
    static std::vector<Window*> orderedWindows();

    // A picture of the window as it shows: background, then the views from the content view down
    // (hidden ones left out, each clipped to its bounds, with its opacity), after a pending layout.
    // Views waiting to be drawn are drawn first. Scale 0 takes the window's backing scale.
    Image picture(double scale = 0);
    // The same into a picture whose memory is reused (a presenter showing frame after frame).
    void picture(Image& into, double scale = 0);
    // When the window's picture is no more than its content view's presented contents (an image the
    // window's size at scale 1, top row first) laid with the view's opacity on a clear window, as an
    // effect's overlay is: that image and opacity, after a pending draw of the view, so that the
    // picture can be composed away from the main thread. Nothing for any other window. The image is
    // shared with the view: a fade's frames hand over the one image, not a copy each. No image while
    // the view has presented nothing yet: the window is then all clear.
    std::optional<std::pair<std::shared_ptr<const Image>, double>> pictureLayer();
    // The same written as a PNG file; false (logged) when it cannot be written.
    bool writePicture(const std::string& path, double scale = 0);
    // The name a snapshot file carries: the window's class name unless set.
    std::string snapshotName() const;
    void setSnapshotName(std::string name) { snapshotName_ = std::move(name); }
    // Something in the window changed (a view drew, the window was shown). When VELMORA_SNAPSHOTS
    // names a folder, a visible window writes a picture there once per turn of the main loop,
    // "<number>-<name>.png" with one number sequence for the whole process.
    void contentDidChange();

private:
    friend class View;
    void resignKeyAndMain();
    void tellPresenterShown(bool shown);
    void postPlaceDidChange();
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
    std::uint64_t collectionBehavior_ = 0;
    bool preventsActivation_ = false;
    bool dragged_ = false;  // moved by a drag that is still going on
    std::int64_t orderStamp_ = 0;
    std::size_t closeCount_ = 0;
    // The focus (empty: the window itself), and the view that took the last mouse down.
    std::weak_ptr<View> focus_;
    std::weak_ptr<View> mouseDownView_;
    std::shared_ptr<FieldEditor> fieldEditor_;
    std::function<std::shared_ptr<FieldEditor>(View*)> fieldEditorProvider_;
    std::string snapshotName_;
    std::string title_;
    bool snapshotScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::ui

namespace platform::ui {

// Owns one window and shows or closes it. Given a window, it holds it from the start; given a
// loader (what an interface file does), it makes the window at the first call of window() and then
// calls windowDidLoad once.
class WindowController {
public:
    using Loader = std::function<std::unique_ptr<Window>()>;
    explicit WindowController(std::unique_ptr<Window> window) : window_(std::move(window)) {}
    explicit WindowController(Loader loader) : loader_(std::move(loader)) {}
    virtual ~WindowController() = default;
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    Window* window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    // Shows the window in front, as the key window when it can be one.
    void showWindow();
    void close();
    virtual void windowDidLoad() {}

private:
    std::unique_ptr<Window> window_;
    Loader loader_;
};

}  // namespace platform::ui

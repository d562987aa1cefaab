#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/DrawingContext.h"
#include "platform/ui/Presenter.h"

struct xcb_connection_t;

namespace platform::ui {

// Shows the toolkit's windows on an X server. Each shown window gets an X window of its own at its
// frame (one pixel per point), stacked by level; borderless windows (menus, overlays, the status
// item) bypass the window manager, translucent ones use a visual with alpha when the server has
// one, and windows that ignore the mouse let clicks through. What the X windows show is the window's
// picture (Window::picture), drawn once per turn of the main loop after its content changed. Mouse
// and key input from the server goes through the toolkit's event posting, as a test's would.
// The screens are the server's monitors (RandR), the first the primary one.
//
// The status item goes on the session bus as a tray item (its icon with a light edge so that it shows
// on dark and light panels, the program's name as its title); while no tray watches the bus, its
// window stays on the server as an always-on-top button at the top right of the main screen, a box
// that takes clicks all over with its own body, hover and pressed looks. A tray that starts later
// takes the item; when it goes, the button comes back.
//
// While the application listens for clicks outside its windows (an open menu's global monitor), the
// pointer is held: clicks in the program's own windows go to them as always, a click anywhere else
// is posted to the global monitors only (and goes no further, as with the desktop's own menus).
//
// When the connection to the server breaks, the presenter logs it and puts the off-screen default
// back; the program goes on. Main thread only.
class X11Presenter : public Presenter, public std::enable_shared_from_this<X11Presenter> {
public:
    // Connects to the display (the environment's DISPLAY when empty); null with the reason when no
    // server answers.
    static std::shared_ptr<X11Presenter> connect(const std::string& display, std::string* why);
    ~X11Presenter() override;

    bool isConnected() const;
    // Has the server handle every request so far, handles the events it sent and draws what is
    // pending; false when the connection is gone.
    bool sync();
    // Waits until the overlays' drawing thread has put every picture handed to it on the server,
    // without handling what the server sent.
    void waitForPictures();
    // The X window that shows a window (0 when it has none).
    std::uint32_t xWindowOf(const Window& window) const;
    xcb_connection_t* connection() const;
    // The server's picture of the window as it shows there (opaque windows).
    std::optional<Image> screenshot(const Window& window);
    // The tray item's bus name, when the status item is on the bus.
    std::optional<std::string> statusItemBusName(const StatusItem& item) const;

    void windowShown(Window&) override;
    void windowHidden(Window&) override;
    void windowChanged(Window&) override;
    void windowContentChanged(Window&) override;
    void windowDestroyed(Window&) override;
    void statusItemChanged(StatusItem&) override;
    void statusItemRemoved(StatusItem&) override;
    Rect statusItemButtonFrame(const StatusItem&, Rect offScreenFrame) override;
    void clicksOutsideWanted(bool wanted) override;
    void prepareOverlayPictures(const std::vector<Size>& sizes) override;
    std::optional<double> withdrawWaitingPictures(Window&) override;
    // Tests: the drawing thread takes no picture while held.
    void holdDrawingForTesting(bool held);
    // Tests: whether the drawing thread has cleared every destroyed overlay's window (a standing
    // one shows nothing of it when the next overlay takes it).
    bool destroyedOverlaysClearedForTesting();
    // Tests: the thread that reads the connection reads nothing while held (returns once it stands
    // still), so what the server sends is read only by the main thread's own waits.
    void holdReaderForTesting(bool held);
    // Tests: how many events read wait for the server's answers: raw input not told yet, and a
    // key map's change with the events read after it.
    std::size_t eventsWaitingForTesting();
    // Tests: whether a picture of the window waits for the drawing thread.
    bool pictureWaitsForTesting(const Window& window);
    // Tests: waits until the drawing thread has taken every picture handed to it (it may still be
    // putting the last one on the server).
    void waitForPicturesTakenForTesting();

    struct State;

private:
    X11Presenter();
    // Handles what the server sent; false once the connection is lost.
    bool handleEvents();
    void trayWatcherChanged(StatusItem& item);
    std::unique_ptr<State> s_;
};

// The start-up choice: the X presenter when DISPLAY is set and its server answers, otherwise the
// off-screen default; VELMORA_DISPLAY=offscreen keeps everything off-screen. Answers "x11" or
// "offscreen" and logs the choice.
std::string startPresenterFromEnvironment();

}  // namespace platform::ui

#pragma once

// The X presenter's state, shared by its files (X11Presenter*.cpp): one per concern.

#include "platform/ui/X11Presenter.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/DisplayCapture.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/HotKeys.h"
#include "platform/ui/CairoDrawing.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/StatusNotifierItem.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

struct X11Presenter::State {
    struct XWindow {
        Window* window = nullptr;
        xcb_window_t id = 0;
        bool argb = false;
        bool mapped = false;
        bool dirty = true;
        bool passThrough = false;
        // Translucent without a compositing manager: the server cannot blend, so the window is cut to
        // the pixels its picture covers (else its clear parts would show black over the screen).
        // Whether a compositor runs is asked when the window is first drawn, on the connection that
        // draws it: an overlay's drawing thread asks it, not the main loop.
        bool mayCut = false;
        bool cutDecided = false;
        bool cutToPicture = false;
        // The status item's own button (no tray shows it): a box with a body of its own that takes
        // clicks all over, lighter under the pointer and darker while pressed.
        bool statusButton = false;
        bool hover = false;
        bool pressed = false;
        std::string name;
        std::vector<xcb_rectangle_t> shapeRects;
        bool shaped = false;
        int x = 0, y = 0, width = 0, height = 0;
        // The overlay's last picture handed to the drawing thread was all clear, at this size.
        int clearWidth = 0, clearHeight = 0;
        // What the X window showed may be lost since its last picture was handed over (it was made,
        // mapped or exposed since): the next is laid on whole.
        bool exposed = true;
        // Mapped on the server (a standing overlay stays mapped while hidden, away from the screen).
        bool onServer = false;
        Image picture;
        cairo_surface_t* surface = nullptr;
    };

    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_visualtype_t* rootVisual = nullptr;
    xcb_visualtype_t* argbVisual = nullptr;
    xcb_colormap_t argbColormap = 0;
    xcb_atom_t wmProtocols = 0, wmDeleteWindow = 0, netWmState = 0, netWmStateAbove = 0;
    xcb_atom_t netWmName = 0, utf8String = 0;
    bool shape = false;
    xcb_atom_t compositorSelection = 0;
    // cairo's state for this connection. cairo keeps it by the connection's address: it must be
    // finished before the connection closes, or a later connection at the same address would get
    // this one's stale state and draw nothing.
    cairo_device_t* device = nullptr;
    // The primary monitor in root pixels: screen points count from its bottom left corner.
    int primaryX = 0, primaryY = 0, primaryHeight = 0;
    std::map<const Window*, XWindow> windows;
    bool drawScheduled = false;

    // The pictures of the effects' overlays (windows that let the mouse through and show one image
    // with an opacity: a screen's size each, drawn anew at every frame of a fade) are composed and
    // put on the server by a thread of their own, so that the main loop neither spends a frame's
    // worth of conversion nor waits for a busy server. Only the newest picture of each window waits
    // there.
    struct Drawing {
        int width = 0, height = 0;
        bool argb = false;
        bool cut = false;
        // The window's picture is `picture` laid on with this opacity. The picture is shared with
        // the view that made it and never changed: the opacity is applied as it is converted.
        double alpha = 1;
        std::shared_ptr<const Image> picture;
        // What the window showed may be lost: all of it is laid on again.
        bool whole = false;
    };
    std::mutex drawingMutex;
    std::condition_variable drawingWake;
    std::condition_variable drawingDone;
    std::map<xcb_window_t, Drawing> drawings;
    // The opacity of each window's last picture the server has taken from the drawing thread (0: a
    // clear one), on the screen while the window is.
    std::map<xcb_window_t, double> takenAlphas;
    bool drawingBusy = false;
    bool drawingStop = false;
    bool drawingHeld = false;
    std::thread drawer;
    // The drawing thread's own connection: what it sends never stands in the server's queue before a
    // question of the main loop's, which goes on the main connection.
    xcb_connection_t* drawC = nullptr;
    xcb_visualtype_t* drawRootVisual = nullptr;
    xcb_visualtype_t* drawArgbVisual = nullptr;
    cairo_device_t* drawDevice = nullptr;
    // Destroyed windows whose shapes the drawing thread is to forget.
    std::vector<xcb_window_t> forgottenDrawings;
    // The drawing thread's own: the shape last set on each window it drew, and whether the window is
    // cut to its picture (no compositor ran when it was first drawn).
    std::map<xcb_window_t, std::vector<xcb_rectangle_t>> drawnShapes;
    std::map<xcb_window_t, bool> drawnCuts;
    // The sizes of the overlays that may soon be shown (under drawingMutex), and the drawing thread's
    // own conversion surface for each, kept with its memory in place: a first picture then spends
    // no time on a screen's worth of new pages.
    std::vector<std::pair<int, int>> readySizes;
    bool readySizesChanged = false;
    std::map<std::pair<int, int>, cairo_surface_t*> conversions;
    // Windows whose pictures were withdrawn before any reached the screen (under drawingMutex): one
    // that the drawing thread took meanwhile is not laid on.
    std::set<xcb_window_t> withdrawnWindows;

    // With the server's rendering extension on the drawing thread's connection, each overlay's
    // picture is kept on the server at full opacity, in a pixmap of its own, and the server lays it
    // on the window with each frame's opacity: a fade's frames send no pixels, and a new picture
    // sends only the rows that differ from the one kept. A screen-sized picture then crosses the
    // connection about once per effect instead of once per frame, and the server stays free for the
    // main connection's questions. The drawing thread's own, but for the formats found at its start.
    xcb_render_pictformat_t rootFormat = 0, argbFormat = 0;
    struct KeptPicture {
        int width = 0, height = 0;
        xcb_render_picture_t window = 0;
        xcb_pixmap_t pixmap = 0;
        xcb_render_picture_t kept = 0;
        // What the pixmap holds (null: not known), and the opacity the window shows it with (below
        // 0: the window shows something else).
        std::shared_ptr<const Image> image;
        double alpha = -1;
    };
    std::map<xcb_window_t, KeptPicture> keptPictures;
    // Pixmaps of the overlay sizes that may soon be shown, their memory taken on the server: an
    // overlay's first picture takes one.
    std::map<std::pair<int, int>, xcb_pixmap_t> readyPixmaps;

    // Overlays stand by: mapping a screen-sized window with an alpha channel keeps the server busy
    // for a second or more at 8192x8192 (it makes and fills the window's own pixmap), and every
    // client's questions wait behind it. So an overlay's X window, once mapped, stays mapped: hidden,
    // it goes away from the screen, and when its window is destroyed it waits here for the next
    // overlay of its size (a few at most). The overlay sizes that may soon be shown get one ahead.
    struct StandingWindow {
        xcb_window_t id = 0;
        int width = 0, height = 0;
        cairo_surface_t* surface = nullptr;
    };
    std::vector<StandingWindow> standingWindows;
    std::vector<std::pair<int, int>> standingSizes;
    static constexpr int kAway = -32000;
    static constexpr std::size_t kMostStanding = 4;

    const Window* focused = nullptr;
    RunLoop::TimerId fadeTimer = 0;
    static constexpr auto kFadeFrame = std::chrono::milliseconds(16);
    bool lost = false;
    // The application listens for clicks outside its windows (an open menu): the pointer is held
    // so that they come here.
    bool outsideWanted = false;
    bool pointerHeld = false;
    int holdTries = 0;
    RunLoop::TimerId holdTimer = 0;
    // The hold is asked of the server without waiting (taken as held meanwhile): the replies are
    // taken off the connection by whichever thread reads it, and the newest question's answer is
    // handled on the main loop. Under eventsMutex.
    std::deque<unsigned> holdQuestions;
    std::optional<bool> holdAnswer;
    bool takeHoldReplies();
    void holdAnswered(bool held);

    // Keys and buttons pressed anywhere on the server, from its input extension's raw events (0: the
    // server has no such events).
    std::uint8_t xinputOpcode = 0;
    // The hot keys held on the root window for the application: (key code, modifiers).
    std::set<std::pair<xcb_keycode_t, std::uint16_t>> grabbedKeys;
    desktop::HotKeysListenerId hotKeysListener = 0;
    // The modifier keys down, as the raw events tell them in order (the server's state when asked
    // later may already be past a quick press).
    std::map<xcb_keycode_t, std::uint16_t> modifiersDown;
    // Raw input told to the global monitors once the server has said where the focus (for a key)
    // and the pointer were: asked without waiting when the raw event is handled, and taken off the
    // connection by whichever thread reads it; told on the main loop strictly in the order the raw
    // events came (a later one waits behind an earlier one unanswered); a click outside while the
    // pointer is held, told to the same listeners, keeps its place among them. Under eventsMutex.
    struct RawQuestion {
        std::uint16_t type = 0;
        std::optional<Event> outside;
        std::uint32_t button = 0;
        std::uint16_t virtualKey = 0, modifiers = 0;
        std::int64_t delta[2] = {0, 0};
        // The questions not answered yet, and the answers (nullopt: none).
        std::optional<unsigned> focusSequence, pointerSequence;
        std::uint64_t eventsBefore = 0;
        std::optional<xcb_get_input_focus_reply_t> focus;
        std::optional<xcb_query_pointer_reply_t> pointer;
        bool answered() const { return !focusSequence && !pointerSequence; }
    };
    std::deque<RawQuestion> rawQuestions;
    // Questions (raw input's, the key map's) or requests were made on the main loop, to be sent at
    // the end of handleEvents.
    bool unsent = false;
    void askForRaw(RawQuestion raw, bool focus);
    bool takeRawReplies();
    void rawAnswered(const RawQuestion& raw);
    void clickOutside(const Event& click);

    // Key symbols per key code, as the server maps them.
    std::uint8_t minKeycode = 0;
    int symsPerCode = 0;
    std::vector<xcb_keysym_t> keymap;
    // The key map asked anew without waiting (a mapping event), and its reply once taken off the
    // connection: the events read after the mapping event wait for it, so that each key is read
    // with the map of its time. Under eventsMutex.
    std::optional<unsigned> keymapQuestion;
    xcb_get_keyboard_mapping_reply_t* keymapReply = nullptr;

    std::uint32_t lastPressTime = 0;
    int lastPressX = -1000, lastPressY = -1000;
    int clickCount = 0;

    // The status items on the bus, and where a tray last activated each.
    std::map<const StatusItem*, std::unique_ptr<StatusNotifierItem>> trayItems;
    std::map<const StatusItem*, Point> activatedAt;

    // Events read by the reader thread, handled on the main loop.
    std::mutex eventsMutex;
    std::deque<xcb_generic_event_t*> events;
    // Where the server last said the pointer was (root pixels), while no event read since may have
    // moved it (the presenter's motion, a click, a crossing) and the program has not warped it; and a
    // count of such events, so that an answer asked before one of them is not kept. Under eventsMutex.
    std::optional<std::pair<int, int>> knownPointer;
    std::uint64_t pointerEvents = 0;
    // Questions of where the pointer is that the main loop sent without waiting (another program's
    // warp makes no event here, so what the server said last may be stale): their replies are taken
    // off the connection by whichever thread reads it, and the answers run on the main loop. Under
    // eventsMutex.
    struct PointerQuestion {
        unsigned sequence = 0;
        std::uint64_t eventsBefore = 0;
        std::function<void(std::optional<Point>)> answer;
        // Asked only so that the place as last known follows the pointer: no answer runs.
        bool follows = false;
        // Asked for a posted event's place: no overlay's picture waits for the answer.
        bool forPost = false;
    };
    std::deque<PointerQuestion> pointerQuestions;
    // Where the server last said the pointer was (a reply to any question) or the program last put
    // it (a warp), in root pixels, and the request that said or put it: a reply to a question sent
    // before a later one, or before a warp, does not undo it. What posted keys carry: never asked
    // for. The questions asked to follow the pointer and not answered yet. Under eventsMutex.
    std::optional<std::pair<int, int>> lastPointer;
    unsigned lastPointerSequence = 0;
    int followQuestions = 0;
    // The answers in root pixels: they become the desktop's points on the main loop, where the
    // primary monitor's place is kept.
    struct PointerAnswer {
        std::function<void(std::optional<Point>)> answer;
        std::optional<std::pair<int, int>> at;
        bool forPost = false;
    };
    std::vector<PointerAnswer> pointerAnswers;
    // When each pointer question whose answer has not run yet was asked (main loop). An overlay's
    // picture waits for those answers (an effect's start asks: another program may have moved the
    // pointer), so that the first picture on the screen shows the effect where the answer puts it;
    // a question waits no longer than kPointerAnswerWait, so that a starved server does not hold
    // the picture back for long.
    std::deque<Clock::time_point> unansweredPointerQuestions;
    static constexpr auto kPointerAnswerWait = platform::ui::kPointerAnswerWait;
    std::shared_ptr<RunLoopSource> source;
    std::thread reader;
    int wake[2] = {-1, -1};
    // The reader ends (readerStop) or, for tests, reads nothing while held: what arrives then is
    // read only by the waits of other threads. Under readerMutex.
    std::mutex readerMutex;
    std::condition_variable readerChanged;
    bool readerStop = false;
    bool readerHeld = false;
    bool readerParked = false;
    void wakeReader();

    ~State() {
        for (auto& [w, xw] : windows)
            if (xw.surface) cairo_surface_destroy(xw.surface);
        for (auto& standing : standingWindows)
            if (standing.surface) cairo_surface_destroy(standing.surface);
        for (auto* e : events) std::free(e);
        std::free(keymapReply);
    }

    // The connection, the reader thread and what other waits read off the connection
    // (X11Presenter.cpp).
    void learnServer(int screenNumber);
    void startReader();
    xcb_atom_t atom(const char* name);
    void findVisuals();
    cairo_device_t* cairoDevice(xcb_connection_t* on, xcb_visualtype_t* visual) const;
    void readScreens();
    bool takeArrived(bool read);
    void queueEvent(xcb_generic_event_t* e);
    void handOverQueuedEvents();
    void flush();
    // The reply to a request on the main connection, waited for on any thread. The wait reads what
    // else has come off the connection too (events, the answers to pointer questions) while the
    // reader thread, asleep in poll() until more bytes come, sees none of it: it goes to the main
    // loop from here. Every wait on the main connection goes through here.
    template <typename Reply, typename Cookie>
    Reply* replyTo(Reply* (*reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) {
        Reply* got = reply(c, cookie, nullptr);
        handOverQueuedEvents();
        return got;
    }
    // Whether the reply to the request `sequence` has come, taken into `got` (nullopt: an error).
    // Under eventsMutex, for a request whose reply no thread waits for.
    template <typename Reply>
    bool replyCame(unsigned sequence, std::optional<Reply>& got) {
        void* raw = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(c, sequence, &raw, &error)) return false;
        std::free(error);
        got.reset();
        if (raw) got = *static_cast<const Reply*>(raw);
        std::free(raw);
        return true;
    }
    // The server has handled every request sent before on the main connection.
    void roundTrip() { std::free(replyTo(xcb_get_input_focus_reply, xcb_get_input_focus(c))); }

    // The pointer's answers (X11PresenterPointer.cpp).
    void offerPointer();
    void withdrawPointer();
    std::optional<xcb_query_pointer_reply_t> pointerNow();
    void askPointer(std::function<void(std::optional<Point>)> answer);
    bool askPlace(std::function<void(std::optional<Point>)> answer);
    bool takePointerReplies();
    std::optional<Point> pointerPoint(bool asKnown);
    std::optional<std::pair<int, int>> pointerAsKnown();
    std::optional<Point> pointerPlace();
    void tellPointer(unsigned sequence, int x, int y);
    void pointerSaid(unsigned sequence, std::uint64_t eventsBefore,
                     const std::optional<xcb_query_pointer_reply_t>& reply);
    void followPointer();
    // The screen's pictures, on a connection of their own (X11PresenterCapture.cpp).
    void offerScreenPictures(const std::string& display, int screenNumber);

    // The events: keys, hot keys, raw input, the pointer's hold (X11PresenterEvents.cpp).
    void loadKeymap();
    void useKeymap(const xcb_get_keyboard_mapping_reply_t* reply);
    void askKeymap();
    bool takeKeymapReply();
    // What the key types without modifiers.
    std::uint32_t plainSymbolFor(std::uint8_t keycode) const {
        if (symsPerCode == 0 || keycode < minKeycode) return 0;
        const std::size_t base = std::size_t(keycode - minKeycode) * std::size_t(symsPerCode);
        return base < keymap.size() ? keymap[base] : 0;
    }
    std::optional<xcb_keycode_t> keycodeOfSymbol(std::uint32_t sym) const;
    std::uint32_t symbolFor(std::uint8_t keycode, std::uint16_t state) const;
    void holdHotKeys(bool send = true);
    void listenToRawInput();
    void rawInput(const xcb_ge_generic_event_t* ge);
    void rawMotion(const xcb_ge_generic_event_t* ge);
    void holdPointer();
    static constexpr int kHoldTries = 40;
    static constexpr auto kHoldRetry = std::chrono::milliseconds(50);
    void releasePointer();
    void followKeyWindow();
    void buttonLookChanged(xcb_window_t id, std::optional<bool> hover, std::optional<bool> pressed);

    // The windows, the overlays and their pictures (X11PresenterWindows.cpp).
    void rootFrame(const Window& w, int& x, int& y, int& width, int& height) const;
    Point trayPoint(std::int32_t x, std::int32_t y) const;
    Point screenPoint(xcb_window_t id, int ex, int ey, int rootX, int rootY) const;
    Window* windowOf(xcb_window_t id) {
        for (auto& [w, xw] : windows)
            if (xw.id == id) return xw.window;
        return nullptr;
    }
    // An X window of this program that the pointer's clicks go to.
    bool takesInput(xcb_window_t id) const {
        for (const auto& [w, xw] : windows)
            if (xw.id == id) return xw.mapped && !xw.passThrough;
        return false;
    }
    bool isStatusItemWindow(const Window& w, const StatusItem** which = nullptr) const;
    bool inTray(const Window& w) const;
    void setInputPassThrough(XWindow& xw);
    // Moves and sizes the X window to the window's frame, and sets what the mouse may do there.
    void configure(XWindow& xw);
    XWindow& create(Window& w);
    xcb_window_t makeXWindow(bool argb, bool bypass, int x, int y, int width, int height);
    bool standsBy(const XWindow& xw) const;
    bool takeStandingWindow(XWindow& xw);
    bool keepStanding(XWindow& xw);
    void moveAway(XWindow& xw);
    void prepareStandingWindows(const std::vector<std::pair<int, int>>& sizes);
    void nameWindow(XWindow& xw);
    void classifyWindow(xcb_window_t id);
    void restack();
    std::optional<xcb_get_selection_owner_cookie_t> askWhetherCompositorRuns(xcb_connection_t* on);
    static bool compositorRuns(xcb_connection_t* on, std::optional<xcb_get_selection_owner_cookie_t> asked);
    static std::array<std::uint8_t, 256> scaledOpacities(double alpha);
    void cutToPicture(xcb_connection_t* on, xcb_window_t id, const Image& p, std::vector<xcb_rectangle_t>& last,
                      bool& shaped, double alpha = 1);
    static cairo_surface_t* surfaceToWrite(int width, int height, cairo_surface_t* into);
    static cairo_surface_t* pictureSurface(const Image& p, double alpha = 1, cairo_surface_t* into = nullptr,
                                           int first = 0, int rows = -1);
    static cairo_surface_t* clearSurface(int width, int height, cairo_surface_t* into = nullptr);
    void draw(XWindow& xw);
    static void paintButtonBody(cairo_t* cr, const XWindow& xw);
    static Image trayIcon(const Image& picture);
    static bool fading(const View& view);
    // An overlay of the effects: a window that lets the mouse through and shows one picture.
    static bool isOverlay(const XWindow& xw) { return xw.window->ignoresMouseEvents() && !xw.statusButton; }
    // Whether overlays' pictures wait for the answer to a pointer question (main loop).
    bool overlaysWaitForPointer() {
        const auto now = platform::clock().now();
        for (const auto asked : unansweredPointerQuestions)
            if (now - asked < kPointerAnswerWait) return true;
        return false;
    }
    void drawDirty();

    // The drawing thread (X11PresenterDrawing.cpp).
    void startDrawing(const std::string& display, int screenNumber);
    void stopDrawing();
    void drawPictures();
    void putDrawing(xcb_window_t id, const Drawing& drawing, const Image& picture);
    void findRenderFormats();
    bool keepsPicture(const Drawing& drawing) const;
    cairo_surface_t* bandFor(int width, int height);
    KeptPicture& keptPictureOf(xcb_window_t id, const Drawing& drawing);
    bool putKept(xcb_window_t id, const Drawing& drawing, bool& laid);
    bool withdrawn(xcb_window_t id);
    void layKept(KeptPicture& kept, double alpha, int top, int bottom);
    void forgetKept(xcb_window_t id);
    void putPicture(xcb_drawable_t on, bool argb, int width, int height, cairo_surface_t* image);
    // An overlay's picture goes to the server a band of rows at a time, each converted into a
    // surface of one band (`band`, of the drawable's width) by `convert(first, rows)` just before it
    // is put: no screen-sized conversion surface is held beside the frames (drawing thread).
    static constexpr std::size_t kBandBytes = std::size_t(1) << 20;
    static int bandRows(int width, int height);
    bool putInBands(xcb_drawable_t on, bool argb, int width, int height, cairo_surface_t* band,
                    const std::function<void(int, int)>& convert, const std::function<bool()>& more = {},
                    int top = 0, int bottom = -1);
    void takeDrawnRoundTrip();
    bool drawingWaits();
    void keepConversionsReady(const std::vector<std::pair<int, int>>& sizes);
    void waitForDrawings();
    void forgetDrawing(xcb_window_t id);
};

}  // namespace platform::ui

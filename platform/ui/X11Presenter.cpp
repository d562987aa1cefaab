#include "platform/ui/X11PresenterState.h"

namespace platform::ui {

xcb_atom_t X11Presenter::State::atom(const char* name) {
    auto cookie = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = replyTo(xcb_intern_atom_reply, cookie);
    const xcb_atom_t a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
}

void X11Presenter::State::findVisuals() {
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual) rootVisual = v.data;
            if (d.data->depth == 32 && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && !argbVisual)
                argbVisual = v.data;
        }
    }
    if (argbVisual) {
        argbColormap = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, argbColormap, screen->root, argbVisual->visual_id);
    }
}

// cairo's state for a connection, made now: making it asks the server several questions, which
// the first window drawn would otherwise wait for.
cairo_device_t* X11Presenter::State::cairoDevice(xcb_connection_t* on, xcb_visualtype_t* visual) const {
    cairo_surface_t* probe = cairo_xcb_surface_create(on, screen->root, visual, 1, 1);
    cairo_device_t* made = cairo_device_reference(cairo_surface_get_device(probe));
    cairo_surface_destroy(probe);
    return made;
}

// The server's monitors as the desktop's screens, the primary one first.
void X11Presenter::State::readScreens() {
    std::vector<desktop::Screen> list;
    struct Monitor {
        int x, y, width, height;
        bool primary;
    };
    std::vector<Monitor> monitors;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        // Monitors need version 1.5, which the server speaks only to a client that asked for it.
        std::free(replyTo(xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5)));
        auto cookie = xcb_randr_get_monitors(c, screen->root, 1);
        if (auto* reply = replyTo(xcb_randr_get_monitors_reply, cookie)) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
                 xcb_randr_monitor_info_next(&it))
                monitors.push_back({it.data->x, it.data->y, it.data->width, it.data->height,
                                    bool(it.data->primary)});
            std::free(reply);
        }
    }
    if (monitors.empty())
        monitors.push_back({0, 0, screen->width_in_pixels, screen->height_in_pixels, true});
    std::stable_partition(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    primaryX = monitors.front().x;
    primaryY = monitors.front().y;
    primaryHeight = monitors.front().height;
    std::uint32_t displayId = 1;
    for (const auto& m : monitors) {
        desktop::Screen s;
        s.displayId = displayId++;
        s.frame = {{double(m.x - primaryX), double(primaryY + primaryHeight - (m.y + m.height))},
                   double(m.width), double(m.height)};
        s.visibleFrame = s.frame;
        s.scale = 1.0;
        list.push_back(s);
    }
    if (list != ui::screens()) changeScreenConfiguration(std::move(list));
}

// Takes what has come off the connection for the main loop: what the socket holds when `read`
// (the reader thread and the main loop), then the answers to the questions asked without waiting
// (the pointer's, the hold's, raw input's), then the events that looking for an answer read
// besides (xcb reads the socket then too), which would otherwise wait in xcb's queue for more
// bytes to wake the reader. True when anything was taken. Under eventsMutex.
bool X11Presenter::State::takeArrived(bool read) {
    bool any = false;
    while (xcb_generic_event_t* e = read ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)) {
        queueEvent(e);
        any = true;
    }
    any = takePointerReplies() || any;
    any = takeHoldReplies() || any;
    any = takeRawReplies() || any;
    any = takeKeymapReply() || any;
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) {
        queueEvent(e);
        any = true;
    }
    return any;
}

// Queues an event read off the connection for the main loop; one that may have moved the pointer
// makes what the server said of it before stale. Under eventsMutex.
void X11Presenter::State::queueEvent(xcb_generic_event_t* e) {
    const std::uint8_t type = e->response_type & 0x7f;
    const bool pointerMoved =
        type == XCB_MOTION_NOTIFY || type == XCB_ENTER_NOTIFY || type == XCB_LEAVE_NOTIFY ||
        type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE ||
        (type == XCB_GE_GENERIC && xinputOpcode &&
         reinterpret_cast<const xcb_ge_generic_event_t*>(e)->extension == xinputOpcode);
    if (pointerMoved) {
        knownPointer.reset();
        ++pointerEvents;
    }
    events.push_back(e);
}

// Events read off the connection while this thread waited for a reply or wrote requests (xcb
// reads what has come while it writes): the reader no longer sees them, so they go to the main
// loop from here.
void X11Presenter::State::handOverQueuedEvents() {
    std::lock_guard<std::mutex> lock(eventsMutex);
    if (takeArrived(false) && source) source->signal();
}

// Sends what is queued on the main connection, and hands over what the writing read.
void X11Presenter::State::flush() {
    xcb_flush(c);
    handOverQueuedEvents();
}

X11Presenter::X11Presenter() : s_(std::make_unique<State>()) {}

X11Presenter::~X11Presenter() {
    s_->withdrawPointer();
    if (s_->hotKeysListener) desktop::removeHotKeysListener(s_->hotKeysListener);
    s_->stopDrawing();
    {
        std::lock_guard<std::mutex> lock(s_->readerMutex);
        s_->readerStop = true;
    }
    s_->readerChanged.notify_all();
    s_->wakeReader();
    if (s_->reader.joinable()) s_->reader.join();
    if (s_->source) RunLoop::main()->removeSource(s_->source);
    if (s_->fadeTimer) RunLoop::main()->cancelTimer(s_->fadeTimer);
    if (s_->holdTimer) RunLoop::main()->cancelTimer(s_->holdTimer);
    for (int& w : s_->wake)
        if (w >= 0) ::close(w), w = -1;
    s_->trayItems.clear();
    for (auto& [w, xw] : s_->windows)
        if (xw.surface) cairo_surface_destroy(xw.surface), xw.surface = nullptr;
    for (auto& standing : s_->standingWindows)
        if (standing.surface) cairo_surface_destroy(standing.surface), standing.surface = nullptr;
    if (s_->device) {
        cairo_device_finish(s_->device);
        cairo_device_destroy(s_->device);
    }
    if (s_->c) xcb_disconnect(s_->c);
}

// What the program needs to know of the server and its screen, asked once at the start; the raw
// input of every device is asked for.
void X11Presenter::State::learnServer(int screenNumber) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    screen = it.data;
    findVisuals();
    if (rootVisual) device = cairoDevice(c, rootVisual);
    loadKeymap();
    wmProtocols = atom("WM_PROTOCOLS");
    wmDeleteWindow = atom("WM_DELETE_WINDOW");
    netWmState = atom("_NET_WM_STATE");
    netWmStateAbove = atom("_NET_WM_STATE_ABOVE");
    netWmName = atom("_NET_WM_NAME");
    utf8String = atom("UTF8_STRING");
    const xcb_query_extension_reply_t* shapes = xcb_get_extension_data(c, &xcb_shape_id);
    shape = shapes && shapes->present;
    compositorSelection = atom(("_NET_WM_CM_S" + std::to_string(screenNumber)).c_str());
    readScreens();
    listenToRawInput();
}

// The reader waits on the connection and queues what arrives; the main loop handles it.
void X11Presenter::State::startReader() {
    reader = std::thread([this] {
        const int fd = xcb_get_file_descriptor(c);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(readerMutex);
                readerParked = readerHeld && !readerStop;
                readerChanged.notify_all();
                readerChanged.wait(lock, [this] { return !readerHeld || readerStop; });
                readerParked = false;
                if (readerStop) return;
            }
            // What the waits of other threads read off the connection before this thread started, or
            // since it last looked, is taken before waiting for more.
            bool any = false;
            bool broken = false;
            {
                std::lock_guard<std::mutex> lock(eventsMutex);
                any = takeArrived(true);
                broken = xcb_connection_has_error(c);
            }
            if (any || broken) source->signal();
            if (broken) return;
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) {
                char bytes[16];
                while (::read(wake[0], bytes, sizeof bytes) > 0) {
                }
            }
        }
    });
}

// Wakes the reader from its wait on the connection, to end or stand still.
void X11Presenter::State::wakeReader() {
    if (wake[1] < 0) return;
    const char byte = 1;
    while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void X11Presenter::holdReaderForTesting(bool held) {
    State& s = *s_;
    std::unique_lock<std::mutex> lock(s.readerMutex);
    s.readerHeld = held;
    s.readerChanged.notify_all();
    if (!held || !s.reader.joinable()) return;
    lock.unlock();
    s.wakeReader();
    lock.lock();
    s.readerChanged.wait(lock, [&] { return s.readerParked || s.readerStop; });
}

std::shared_ptr<X11Presenter> X11Presenter::connect(const std::string& display, std::string* why) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        *why = "no X server answers at \"" + (display.empty() ? std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") : display) + "\"";
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    // A write to a server that went away must fail, not end the program.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);

    std::shared_ptr<X11Presenter> p(new X11Presenter);
    State& s = *p->s_;
    s.c = c;
    s.learnServer(screenNumber);

    if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = "no pipe for the X event reader";
        return nullptr;
    }
    std::weak_ptr<X11Presenter> weak = p;
    s.source = RunLoopSource::create([weak] {
        if (auto self = weak.lock()) self->handleEvents();
    });
    RunLoop::main()->addSource(s.source);
    // Hot keys registered now or later are held on the server while they are registered.
    std::weak_ptr<X11Presenter> weakSelf = p;
    s.hotKeysListener = desktop::addHotKeysListener([weakSelf] {
        if (auto self = weakSelf.lock()) self->s_->holdHotKeys();
    });
    s.holdHotKeys();
    s.startReader();
    s.startDrawing(display, screenNumber);
    s.offerPointer();
    s.offerScreenPictures(display, screenNumber);
    s.flush();
    // Windows are pictured on the connecting (main) thread, also while the effects' renderer loads.
    detail::preparePictureCanvas();
    return p;
}

bool X11Presenter::isConnected() const { return !s_->lost && !xcb_connection_has_error(s_->c); }

xcb_connection_t* X11Presenter::connection() const { return s_->c; }

bool X11Presenter::sync() {
    State& s = *s_;
    if (s.lost) return false;
    if (!xcb_connection_has_error(s.c)) s.roundTrip();
    if (!handleEvents()) return false;
    s.drawDirty();
    s.waitForDrawings();
    if (!xcb_connection_has_error(s.c)) s.roundTrip();
    return !xcb_connection_has_error(s.c);
}

namespace {
// The desktop's opener of addresses, found on the PATH.
std::optional<std::string> desktopOpener() {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/xdg-open";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

std::string startPresenterFromEnvironment() {
    const char* forced = std::getenv("VELMORA_DISPLAY");
    if (forced && std::string(forced) == "offscreen") {
        log(LogLevel::Debug, "windows stay off-screen (VELMORA_DISPLAY=offscreen)");
        return "offscreen";
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        log(LogLevel::Debug, "no DISPLAY: windows stay off-screen");
        return "offscreen";
    }
    std::string why;
    auto p = X11Presenter::connect(display, &why);
    if (!p) {
        logf(LogLevel::Warning, "windows stay off-screen: %s", why.c_str());
        return "offscreen";
    }
    setPresenter(p);
    // Links open in the desktop's browser, through its opener.
    if (auto opener = desktopOpener())
        desktop::setURLOpener(desktop::commandURLOpener(*opener));
    else
        log(LogLevel::Warning, "no xdg-open on the PATH: links stay in the simulated workspace");
    // Windows already shown (and the status items) appear now.
    for (Window* w : Window::orderedWindows()) p->windowShown(*w);
    StatusBar::systemStatusBar().layout();
    logf(LogLevel::Info, "windows are shown on the X server at %s", display);
    return "x11";
}

}  // namespace platform::ui

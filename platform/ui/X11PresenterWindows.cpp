#include "platform/ui/X11PresenterState.h"

namespace platform::ui {

namespace {
constexpr const char* kTrayItemId = "velmora-presentation";
}  // namespace

// A window's frame in root pixels.
void X11Presenter::State::rootFrame(const Window& w, int& x, int& y, int& width, int& height) const {
    // The pixels the frame touches, within what the protocol can place (16-bit coordinates): a
    // frame far off or not a number never reaches an integer conversion unchecked.
    const Rect f = w.frame();
    auto pixel = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -30000.0, 30000.0); };
    const double left = std::floor(pixel(f.origin.x)), right = std::ceil(pixel(f.origin.x + f.width));
    const double bottom = std::floor(pixel(f.origin.y)), top = std::ceil(pixel(f.origin.y + f.height));
    width = int(std::clamp(right - left, 1.0, 30000.0));
    height = int(std::clamp(top - bottom, 1.0, 30000.0));
    x = int(std::clamp(double(primaryX) + left, -30000.0, 30000.0));
    y = int(std::clamp(double(primaryY + primaryHeight) - top, -30000.0, 30000.0));
}

// A point a tray gave (root pixels, any 32-bit values) as a screen point on the server's root:
// clamped before any arithmetic.
Point X11Presenter::State::trayPoint(std::int32_t x, std::int32_t y) const {
    const std::int64_t cx = std::clamp<std::int64_t>(x, 0, std::int64_t(screen->width_in_pixels) - 1);
    const std::int64_t cy = std::clamp<std::int64_t>(y, 0, std::int64_t(screen->height_in_pixels) - 1);
    return {double(cx - primaryX), double(std::int64_t(primaryY) + primaryHeight - cy)};
}

// A pixel of an X window (or of the root) as a screen point, at the pixel's centre.
Point X11Presenter::State::screenPoint(xcb_window_t id, int ex, int ey, int rootX, int rootY) const {
    for (const auto& [w, xw] : windows) {
        if (xw.id != id) continue;
        const Rect f = w->frame();
        return {f.origin.x + ex + 0.5, f.origin.y + f.height - ey - 0.5};
    }
    return {double(rootX - primaryX) + 0.5, double(primaryY + primaryHeight - rootY) - 0.5};
}

bool X11Presenter::State::isStatusItemWindow(const Window& w, const StatusItem** which) const {
    for (StatusItem* item : StatusBar::systemStatusBar().items())
        if (item->button().window() == &w) {
            if (which) *which = item;
            return true;
        }
    return false;
}

// A status item that a tray shows needs no window of its own on the server.
bool X11Presenter::State::inTray(const Window& w) const {
    const StatusItem* item = nullptr;
    if (!isStatusItemWindow(w, &item)) return false;
    auto it = trayItems.find(item);
    return it != trayItems.end() && it->second && it->second->hasWatcher();
}

void X11Presenter::State::setInputPassThrough(XWindow& xw) {
    const bool wanted = xw.window->ignoresMouseEvents();
    if (!shape || wanted == xw.passThrough) return;
    xw.passThrough = wanted;
    if (wanted)
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, xw.id, 0, 0, 0,
                             nullptr);
    else
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, xw.id, 0, 0, XCB_NONE);
}

X11Presenter::State::XWindow& X11Presenter::State::create(Window& w) {
    XWindow& xw = windows[&w];
    xw.window = &w;
    if (xw.id) return xw;
    rootFrame(w, xw.x, xw.y, xw.width, xw.height);
    // Borderless windows are menus, overlays and the status button: the window manager keeps
    // out of them.
    const bool bypass = !(w.styleMask() & Window::kTitledStyle);
    xw.statusButton = isStatusItemWindow(w);
    xw.argb = !w.isOpaque() && argbVisual && !xw.statusButton;
    xw.mayCut = !w.isOpaque() && shape && !xw.statusButton;
    if (!takeStandingWindow(xw)) {
        xw.id = makeXWindow(xw.argb, bypass, xw.x, xw.y, xw.width, xw.height);
        classifyWindow(xw.id);
        if (wmProtocols && wmDeleteWindow)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.id, wmProtocols, XCB_ATOM_ATOM, 32, 1,
                                &wmDeleteWindow);
        if (!bypass && w.level() > Window::kNormalLevel && netWmState && netWmStateAbove)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.id, netWmState, XCB_ATOM_ATOM, 32, 1,
                                &netWmStateAbove);
        xw.surface = cairo_xcb_surface_create(c, xw.id, xw.argb ? argbVisual : rootVisual, xw.width, xw.height);
        if (!device) device = cairo_device_reference(cairo_surface_get_device(xw.surface));
    }
    nameWindow(xw);
    setInputPassThrough(xw);
    return xw;
}

// A new X window of the program's.
xcb_window_t X11Presenter::State::makeXWindow(bool argb, bool bypass, int x, int y, int width, int height) {
    const xcb_window_t id = xcb_generate_id(c);
    // No background of the server's own: what it would paint on each exposure (a moving
    // overlay's cut changes with every frame) would flash until the picture comes.
    const std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                               XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
    const std::uint32_t values[] = {
        XCB_BACK_PIXMAP_NONE, 0, bypass ? 1u : 0u,
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
            XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
            XCB_EVENT_MASK_STRUCTURE_NOTIFY |
            XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW,
        argb ? argbColormap : screen->default_colormap};
    xcb_create_window(c, argb ? 32 : XCB_COPY_FROM_PARENT, id, screen->root, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      argb ? argbVisual->visual_id : screen->root_visual, mask, values);
    return id;
}

// Whether the window's X window stands by when hidden or destroyed: an overlay of a size that may
// soon be shown, with an alpha channel, whose pictures the drawing thread puts through the rendering
// extension.
bool X11Presenter::State::standsBy(const XWindow& xw) const {
    return drawer.joinable() && argbFormat && xw.argb && isOverlay(xw) &&
           std::find(standingSizes.begin(), standingSizes.end(), std::pair{xw.width, xw.height}) !=
               standingSizes.end();
}

// Gives the overlay a standing X window of its size (already mapped, away from the screen): true
// when one was there.
bool X11Presenter::State::takeStandingWindow(XWindow& xw) {
    if (!standsBy(xw)) return false;
    const auto it = std::find_if(standingWindows.begin(), standingWindows.end(), [&](const StandingWindow& s) {
        return s.width == xw.width && s.height == xw.height;
    });
    if (it == standingWindows.end()) return false;
    xw.id = it->id;
    xw.surface = it->surface;
    xw.onServer = true;
    // Where it stands: the window's own place is set when it is shown.
    xw.x = xw.y = kAway;
    standingWindows.erase(it);
    return true;
}

// Keeps a destroyed overlay's X window standing for the next overlay of its size: false when it
// cannot (the caller destroys it).
bool X11Presenter::State::keepStanding(XWindow& xw) {
    if (!standsBy(xw) || !xw.onServer || standingWindows.size() >= kMostStanding) return false;
    moveAway(xw);
    standingWindows.push_back({xw.id, xw.width, xw.height, xw.surface});
    xw.surface = nullptr;
    return true;
}

// Hides a standing overlay: it goes away from the screen, still mapped.
void X11Presenter::State::moveAway(XWindow& xw) {
    if (xw.x == kAway && xw.y == kAway) return;
    xw.x = xw.y = kAway;
    const std::int32_t away[] = {kAway, kAway};
    xcb_configure_window(c, xw.id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, away);
}

// Standing X windows for the overlay sizes that may soon be shown, mapped now, away from the screen:
// an effect's first press then maps nothing.
void X11Presenter::State::prepareStandingWindows(const std::vector<std::pair<int, int>>& sizes) {
    if (lost || !drawer.joinable() || !argbFormat || !argbVisual) return;
    standingSizes = sizes;
    // Those of sizes no longer asked for go.
    std::erase_if(standingWindows, [&](const StandingWindow& standing) {
        if (std::find(sizes.begin(), sizes.end(), std::pair{standing.width, standing.height}) != sizes.end())
            return false;
        if (standing.surface) cairo_surface_destroy(standing.surface);
        xcb_destroy_window(c, standing.id);
        return true;
    });
    for (const auto& size : sizes) {
        const auto [width, height] = size;
        const bool ready = std::any_of(standingWindows.begin(), standingWindows.end(), [&](const StandingWindow& s) {
            return std::pair{s.width, s.height} == size;
        });
        if (ready || standingWindows.size() >= kMostStanding) continue;
        StandingWindow standing{makeXWindow(true, true, kAway, kAway, width, height), width, height, nullptr};
        standing.surface = cairo_xcb_surface_create(c, standing.id, argbVisual, width, height);
        if (shape)
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, standing.id, 0,
                                 0, 0, nullptr);
        classifyWindow(standing.id);
        xcb_map_window(c, standing.id);
        standingWindows.push_back(standing);
    }
    flush();
}

// The name a desktop shows for the X window (its title bar, its list of windows, a screen
// reader): the window's title, else the program's name.
void X11Presenter::State::nameWindow(XWindow& xw) {
    std::string name = xw.window->title();
    if (name.empty()) name = Bundle::main().displayName();
    if (name.empty()) name = kTrayItemId;
    if (name == xw.name) return;
    xw.name = name;
    const auto type = utf8String ? utf8String : xcb_atom_t(XCB_ATOM_STRING);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.id, XCB_ATOM_WM_NAME, type, 8, std::uint32_t(name.size()),
                        name.data());
    if (netWmName && utf8String)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.id, netWmName, utf8String, 8,
                            std::uint32_t(name.size()), name.data());
}

// What window managers and task bars group the program's windows by and name the group after:
// the instance is the program's name as it was started (as X programs take it from their first
// argument), the class the application's name.
void X11Presenter::State::classifyWindow(xcb_window_t id) {
    std::string instance = program_invocation_short_name;
    std::string application = Bundle::main().displayName();
    if (instance.empty()) instance = kTrayItemId;
    if (application.empty()) application = instance;
    const std::string value = instance + '\0' + application + '\0';
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        std::uint32_t(value.size()), value.data());
}

// Stacks the shown X windows as the toolkit orders its windows: higher levels, then the latest
// ordered front, on top.
void X11Presenter::State::restack() {
    auto order = Window::orderedWindows();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto found = windows.find(*it);
        if (found == windows.end() || !found->second.mapped) continue;
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, found->second.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
}

// Whether a compositor runs, asked on that connection now and its answer waited for by the
// second call: what is done between overlaps the round trip.
std::optional<xcb_get_selection_owner_cookie_t> X11Presenter::State::askWhetherCompositorRuns(xcb_connection_t* on) {
    if (!compositorSelection) return std::nullopt;
    const auto asked = xcb_get_selection_owner(on, compositorSelection);
    xcb_flush(on);
    return asked;
}

bool X11Presenter::State::compositorRuns(xcb_connection_t* on, std::optional<xcb_get_selection_owner_cookie_t> asked) {
    if (!asked) return false;
    auto* reply = xcb_get_selection_owner_reply(on, *asked, nullptr);
    const bool runs = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return runs;
}

// Each opacity of a picture's pixels laid on with `alpha`, rounded as the picture's own are.
std::array<std::uint8_t, 256> X11Presenter::State::scaledOpacities(double alpha) {
    std::array<std::uint8_t, 256> scaled{};
    for (std::size_t a = 0; a < scaled.size(); ++a)
        scaled[a] = alpha >= 1 ? std::uint8_t(a) : std::uint8_t(double(a) * std::max(alpha, 0.0) + 0.5);
    return scaled;
}

// The window's shape: the runs of each row where the picture, laid on with `alpha`, is not
// clear. `last` is the shape set before (none when `shaped` is false); an unchanged one is not
// sent again.
void X11Presenter::State::cutToPicture(xcb_connection_t* on, xcb_window_t id, const Image& p, std::vector<xcb_rectangle_t>& last,
                  bool& shaped, double alpha) {
    const auto opacity = scaledOpacities(alpha);
    std::vector<xcb_rectangle_t> rects;
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* row = p.rgba.data() + std::size_t(y) * std::size_t(p.width) * 4;
        for (int x = 0; x < p.width;) {
            if (opacity[row[std::size_t(x) * 4 + 3]] == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < p.width && opacity[row[std::size_t(x) * 4 + 3]] != 0) ++x;
            rects.push_back({std::int16_t(start), std::int16_t(y), std::uint16_t(x - start), 1});
        }
    }
    if (shaped && rects.size() == last.size() &&
        std::equal(rects.begin(), rects.end(), last.begin(), [](const auto& a, const auto& b) {
            return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
        }))
        return;
    last = std::move(rects);
    shaped = true;
    xcb_shape_rectangles(on, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, id, 0, 0,
                         std::uint32_t(last.size()), last.data());
}

// `into` made ready to be written by hand, else a new image surface of that size.
cairo_surface_t* X11Presenter::State::surfaceToWrite(int width, int height, cairo_surface_t* into) {
    if (!into) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(into);
    return into;
}

// The picture laid on with `alpha` as premultiplied ARGB, as cairo paints it: its `rows` rows
// from `first` on (all by default) into `into` (an image surface of the picture's width and at
// least that many rows), else into a new surface of the picture's size.
cairo_surface_t* X11Presenter::State::pictureSurface(const Image& p, double alpha, cairo_surface_t* into,
                                       int first, int rows) {
    const auto opacity = scaledOpacities(alpha);
    if (rows < 0) rows = p.height;
    cairo_surface_t* image = surfaceToWrite(p.width, p.height, into);
    const int stride = cairo_image_surface_get_stride(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    for (int row = 0; row < rows; ++row) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + std::size_t(row) * std::size_t(stride));
        const std::uint8_t* in = p.rgba.data() + std::size_t(first + row) * std::size_t(p.width) * 4;
        for (int col = 0; col < p.width; ++col, in += 4) {
            const std::uint32_t a = opacity[in[3]];
            auto pre = [a](std::uint32_t v) { return (v * a + 127) / 255; };
            out[col] = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
        }
    }
    cairo_surface_mark_dirty(image);
    return image;
}

// A clear picture of that size: into `into` (an image surface of that size), else into a new
// surface.
cairo_surface_t* X11Presenter::State::clearSurface(int width, int height, cairo_surface_t* into) {
    cairo_surface_t* image = surfaceToWrite(width, height, into);
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS)
        std::memset(cairo_image_surface_get_data(image), 0,
                    std::size_t(cairo_image_surface_get_stride(image)) * std::size_t(height));
    cairo_surface_mark_dirty(image);
    return image;
}

void X11Presenter::State::draw(XWindow& xw) {
    xw.dirty = false;
    if (!xw.mapped || !xw.surface) return;
    if (drawer.joinable() && xw.window->ignoresMouseEvents() && !xw.statusButton)
        if (auto layer = xw.window->pictureLayer()) {
            // An overlay whose view has shown nothing yet (an effect's waiting for its drawable)
            // stays clear at every frame of its fade: put once, not a screen's worth of clear
            // pixels per frame for the drawing thread and the server while the drawable is made.
            if (!layer->first && xw.clearWidth == xw.width && xw.clearHeight == xw.height) return;
            xw.clearWidth = layer->first ? 0 : xw.width;
            xw.clearHeight = layer->first ? 0 : xw.height;
            {
                std::lock_guard<std::mutex> lock(drawingMutex);
                Drawing& next = drawings[xw.id];
                next.whole = next.whole || xw.exposed;
                next.width = xw.width;
                next.height = xw.height;
                next.argb = xw.argb;
                next.cut = xw.mayCut;
                next.picture = std::move(layer->first);
                next.alpha = layer->second;
            }
            xw.exposed = false;
            // The window's making and mapping reach the server before the picture does.
            flush();
            drawingWake.notify_one();
            return;
        }
    xw.window->picture(xw.picture, 1.0);
    const Image& p = xw.picture;
    if (p.width <= 0 || p.height <= 0) return;
    // Cut first: what is painted outside the window's shape is lost.
    if (xw.mayCut && !xw.cutDecided) {
        xw.cutToPicture = !compositorRuns(c, askWhetherCompositorRuns(c));
        xw.cutDecided = true;
        // Events read off the connection while waiting for the answer go to the main loop.
        handOverQueuedEvents();
    }
    if (xw.cutToPicture) cutToPicture(c, xw.id, p, xw.shapeRects, xw.shaped);
    cairo_surface_t* image = pictureSurface(p);
    cairo_t* cr = cairo_create(xw.surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (xw.statusButton) {
        paintButtonBody(cr, xw);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(xw.surface);
    cairo_surface_destroy(image);
}

// The stand-alone status button's body under its picture: a light box with a dark edge, so it
// shows on any desktop and a template glyph (drawn black) shows on it.
void X11Presenter::State::paintButtonBody(cairo_t* cr, const XWindow& xw) {
    const double shade = xw.pressed ? 0.66 : xw.hover ? 0.97 : 0.86;
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    cairo_paint(cr);
    cairo_rectangle(cr, 1, 1, xw.width - 2, xw.height - 2);
    cairo_set_source_rgb(cr, shade, shade, shade);
    cairo_fill(cr);
}

// The button's picture for a tray: a template glyph (drawn dark) gets a light edge, so that it
// shows on dark panels as on light ones.
Image X11Presenter::State::trayIcon(const Image& picture) {
    if (picture.width <= 0 || picture.height <= 0) return picture;
    Image out = picture;
    const int w = picture.width, h = picture.height;
    auto alpha = [&](int x, int y) {
        return x < 0 || y < 0 || x >= w || y >= h ? 0 : int(picture.rgba[(std::size_t(y) * w + x) * 4 + 3]);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int edge = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) edge = std::max(edge, alpha(x + dx, y + dy));
            std::uint8_t* p = &out.rgba[(std::size_t(y) * w + x) * 4];
            const int a = p[3];
            // The glyph over a white edge as wide as one pixel around it.
            const int outA = a + edge * (255 - a) / 255;
            if (outA == 0) continue;
            for (int ch = 0; ch < 3; ++ch) p[ch] = std::uint8_t((p[ch] * a + 255 * edge * (255 - a) / 255) / outA);
            p[3] = std::uint8_t(outA);
        }
    return out;
}

// Opacity and move animations are worked out when a picture is drawn, not announced step by
// step: while one runs in a shown window, the window is drawn again at the display's pace.
bool X11Presenter::State::fading(const View& view) {
    if (view.presentedAlphaValue() != view.alphaValue() || view.presentedFrame() != view.frame())
        return true;
    for (const auto& child : view.subviews())
        if (fading(*child)) return true;
    return false;
}

void X11Presenter::State::drawDirty() {
    drawScheduled = false;
    if (lost) return;
    followKeyWindow();
    bool again = false;
    const bool overlaysWait = overlaysWaitForPointer();
    for (auto& [w, xw] : windows) {
        if (!xw.dirty) continue;
        // Looked at again at the next frame, and drawn at once when the answer has run.
        if (overlaysWait && xw.mapped && isOverlay(xw)) {
            again = true;
            continue;
        }
        draw(xw);
        if (xw.mapped && w->contentView() && fading(*w->contentView())) {
            xw.dirty = true;
            again = true;
        }
    }
    // Waiting for replies here (cairo asks the server things) may have read events off the
    // connection, where the reader no longer sees them.
    flush();
    if (again && !fadeTimer) {
        fadeTimer = RunLoop::main()->addTimer(kFadeFrame, [this] {
            fadeTimer = 0;
            if (!drawScheduled) drawDirty();
        });
    }
}

std::uint32_t X11Presenter::xWindowOf(const Window& window) const {
    auto it = s_->windows.find(&window);
    return it == s_->windows.end() ? 0 : it->second.id;
}

std::optional<Image> X11Presenter::screenshot(const Window& window) {
    auto it = s_->windows.find(&window);
    if (it == s_->windows.end() || s_->lost) return std::nullopt;
    const auto& xw = it->second;
    auto cookie = xcb_get_image(s_->c, XCB_IMAGE_FORMAT_Z_PIXMAP, xw.id, 0, 0, std::uint16_t(xw.width),
                                std::uint16_t(xw.height), ~0u);
    xcb_get_image_reply_t* reply = s_->replyTo(xcb_get_image_reply, cookie);
    if (!reply) return std::nullopt;
    Image image;
    image.width = xw.width;
    image.height = xw.height;
    image.rgba.resize(std::size_t(xw.width) * std::size_t(xw.height) * 4);
    if (std::size_t(xcb_get_image_data_length(reply)) >= image.rgba.size())
        image = opaqueImageFromBgrx(xcb_get_image_data(reply), xw.width, xw.height);
    std::free(reply);
    return image;
}

std::optional<std::string> X11Presenter::statusItemBusName(const StatusItem& item) const {
    auto it = s_->trayItems.find(&item);
    if (it == s_->trayItems.end() || !it->second) return std::nullopt;
    return it->second->busName();
}

void X11Presenter::windowShown(Window& w) {
    State& s = *s_;
    if (s.lost || s.inTray(w)) return;
    auto& xw = s.create(w);
    const bool wasShown = xw.mapped;
    xw.mapped = true;
    s.configure(xw);
    xw.dirty = true;
    xw.exposed = true;
    xw.clearWidth = xw.clearHeight = 0;
    if (s.drawer.joinable()) {
        std::lock_guard<std::mutex> lock(s.drawingMutex);
        s.withdrawnWindows.erase(xw.id);
        // Shown again: nothing of it is on the screen until a picture laid on now reaches the server.
        if (!wasShown) s.takenAlphas.erase(xw.id);
    }
    if (!xw.onServer) xcb_map_window(s.c, xw.id);
    xw.onServer = true;
    s.restack();
    windowContentChanged(w);
}

void X11Presenter::windowHidden(Window& w) {
    State& s = *s_;
    auto it = s.windows.find(&w);
    if (s.lost || it == s.windows.end()) return;
    if (s.focused == &w) s.focused = nullptr;
    auto& xw = it->second;
    xw.mapped = false;
    if (s.standsBy(xw)) {
        s.moveAway(xw);
    } else {
        xcb_unmap_window(s.c, xw.id);
        xw.onServer = false;
    }
    s.flush();
}

void X11Presenter::windowChanged(Window& w) {
    State& s = *s_;
    auto it = s.windows.find(&w);
    if (s.lost || it == s.windows.end()) return;
    s.configure(it->second);
    s.restack();
    windowContentChanged(w);
}

void X11Presenter::State::configure(XWindow& xw) {
    const Window& w = *xw.window;
    int x, y, width, height;
    rootFrame(w, x, y, width, height);
    if (!xw.mapped && xw.onServer && standsBy(xw)) x = y = kAway;
    if (x != xw.x || y != xw.y || width != xw.width || height != xw.height) {
        const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y), std::uint32_t(width),
                                        std::uint32_t(height)};
        xcb_configure_window(c, xw.id,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        if (width != xw.width || height != xw.height) {
            cairo_xcb_surface_set_size(xw.surface, width, height);
            xw.dirty = true;
        }
        xw.x = x, xw.y = y, xw.width = width, xw.height = height;
    }
    nameWindow(xw);
    setInputPassThrough(xw);
}

void X11Presenter::windowContentChanged(Window& w) {
    State& s = *s_;
    // A status item's button drew anew (its disabled look came or went): the tray's icon follows.
    const StatusItem* item = nullptr;
    if (!s.lost && s.isStatusItemWindow(w, &item))
        if (auto tray = s.trayItems.find(item); tray != s.trayItems.end() && tray->second && w.frame().width > 0)
            tray->second->setIcon(State::trayIcon(w.picture(1.0)));
    auto it = s.windows.find(&w);
    if (s.lost || it == s.windows.end()) return;
    it->second.dirty = true;
    if (s.drawScheduled) return;
    s.drawScheduled = true;
    std::weak_ptr<X11Presenter> weak = weak_from_this();
    RunLoop::main()->perform([weak] {
        if (auto p = weak.lock()) p->s_->drawDirty();
    });
}

void X11Presenter::windowDestroyed(Window& w) {
    State& s = *s_;
    auto it = s.windows.find(&w);
    if (it == s.windows.end()) return;
    if (s.focused == &w) s.focused = nullptr;
    s.forgetDrawing(it->second.id);
    if (!s.lost && s.keepStanding(it->second)) {
        s.flush();
    } else {
        if (it->second.surface) cairo_surface_destroy(it->second.surface);
        if (!s.lost) {
            xcb_destroy_window(s.c, it->second.id);
            s.flush();
        }
    }
    s.windows.erase(it);
}

void X11Presenter::statusItemChanged(StatusItem& item) {
    State& s = *s_;
    auto found = s.trayItems.find(&item);
    if (found == s.trayItems.end()) {
        std::string why;
        StatusItem* target = &item;
        std::weak_ptr<X11Presenter> weak = weak_from_this();
        auto tray = StatusNotifierItem::create(
            kTrayItemId,
            [weak, target](int x, int y) {
                auto self = weak.lock();
                if (!self) return;
                const auto items = StatusBar::systemStatusBar().items();
                if (std::find(items.begin(), items.end(), target) == items.end()) return;
                // The menu opens below the point the tray gave: the button's window ends there.
                self->s_->activatedAt[target] = self->s_->trayPoint(x, y);
                StatusBar::systemStatusBar().layout();
                target->button().performClick();
            },
            std::nullopt, &why);
        // Without a bus the item keeps its own window; it is not tried again at every change.
        if (!tray) logf(LogLevel::Info, "the status item stays in its own window: %s", why.c_str());
        if (tray)
            tray->setWatcherHandler([weak, target](bool) {
                if (auto self = weak.lock()) self->trayWatcherChanged(*target);
            });
        found = s.trayItems.emplace(&item, std::move(tray)).first;
        if (!found->second) return;
        if (found->second->hasWatcher()) trayWatcherChanged(item);
    }
    if (!found->second) return;
    std::string title = item.button().title();
    if (title.empty()) title = Bundle::main().displayName();
    if (title.empty()) title = kTrayItemId;
    found->second->setTitle(title);
    found->second->setStatus(item.isVisible() ? "Active" : "Passive");
    if (Window* w = item.button().window(); w && w->frame().width > 0)
        found->second->setIcon(State::trayIcon(w->picture(1.0)));
}

// A tray took the item: the window that stood in for it goes. The tray went: the item is the
// stand-alone button again, back at its place at the top right.
void X11Presenter::trayWatcherChanged(StatusItem& item) {
    State& s = *s_;
    const auto items = StatusBar::systemStatusBar().items();
    if (std::find(items.begin(), items.end(), &item) == items.end() || s.lost) return;
    Window* w = item.button().window();
    auto tray = s.trayItems.find(&item);
    if (!w || tray == s.trayItems.end() || !tray->second) return;
    if (tray->second->hasWatcher()) {
        if (auto xw = s.windows.find(w); xw != s.windows.end() && xw->second.mapped) windowHidden(*w);
        return;
    }
    s.activatedAt.erase(&item);
    StatusBar::systemStatusBar().layout();
    if (w->isVisible()) windowShown(*w);
}

void X11Presenter::statusItemRemoved(StatusItem& item) {
    s_->trayItems.erase(&item);
    s_->activatedAt.erase(&item);
}

std::optional<double> X11Presenter::withdrawWaitingPictures(Window& w) {
    State& s = *s_;
    auto it = s.windows.find(&w);
    // Only the drawing thread's pictures wait; the main loop puts its own at once.
    if (s.lost || it == s.windows.end() || !s.drawer.joinable()) return std::nullopt;
    auto& xw = it->second;
    std::lock_guard<std::mutex> lock(s.drawingMutex);
    if (const auto waiting = s.drawings.find(xw.id); waiting != s.drawings.end()) {
        // What the dropped picture was to lay on whole, the next one lays on.
        if (waiting->second.whole) xw.exposed = true;
        xw.clearWidth = xw.clearHeight = 0;
        s.drawings.erase(waiting);
    }
    const auto taken = s.takenAlphas.find(xw.id);
    // Nothing on the screen yet: none of it ever is.
    if (taken == s.takenAlphas.end() || std::lround(taken->second * 255) == 0) {
        s.withdrawnWindows.insert(xw.id);
        return 0.0;
    }
    // The fade-out starts from what the screen shows. A picture already sent lands after the release
    // all the same (a server cannot be asked to drop it); the fade-out's first picture follows it
    // there, so it stands no longer than a frame.
    return taken->second;
}

Rect X11Presenter::statusItemButtonFrame(const StatusItem& item, Rect offScreenFrame) {
    if (auto it = s_->activatedAt.find(&item); it != s_->activatedAt.end())
        return {it->second, offScreenFrame.width, offScreenFrame.height};
    // Without a tray the button stays where the bar puts it, at the top right of the main screen,
    // which leaves its menu room on the screen.
    return offScreenFrame;
}

}  // namespace platform::ui

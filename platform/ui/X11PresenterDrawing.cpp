#include "platform/ui/X11PresenterState.h"

namespace platform::ui {

// Puts a converted picture on a drawable of the drawing thread's connection (drawing thread).
void X11Presenter::State::putPicture(xcb_drawable_t on, bool argb, int width, int height, cairo_surface_t* image) {
    cairo_surface_t* target =
        cairo_xcb_surface_create(drawC, on, argb ? drawArgbVisual : drawRootVisual, width, height);
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
}

int X11Presenter::State::bandRows(int width, int height) {
    return int(std::clamp<std::size_t>(kBandBytes / (std::size_t(width) * 4), 1, std::size_t(height)));
}

// `more`, when given, is asked before each band after the first: false ends the put there (whether
// it was put whole is returned).
// Only the rows from `top` to `bottom` (the drawable's height when below 0) are put.
bool X11Presenter::State::putInBands(xcb_drawable_t on, bool argb, int width, int height, cairo_surface_t* band,
                const std::function<void(int, int)>& convert, const std::function<bool()>& more, int top,
                int bottom) {
    if (bottom < 0) bottom = height;
    cairo_surface_t* target =
        cairo_xcb_surface_create(drawC, on, argb ? drawArgbVisual : drawRootVisual, width, height);
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    const int rows = std::max(1, cairo_image_surface_get_height(band));
    bool whole = true;
    for (int first = top; first < bottom; first += rows) {
        if (first > top && more && !more()) {
            whole = false;
            break;
        }
        const int count = std::min(rows, bottom - first);
        convert(first, count);
        cairo_set_source_surface(cr, band, 0, first);
        cairo_rectangle(cr, 0, first, width, count);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    return whole;
}

// Waits until the server has taken what the drawing thread sent; what else comes back is the
// errors of windows that went while drawn (drawing thread).
void X11Presenter::State::takeDrawnRoundTrip() {
    std::free(xcb_get_input_focus_reply(drawC, xcb_get_input_focus(drawC), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_event(drawC)) std::free(e);
}

// Whether the window's pictures were withdrawn (drawing thread).
bool X11Presenter::State::withdrawn(xcb_window_t id) {
    std::lock_guard<std::mutex> lock(drawingMutex);
    return withdrawnWindows.count(id) > 0;
}

// Whether a picture waits to be put (drawing thread).
bool X11Presenter::State::drawingWaits() {
    std::lock_guard<std::mutex> lock(drawingMutex);
    return !drawingHeld && !drawings.empty();
}

// The drawing thread's conversion surfaces, a band of rows of each overlay size: those of sizes
// no longer asked for go, those newly asked for are made and their memory taken at once
// (drawing thread).
void X11Presenter::State::keepConversionsReady(const std::vector<std::pair<int, int>>& sizes) {
    for (auto it = conversions.begin(); it != conversions.end();) {
        if (std::find(sizes.begin(), sizes.end(), it->first) != sizes.end()) {
            ++it;
            continue;
        }
        cairo_surface_destroy(it->second);
        it = conversions.erase(it);
    }
    for (auto it = readyPixmaps.begin(); it != readyPixmaps.end();) {
        if (std::find(sizes.begin(), sizes.end(), it->first) != sizes.end()) {
            ++it;
            continue;
        }
        if (!xcb_connection_has_error(drawC)) xcb_free_pixmap(drawC, it->second);
        it = readyPixmaps.erase(it);
    }
    for (const auto& size : sizes) {
        if (conversions.count(size)) continue;
        cairo_surface_t* made = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.first,
                                                           bandRows(size.first, size.second));
        if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(made);
            continue;
        }
        clearSurface(size.first, cairo_image_surface_get_height(made), made);
        conversions.emplace(size, made);
        // The server's side too: a pixmap of this size and of the overlays' depth with its memory
        // taken, so that the first overlay's picture does not wait for the server to take the memory
        // such a picture needs. With the rendering extension the server clears it, a band at a time,
        // and it is kept for that picture; else a picture is put once into one. A picture to put
        // meanwhile (a press as the program starts) goes first: the rest of this is left.
        if (xcb_connection_has_error(drawC)) continue;
        const bool argb = drawArgbVisual != nullptr;
        const xcb_pixmap_t pixmap = xcb_generate_id(drawC);
        xcb_create_pixmap(drawC, argb ? 32 : screen->root_depth, pixmap, screen->root, std::uint16_t(size.first),
                          std::uint16_t(size.second));
        if (argbFormat && !readyPixmaps.count(size)) {
            const xcb_render_picture_t cleared = xcb_generate_id(drawC);
            xcb_render_create_picture(drawC, cleared, pixmap, argbFormat, 0, nullptr);
            const int rows = bandRows(size.first, size.second);
            for (int first = 0; first < size.second; first += rows) {
                const xcb_rectangle_t band{0, std::int16_t(first), std::uint16_t(size.first),
                                           std::uint16_t(std::min(rows, size.second - first))};
                xcb_render_fill_rectangles(drawC, XCB_RENDER_PICT_OP_SRC, cleared, {0, 0, 0, 0}, 1, &band);
            }
            xcb_render_free_picture(drawC, cleared);
            readyPixmaps[size] = pixmap;
            xcb_flush(drawC);
            continue;
        }
        const bool whole = putInBands(pixmap, argb, size.first, size.second, made, [](int, int) {},
                                      [this] { return !drawingWaits(); });
        xcb_free_pixmap(drawC, pixmap);
        if (whole)
            takeDrawnRoundTrip();
        else
            xcb_flush(drawC);
    }
}

// The drawing thread: the newest picture of each window, one after the other, each through a
// cairo surface of its own (the main loop sizes and destroys the windows' own).
void X11Presenter::State::drawPictures() {
    std::unique_lock<std::mutex> lock(drawingMutex);
    for (;;) {
        drawingBusy = false;
        drawingDone.notify_all();
        drawingWake.wait(lock, [this] {
            return drawingStop ||
                   (!drawingHeld && (readySizesChanged || !drawings.empty() || !forgottenDrawings.empty()));
        });
        if (drawingStop) return;
        if (readySizesChanged) {
            readySizesChanged = false;
            const auto sizes = readySizes;
            drawingBusy = true;
            lock.unlock();
            keepConversionsReady(sizes);
            lock.lock();
            // Held meanwhile (tests): the pictures wait.
            if ((drawings.empty() && forgottenDrawings.empty()) || drawingHeld) continue;
        }
        // Forgotten at once, not at the next picture: a destroyed overlay's X window that stands by
        // is cleared before the next overlay takes it back onto the screen. Away from the lock: a
        // flush to a busy server may wait, and the main loop takes the lock to hand over a picture.
        if (!forgottenDrawings.empty()) {
            const auto gone = std::exchange(forgottenDrawings, {});
            drawingBusy = true;
            lock.unlock();
            for (const xcb_window_t id : gone) {
                drawnShapes.erase(id);
                drawnCuts.erase(id);
                forgetKept(id);
            }
            if (!xcb_connection_has_error(drawC)) xcb_flush(drawC);
            lock.lock();
            if (drawings.empty() || drawingHeld) continue;
        }
        if (drawings.empty()) continue;
        const xcb_window_t id = drawings.begin()->first;
        Drawing drawing = std::move(drawings.begin()->second);
        drawings.erase(drawings.begin());
        const double alpha = drawing.picture ? drawing.alpha : 0;
        const bool keep = keepsPicture(drawing);
        drawingBusy = true;
        drawingDone.notify_all();
        lock.unlock();
        // Whether the picture went to the window: one withdrawn before it is laid on is not.
        bool laid = false;
        if (!xcb_connection_has_error(drawC)) {
            // A new window's question is answered while its picture is converted.
            const bool ask = drawing.cut && !drawnCuts.count(id);
            const auto asked = ask ? askWhetherCompositorRuns(drawC) : std::nullopt;
            // No picture: the window is all clear.
            static const Image kClear;
            const Image& picture = drawing.picture ? *drawing.picture : kClear;
            if (ask) drawnCuts[id] = !compositorRuns(drawC, asked);
            if (drawing.cut && drawnCuts[id]) {
                auto& last = drawnShapes[id];
                bool shaped = !last.empty();
                cutToPicture(drawC, id, picture, last, shaped, drawing.alpha);
            }
            if (!keep || !putKept(id, drawing, laid)) {
                laid = !withdrawn(id);
                if (laid) putDrawing(id, drawing, picture);
            }
            // One round trip per picture: the server has taken it before the thread is done with
            // it, so that what the main connection asks afterwards (sync() and a screenshot)
            // sees it, and a slow server holds this thread back instead of piling pictures up.
            takeDrawnRoundTrip();
        }
        lock.lock();
        // On the screen only now that the server has taken it (a clear picture, or one laid on
        // with no opacity, shows nothing): an effect released before then is withdrawn, not faded
        // out from a picture never seen. A window destroyed meanwhile (its X window may stand by
        // for another overlay) is not.
        if (laid && !withdrawnWindows.count(id) &&
            std::find(forgottenDrawings.begin(), forgottenDrawings.end(), id) == forgottenDrawings.end())
            takenAlphas[id] = alpha;
    }
}

// Puts a drawing's picture (clear without one) on its window through the band kept for its size,
// else through one made for it. A picture of another size than its window is converted whole
// into a surface of its own: rows of the window's width read from it would run past its end
// (drawing thread).
void X11Presenter::State::putDrawing(xcb_window_t id, const Drawing& drawing, const Image& picture) {
    if (drawing.picture && (picture.width != drawing.width || picture.height != drawing.height)) {
        cairo_surface_t* image = pictureSurface(picture, drawing.alpha);
        putPicture(id, drawing.argb, drawing.width, drawing.height, image);
        cairo_surface_destroy(image);
        return;
    }
    cairo_surface_t* band = bandFor(drawing.width, drawing.height);
    if (!band) return;
    const int rows = cairo_image_surface_get_height(band);
    putInBands(id, drawing.argb, drawing.width, drawing.height, band, [&](int first, int count) {
        if (drawing.picture)
            pictureSurface(picture, drawing.alpha, band, first, count);
        else
            clearSurface(drawing.width, rows, band);
    });
    if (!conversions.count({drawing.width, drawing.height})) cairo_surface_destroy(band);
}

// The conversion band kept for that size, else a new one the caller destroys (null when none can
// be made; drawing thread).
cairo_surface_t* X11Presenter::State::bandFor(int width, int height) {
    if (const auto kept = conversions.find({width, height}); kept != conversions.end()) return kept->second;
    cairo_surface_t* band = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, bandRows(width, height));
    if (cairo_surface_status(band) == CAIRO_STATUS_SUCCESS) return band;
    cairo_surface_destroy(band);
    return nullptr;
}

// The formats of the drawing thread's visuals, when the server renders with solid fills (the
// opacity of a frame); none leaves the pictures put whole at each frame.
void X11Presenter::State::findRenderFormats() {
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(drawC, &xcb_render_id);
    if (!drawArgbVisual || !render || !render->present) return;
    auto* version = xcb_render_query_version_reply(drawC, xcb_render_query_version(drawC, 0, 11), nullptr);
    const bool solidFills = version && (version->major_version > 0 || version->minor_version >= 10);
    std::free(version);
    if (!solidFills) return;
    auto* formats = xcb_render_query_pict_formats_reply(drawC, xcb_render_query_pict_formats(drawC), nullptr);
    if (!formats) return;
    xcb_render_pictformat_t root = 0, argb = 0;
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats); s.rem; xcb_render_pictscreen_next(&s))
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v)) {
                if (v.data->visual == drawRootVisual->visual_id) root = v.data->format;
                if (v.data->visual == drawArgbVisual->visual_id) argb = v.data->format;
            }
    std::free(formats);
    if (root && argb) rootFormat = root, argbFormat = argb;
}

// Whether the drawing's picture is kept on the server: one of its window's size, where the server
// renders (drawing thread).
bool X11Presenter::State::keepsPicture(const Drawing& drawing) const {
    return rootFormat && (!drawing.picture || (drawing.picture->width == drawing.width &&
                                               drawing.picture->height == drawing.height));
}

// The window's kept picture, made for its size: its pixmap a ready one of that size, else a new one
// (drawing thread).
X11Presenter::State::KeptPicture& X11Presenter::State::keptPictureOf(xcb_window_t id, const Drawing& drawing) {
    KeptPicture& kept = keptPictures[id];
    if (kept.window && (kept.width != drawing.width || kept.height != drawing.height)) forgetKept(id);
    KeptPicture& made = keptPictures[id];
    if (made.window) return made;
    made.width = drawing.width;
    made.height = drawing.height;
    made.window = xcb_generate_id(drawC);
    xcb_render_create_picture(drawC, made.window, id, drawing.argb ? argbFormat : rootFormat, 0, nullptr);
    if (const auto ready = readyPixmaps.find({made.width, made.height}); ready != readyPixmaps.end()) {
        made.pixmap = ready->second;
        readyPixmaps.erase(ready);
    } else {
        made.pixmap = xcb_generate_id(drawC);
        xcb_create_pixmap(drawC, 32, made.pixmap, screen->root, std::uint16_t(made.width),
                          std::uint16_t(made.height));
    }
    made.kept = xcb_generate_id(drawC);
    xcb_render_create_picture(drawC, made.kept, made.pixmap, argbFormat, 0, nullptr);
    return made;
}

// Puts the drawing on its window through the picture kept on the server: the rows that differ from
// the kept one are sent, then the server lays the picture on with the drawing's opacity (all of it
// when the opacity changed or the window's pixels may be lost, else the rows sent). A window whose
// pictures were withdrawn meanwhile gets none. False when nothing could be sent (drawing thread).
bool X11Presenter::State::putKept(xcb_window_t id, const Drawing& drawing, bool& laid) {
    KeptPicture& kept = keptPictureOf(id, drawing);
    const int width = kept.width, height = kept.height;
    if (!drawing.picture) {
        const xcb_rectangle_t all{0, 0, std::uint16_t(width), std::uint16_t(height)};
        xcb_render_fill_rectangles(drawC, XCB_RENDER_PICT_OP_SRC, kept.window, {0, 0, 0, 0}, 1, &all);
        kept.alpha = -1;
        laid = true;
        return true;
    }
    const Image& picture = *drawing.picture;
    int top = 0, bottom = height;
    if (kept.image == drawing.picture) {
        top = bottom = 0;
    } else if (kept.image && kept.image->width == width && kept.image->height == height) {
        const std::size_t stride = std::size_t(width) * 4;
        auto same = [&](int row) {
            return std::memcmp(picture.rgba.data() + std::size_t(row) * stride,
                               kept.image->rgba.data() + std::size_t(row) * stride, stride) == 0;
        };
        while (top < bottom && same(top)) ++top;
        while (bottom > top && same(bottom - 1)) --bottom;
    }
    if (top < bottom) {
        cairo_surface_t* band = bandFor(width, height);
        if (!band) return false;
        putInBands(kept.pixmap, true, width, height, band,
                   [&](int first, int count) { pictureSurface(picture, 1, band, first, count); }, {}, top, bottom);
        if (!conversions.count({width, height})) cairo_surface_destroy(band);
    }
    kept.image = drawing.picture;
    if (withdrawn(id)) return true;
    laid = true;
    if (drawing.whole || kept.alpha != drawing.alpha) top = 0, bottom = height;
    kept.alpha = drawing.alpha;
    layKept(kept, drawing.alpha, top, bottom);
    return true;
}

// The server lays the kept picture's rows from `top` to `bottom` on the window with that opacity, a
// band at a time: what the main connection asks meanwhile is answered between bands (drawing
// thread).
void X11Presenter::State::layKept(KeptPicture& kept, double alpha, int top, int bottom) {
    xcb_render_picture_t mask = XCB_NONE;
    if (alpha < 1) {
        // The opacity rounded to a step, as a picture's own are.
        const auto step = std::uint16_t(std::lround(std::clamp(alpha, 0.0, 1.0) * 255) * 257);
        mask = xcb_generate_id(drawC);
        xcb_render_create_solid_fill(drawC, mask, {0, 0, 0, step});
    }
    const int rows = bandRows(kept.width, kept.height);
    for (int first = top; first < bottom; first += rows) {
        const int count = std::min(rows, bottom - first);
        xcb_render_composite(drawC, XCB_RENDER_PICT_OP_SRC, kept.kept, mask, kept.window, 0, std::int16_t(first),
                             0, 0, 0, std::int16_t(first), std::uint16_t(kept.width), std::uint16_t(count));
    }
    if (mask) xcb_render_free_picture(drawC, mask);
    xcb_flush(drawC);
}

// A destroyed window's kept picture goes, the window cleared: its pixmap back to the ready ones when its size may still
// be shown (drawing thread).
void X11Presenter::State::forgetKept(xcb_window_t id) {
    const auto it = keptPictures.find(id);
    if (it == keptPictures.end()) return;
    KeptPicture& kept = it->second;
    if (!xcb_connection_has_error(drawC) && kept.window) {
        // Cleared after the last picture this thread put there: a standing window shows nothing of
        // it when the next overlay takes it.
        const xcb_rectangle_t all{0, 0, std::uint16_t(kept.width), std::uint16_t(kept.height)};
        xcb_render_fill_rectangles(drawC, XCB_RENDER_PICT_OP_SRC, kept.window, {0, 0, 0, 0}, 1, &all);
        xcb_render_free_picture(drawC, kept.window);
        xcb_render_free_picture(drawC, kept.kept);
        const std::pair<int, int> size{kept.width, kept.height};
        if (conversions.count(size) && !readyPixmaps.count(size))
            readyPixmaps[size] = kept.pixmap;
        else
            xcb_free_pixmap(drawC, kept.pixmap);
    }
    keptPictures.erase(it);
}

// Waits until the drawing thread has put every picture handed to it on the server.
void X11Presenter::State::waitForDrawings() {
    std::unique_lock<std::mutex> lock(drawingMutex);
    drawingDone.wait(lock, [this] { return drawings.empty() && forgottenDrawings.empty() && !drawingBusy; });
}

// A destroyed window's picture still waiting is dropped, and the drawing thread forgets its
// shape; one being drawn finds the window gone, which the server answers with an error only.
void X11Presenter::State::forgetDrawing(xcb_window_t id) {
    std::lock_guard<std::mutex> lock(drawingMutex);
    drawings.erase(id);
    takenAlphas.erase(id);
    withdrawnWindows.erase(id);
    if (drawer.joinable()) {
        forgottenDrawings.push_back(id);
        drawingWake.notify_one();
    }
}

void X11Presenter::State::stopDrawing() {
    if (drawer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(drawingMutex);
            drawingStop = true;
        }
        drawingWake.notify_all();
        drawer.join();
    }
    keepConversionsReady({});
    keptPictures.clear();
    if (drawDevice) {
        cairo_device_finish(drawDevice);
        cairo_device_destroy(drawDevice);
        drawDevice = nullptr;
    }
    if (drawC) xcb_disconnect(drawC), drawC = nullptr;
}

// The drawing thread with a connection of its own to the display, when one can be made, with the
// main connection's visuals; without it the main loop draws everything itself.
void X11Presenter::State::startDrawing(const std::string& display, int screenNumber) {
    if (!rootVisual) return;
    int number = screenNumber;
    drawC = xcb_connect(display.empty() ? nullptr : display.c_str(), &number);
    if (!drawC || xcb_connection_has_error(drawC)) {
        if (drawC) xcb_disconnect(drawC), drawC = nullptr;
        return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(drawC));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return stopDrawing();
    for (auto d = xcb_screen_allowed_depths_iterator(it.data); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == rootVisual->visual_id) drawRootVisual = v.data;
            if (argbVisual && v.data->visual_id == argbVisual->visual_id) drawArgbVisual = v.data;
        }
    if (!drawRootVisual || (argbVisual && !drawArgbVisual)) return stopDrawing();
    // Made here, on the connecting thread: making it reads the environment, which the program's
    // threads must not do while the main thread may still change it.
    drawDevice = cairoDevice(drawC, drawRootVisual);
    findRenderFormats();
    drawer = std::thread([this] { drawPictures(); });
}

void X11Presenter::waitForPictures() {
    s_->waitForDrawings();
}

void X11Presenter::prepareOverlayPictures(const std::vector<Size>& sizes) {
    std::vector<std::pair<int, int>> pixels;
    // Within what an X drawable and a cairo image can be.
    constexpr double kLargest = 32767;
    for (const Size& size : sizes) {
        if (!(size.width >= 1 && size.width <= kLargest && size.height >= 1 && size.height <= kLargest)) continue;
        const std::pair<int, int> p{int(std::ceil(size.width)), int(std::ceil(size.height))};
        if (std::find(pixels.begin(), pixels.end(), p) == pixels.end()) pixels.push_back(p);
    }
    s_->prepareStandingWindows(pixels);
    {
        std::lock_guard<std::mutex> lock(s_->drawingMutex);
        if (!s_->drawer.joinable() || s_->readySizes == pixels) return;
        s_->readySizes = std::move(pixels);
        s_->readySizesChanged = true;
    }
    s_->drawingWake.notify_one();
}

bool X11Presenter::pictureWaitsForTesting(const Window& window) {
    const auto it = s_->windows.find(&window);
    std::lock_guard<std::mutex> lock(s_->drawingMutex);
    return it != s_->windows.end() && s_->drawings.count(it->second.id);
}

void X11Presenter::waitForPicturesTakenForTesting() {
    std::unique_lock<std::mutex> lock(s_->drawingMutex);
    s_->drawingDone.wait(lock, [this] { return s_->drawings.empty(); });
}

bool X11Presenter::destroyedOverlaysClearedForTesting() {
    std::lock_guard<std::mutex> lock(s_->drawingMutex);
    return s_->forgottenDrawings.empty() && !s_->drawingBusy;
}

void X11Presenter::holdDrawingForTesting(bool held) {
    {
        std::lock_guard<std::mutex> lock(s_->drawingMutex);
        s_->drawingHeld = held;
    }
    s_->drawingWake.notify_all();
}

}  // namespace platform::ui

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
bool X11Presenter::State::putInBands(xcb_drawable_t on, bool argb, int width, int height, cairo_surface_t* band,
                const std::function<void(int, int)>& convert, const std::function<bool()>& more) {
    cairo_surface_t* target =
        cairo_xcb_surface_create(drawC, on, argb ? drawArgbVisual : drawRootVisual, width, height);
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    const int rows = std::max(1, cairo_image_surface_get_height(band));
    bool whole = true;
    for (int first = 0; first < height; first += rows) {
        if (first > 0 && more && !more()) {
            whole = false;
            break;
        }
        const int count = std::min(rows, height - first);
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
        // The server's side too: a picture of this size put once into a pixmap of the
        // overlays' depth, so that the first overlay's picture does not wait for the server to
        // take the memory such a picture needs. A picture to put meanwhile (a press as the
        // program starts) goes first: the rest of this is left.
        if (!xcb_connection_has_error(drawC)) {
            const bool argb = drawArgbVisual != nullptr;
            const xcb_pixmap_t pixmap = xcb_generate_id(drawC);
            xcb_create_pixmap(drawC, argb ? 32 : screen->root_depth, pixmap, screen->root,
                              std::uint16_t(size.first), std::uint16_t(size.second));
            const bool whole = putInBands(pixmap, argb, size.first, size.second, made, [](int, int) {},
                                          [this] { return !drawingWaits(); });
            xcb_free_pixmap(drawC, pixmap);
            if (whole)
                takeDrawnRoundTrip();
            else
                xcb_flush(drawC);
        }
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
            return drawingStop || (!drawingHeld && (readySizesChanged || !drawings.empty()));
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
            if (drawings.empty() || drawingHeld) continue;
        }
        for (const xcb_window_t gone : std::exchange(forgottenDrawings, {})) {
            drawnShapes.erase(gone);
            drawnCuts.erase(gone);
        }
        const xcb_window_t id = drawings.begin()->first;
        Drawing drawing = std::move(drawings.begin()->second);
        drawings.erase(drawings.begin());
        // A clear picture shows nothing of the window.
        if (drawing.picture) drawnWindows.insert(id);
        drawingBusy = true;
        lock.unlock();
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
            putDrawing(id, drawing, picture);
            // One round trip per picture: the server has taken it before the thread is done with
            // it, so that what the main connection asks afterwards (sync() and a screenshot)
            // sees it, and a slow server holds this thread back instead of piling pictures up.
            takeDrawnRoundTrip();
        }
        lock.lock();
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
    const auto kept = conversions.find({drawing.width, drawing.height});
    cairo_surface_t* band = kept != conversions.end() ? kept->second : nullptr;
    if (!band) {
        band = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, drawing.width,
                                          bandRows(drawing.width, drawing.height));
        if (cairo_surface_status(band) != CAIRO_STATUS_SUCCESS) return cairo_surface_destroy(band);
    }
    const int rows = cairo_image_surface_get_height(band);
    putInBands(id, drawing.argb, drawing.width, drawing.height, band, [&](int first, int count) {
        if (drawing.picture)
            pictureSurface(picture, drawing.alpha, band, first, count);
        else
            clearSurface(drawing.width, rows, band);
    });
    if (kept == conversions.end()) cairo_surface_destroy(band);
}

// Waits until the drawing thread has put every picture handed to it on the server.
void X11Presenter::State::waitForDrawings() {
    std::unique_lock<std::mutex> lock(drawingMutex);
    drawingDone.wait(lock, [this] { return drawings.empty() && !drawingBusy; });
}

// A destroyed window's picture still waiting is dropped, and the drawing thread forgets its
// shape; one being drawn finds the window gone, which the server answers with an error only.
void X11Presenter::State::forgetDrawing(xcb_window_t id) {
    std::lock_guard<std::mutex> lock(drawingMutex);
    drawings.erase(id);
    drawnWindows.erase(id);
    if (drawer.joinable()) forgottenDrawings.push_back(id);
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
    {
        std::lock_guard<std::mutex> lock(s_->drawingMutex);
        if (!s_->drawer.joinable() || s_->readySizes == pixels) return;
        s_->readySizes = std::move(pixels);
        s_->readySizesChanged = true;
    }
    s_->drawingWake.notify_one();
}

void X11Presenter::holdDrawingForTesting(bool held) {
    {
        std::lock_guard<std::mutex> lock(s_->drawingMutex);
        s_->drawingHeld = held;
    }
    s_->drawingWake.notify_all();
}

}  // namespace platform::ui

// Pictures of windows: the whole view tree composed with cairo, and the snapshot folder.

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/CairoDrawing.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/Presenter.h"

namespace platform::ui {

namespace {

// Drawing views for a picture must not ask for another picture.
thread_local bool tPicturing = false;

void drawTree(cairo_t* cr, View& view, bool parentFlipped) {
    if (view.isHidden()) return;
    const Rect f = view.presentedFrame();
    cairo_save(cr);
    if (parentFlipped == view.isFlipped()) {
        cairo_translate(cr, f.origin.x, f.origin.y);
    } else {
        cairo_translate(cr, f.origin.x, f.origin.y + f.height);
        cairo_scale(cr, 1, -1);
    }
    cairo_rectangle(cr, 0, 0, f.width, f.height);
    cairo_clip(cr);
    const double alpha = view.presentedAlphaValue();
    if (alpha < 1) cairo_push_group(cr);
    if (view.wantsLayer() && view.layerBackgroundColor()) {
        detail::setSourceColor(cr, *view.layerBackgroundColor());
        cairo_paint(cr);
    }
    if (view.needsDisplay() || view.drawCount() == 0) view.display();
    detail::replay(cr, view.lastDrawing());
    if (auto contents = view.presentedContents(); contents && contents->width > 0 && contents->height > 0) {
        DrawingContext layer;
        layer.drawImage(*contents, view.bounds(), {{0, 0}, double(contents->width), double(contents->height)},
                        CompositingOperation::SourceOver, 1.0);
        detail::replay(cr, layer);
    }
    // Subviews may go while a draw runs code of the view's own: walk a copy.
    const auto children = view.subviews();
    for (const auto& child : children) drawTree(cr, *child, view.isFlipped());
    if (alpha < 1) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha < 0 ? 0 : alpha);
    }
    cairo_restore(cr);
}

std::atomic<unsigned> gSnapshotNumber{0};

// The snapshot folder is made (private) before its first picture; one that cannot be made is told
// once, and no picture is tried there (main thread only).
bool snapshotFolderReady(const std::string& dir) {
    static std::string ready, refused;
    if (dir == ready) return true;
    if (dir == refused) return false;
    if (makeDirectories(dir, 0700)) {
        ready = dir;
        return true;
    }
    logf(LogLevel::Error, "snapshot folder %s cannot be made (%s): no pictures are written", dir.c_str(),
         std::strerror(errno));
    refused = dir;
    return false;
}

// One canvas per thread, kept while the size stays: every picture paints all of it.
cairo_surface_t* pictureCanvas(int width, int height) {
    thread_local std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> canvas(nullptr, cairo_surface_destroy);
    if (!canvas || cairo_image_surface_get_width(canvas.get()) != width ||
        cairo_image_surface_get_height(canvas.get()) != height)
        canvas.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    return canvas.get();
}

}  // namespace

// A thread's first canvas registers its clean-up with the C library, which waits for the dynamic
// loader's lock; the effects' preparation holds that lock while it loads the renderer, so the main
// thread takes its canvas before that can start.
void detail::preparePictureCanvas() { pictureCanvas(1, 1); }

Image Window::picture(double scale) {
    Image image;
    picture(image, scale);
    return image;
}

void Window::picture(Image& into, double scale) {
    if (scale <= 0) scale = backingScaleFactor();
    if (content_) content_->layoutSubtreeIfNeeded();
    const int width = std::max(0, int(std::ceil(frame_.width * scale)));
    const int height = std::max(0, int(std::ceil(frame_.height * scale)));
    cairo_surface_t* surface = pictureCanvas(width, height);
    cairo_t* cr = cairo_create(surface);
    // Points with y upwards, as views draw.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, scale, -scale);
    const bool picturing = tPicturing;
    tPicturing = true;
    // A translucent window is drawn whole, then laid on with its opacity.
    const bool translucent = alpha_ < 1;
    if (translucent) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_push_group(cr);
    }
    detail::setSourceColor(cr, background_);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (content_) drawTree(cr, *content_, false);
    if (translucent) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha_ < 0 ? 0 : alpha_);
    }
    tPicturing = picturing;
    cairo_destroy(cr);
    detail::imageFromSurface(surface, into);
}

std::optional<std::pair<std::shared_ptr<const Image>, double>> Window::pictureLayer() {
    if (!content_ || alpha_ < 1 || background_.alpha() > 0) return std::nullopt;
    View& view = *content_;
    view.layoutSubtreeIfNeeded();
    const Rect f = view.presentedFrame();
    if (view.isHidden() || !view.subviews().empty() || view.isFlipped() || f.origin.x != 0 || f.origin.y != 0 ||
        f.width != frame_.width || f.height != frame_.height || view.bounds() != Rect{{0, 0}, f.width, f.height} ||
        (view.wantsLayer() && view.layerBackgroundColor()))
        return std::nullopt;
    const bool picturing = tPicturing;
    tPicturing = true;
    if (view.needsDisplay() || view.drawCount() == 0) view.display();
    tPicturing = picturing;
    if (!view.lastDrawing().operations().empty()) return std::nullopt;
    const double alpha = std::clamp(view.presentedAlphaValue(), 0.0, 1.0);
    auto contents = view.sharedPresentedContents();
    // No contents yet (an effect's view waiting for its drawable): no image, the window is all clear.
    if (contents &&
        (contents->width != int(std::ceil(frame_.width)) || contents->height != int(std::ceil(frame_.height))))
        return std::nullopt;
    return std::pair<std::shared_ptr<const Image>, double>{std::move(contents), alpha};
}

bool Window::writePicture(const std::string& path, double scale) { return writePNG(picture(scale), path); }

std::string Window::snapshotName() const {
    if (!snapshotName_.empty()) return snapshotName_;
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : typeid(*this).name();
    std::free(demangled);
    if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    // Keep the file name plain.
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) c = '_';
    return name;
}

void Window::contentDidChange() {
    if (tPicturing || !visible_) return;
    presenter().windowContentChanged(*this);
    if (snapshotScheduled_) return;
    const char* folder = std::getenv("VELMORA_SNAPSHOTS");
    if (!folder || !*folder) return;
    snapshotScheduled_ = true;
    std::weak_ptr<bool> alive = alive_;
    RunLoop::main()->perform([this, alive, dir = std::string(folder)] {
        if (alive.expired()) return;
        snapshotScheduled_ = false;
        if (!visible_ || !snapshotFolderReady(dir)) return;
        char number[16];
        std::snprintf(number, sizeof number, "%04u", ++gSnapshotNumber);
        const std::string path = dir + "/" + number + "-" + snapshotName() + ".png";
        if (writePicture(path)) logf(LogLevel::Debug, "snapshot %s", path.c_str());
    });
}

}  // namespace platform::ui

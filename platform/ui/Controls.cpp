#include "platform/ui/Controls.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/core/Bundle.h"
#include "platform/desktop/Desktop.h"

namespace platform::ui {

void TextView::drawRect(DrawingContext& context, Rect) {
    if (background_) context.fillRect(bounds(), *background_);
    if (text_.string.empty()) return;
    context.drawTextInRect(text_, bounds());
}

Size TextView::intrinsicContentSize() const {
    TextLayoutOptions options;
    options.width = preferredMaxLayoutWidth_;
    const Size size = measureText(text_, options).size;
    return {std::ceil(size.width), std::ceil(size.height)};
}

std::optional<std::size_t> TextView::characterIndexAtPoint(Point point) const {
    TextLayoutOptions options;
    options.width = bounds().width;
    // Text runs from the top down.
    const double fromTop = isFlipped() ? point.y : bounds().height - point.y;
    return platform::ui::characterIndexAtPoint(text_, options, {point.x, fromTop});
}

std::optional<std::string> TextView::linkAtPoint(Point point) const {
    const auto index = characterIndexAtPoint(point);
    if (!index) return std::nullopt;
    return linkAtIndex(text_, *index);
}

void TextView::mouseDown(const Event& event) {
    const Point p = convertPointFromWindow(event.locationInWindow);
    pressedLink_.reset();
    if (const auto index = characterIndexAtPoint(p); index && linkAtIndex(text_, *index)) pressedLink_ = index;
}

void TextView::mouseUp(const Event& event) {
    if (!pressedLink_) return;
    const auto pressed = *pressedLink_;
    pressedLink_.reset();
    // Only a click that ends on the same link follows it.
    const auto link = linkAtIndex(text_, pressed);
    if (!link || linkAtPoint(convertPointFromWindow(event.locationInWindow)) != link) return;
    if (linkClickHandler_ && linkClickHandler_(*link, pressed)) return;
    desktop::workspaceOpenURL(*link);
}

std::optional<Cursor> TextView::cursorAtPoint(Point point) const {
    if (linkAtPoint(point)) return Cursor::PointingHand;
    return std::nullopt;
}

void ImageView::drawRect(DrawingContext& context, Rect) {
    if (!image_) return;
    const Rect whole{{0, 0}, double(image_->width), double(image_->height)};
    context.drawImage(*image_, whole, whole, CompositingOperation::SourceOver, 1.0);
}

std::optional<Image> readPNG(const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                                       cairo_image_surface_get_height(surface));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // Straight (not premultiplied) RGBA, as pictures are kept.
    Image image;
    image.width = cairo_image_surface_get_width(argb);
    image.height = cairo_image_surface_get_height(argb);
    image.rgba.resize(std::size_t(image.width) * image.height * 4);
    const int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, data + y * stride + x * 4, 4);
            const std::uint32_t a = pixel >> 24;
            std::uint8_t* out = &image.rgba[(std::size_t(y) * image.width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t v = (pixel >> (16 - 8 * c)) & 0xFF;
                out[c] = std::uint8_t(a ? (v * 255 + a / 2) / a : 0);
            }
            out[3] = std::uint8_t(a);
        }
    cairo_surface_destroy(argb);
    return image;
}

std::optional<Image> imageNamed(const std::string& name) {
    const std::string path = Bundle::main().pathForResource(name, "png");
    if (path.empty()) return std::nullopt;
    auto image = readPNG(path);
    // Pictures named "...Template" are drawn in the colour of what shows them.
    constexpr std::string_view suffix = "Template";
    if (image && name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        image->isTemplate = true;
    return image;
}

}  // namespace platform::ui

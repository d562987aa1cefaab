#include "platform/ui/DrawingContext.h"

#include <cairo.h>

#include "platform/ui/CairoDrawing.h"

#include <cmath>
#include <cstring>

#include "platform/core/Log.h"

namespace platform::ui {

std::uint32_t Image::pixel(int x, int y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    return std::uint32_t(rgba[i]) << 24 | std::uint32_t(rgba[i + 1]) << 16 | std::uint32_t(rgba[i + 2]) << 8 |
           rgba[i + 3];
}

Image tintedImage(const Image& image, const Color& color) {
    Image out = image;
    out.isTemplate = false;
    const bool grey = color.space == Color::Space::Grey;
    const double rgb[3] = {color.components[0], grey ? color.components[0] : color.components[1],
                           grey ? color.components[0] : color.components[2]};
    for (std::size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) out.rgba[i + c] = std::uint8_t(std::lround(rgb[c] * 255));
        out.rgba[i + 3] = std::uint8_t(std::lround(out.rgba[i + 3] * color.alpha()));
    }
    return out;
}

Image opaqueImageFromBgrx(const std::uint8_t* pixels, int width, int height) {
    Image out{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4)};
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        out.rgba[i] = pixels[i + 2];
        out.rgba[i + 1] = pixels[i + 1];
        out.rgba[i + 2] = pixels[i];
        out.rgba[i + 3] = 255;
    }
    return out;
}

namespace {

DrawOperation op(DrawOperation::Kind kind, Rect rect = {}, Color color = {}) {
    DrawOperation o;
    o.kind = kind;
    o.rect = rect;
    o.color = color;
    return o;
}

void setColor(cairo_t* cr, const Color& c) { detail::setSourceColor(cr, c); }

void ovalPath(cairo_t* cr, const Rect& r) {
    if (r.width <= 0 || r.height <= 0) {
        cairo_new_path(cr);
        return;
    }
    cairo_save(cr);
    cairo_translate(cr, r.origin.x + r.width / 2, r.origin.y + r.height / 2);
    cairo_scale(cr, r.width / 2, r.height / 2);
    cairo_new_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

cairo_operator_t cairoOperator(CompositingOperation o) {
    switch (o) {
        case CompositingOperation::Copy: return CAIRO_OPERATOR_SOURCE;
        case CompositingOperation::Clear: return CAIRO_OPERATOR_CLEAR;
        default: return CAIRO_OPERATOR_OVER;
    }
}

}  // namespace

// Premultiplied native-endian ARGB to straight RGBA, and back.
Image detail::imageFromSurface(cairo_surface_t* surface) {
    Image image;
    imageFromSurface(surface, image);
    return image;
}

void detail::imageFromSurface(cairo_surface_t* surface, Image& image) {
    cairo_surface_flush(surface);
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    image.rgba.resize(std::size_t(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* row = data + std::size_t(y) * stride;
        std::uint8_t* out = &image.rgba[std::size_t(y) * image.width * 4];
        for (int x = 0; x < image.width; ++x, out += 4) {
            std::uint32_t argb;
            std::memcpy(&argb, row + x * 4, 4);
            const std::uint32_t a = argb >> 24;
            if (a == 255) {  // most pixels of a window: nothing to divide, one store
                const std::uint8_t rgba[4] = {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb), 255};
                std::memcpy(out, rgba, 4);
                continue;
            }
            auto un = [a](std::uint32_t c) { return std::uint8_t(a ? (c * 255 + a / 2) / a : 0); };
            out[0] = un((argb >> 16) & 0xFF);
            out[1] = un((argb >> 8) & 0xFF);
            out[2] = un(argb & 0xFF);
            out[3] = std::uint8_t(a);
        }
    }
}

cairo_surface_t* detail::surfaceFromImage(const Image& image) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    const int stride = cairo_image_surface_get_stride(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* in = &image.rgba[(std::size_t(y) * image.width + x) * 4];
            const std::uint32_t a = in[3];
            const std::uint32_t argb =
                a << 24 | (in[0] * a / 255) << 16 | (in[1] * a / 255) << 8 | (in[2] * a / 255);
            std::memcpy(data + y * stride + x * 4, &argb, 4);
        }
    cairo_surface_mark_dirty(surface);
    return surface;
}

void detail::setSourceColor(cairo_t* cr, const Color& c) {
    if (c.space == Color::Space::Grey)
        cairo_set_source_rgba(cr, c.components[0], c.components[0], c.components[0], c.components[1]);
    else
        cairo_set_source_rgba(cr, c.components[0], c.components[1], c.components[2], c.components[3]);
}

bool detail::userSpaceIsUp(cairo_t* cr) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    return m.yy < 0;
}

namespace {

cairo_surface_t* toSurface(const Image& image) { return detail::surfaceFromImage(image); }

void replayOne(cairo_t* cr, const DrawOperation& o) {
    using K = DrawOperation::Kind;
    switch (o.kind) {
        case K::FillRect:
            cairo_save(cr);
            cairo_set_operator(cr, cairoOperator(o.operation));
            setColor(cr, o.color);
            cairo_rectangle(cr, o.rect.origin.x, o.rect.origin.y, o.rect.width, o.rect.height);
            cairo_fill(cr);
            cairo_restore(cr);
            break;
        case K::StrokeRect:
            setColor(cr, o.color);
            cairo_set_line_width(cr, o.lineWidth);
            cairo_rectangle(cr, o.rect.origin.x, o.rect.origin.y, o.rect.width, o.rect.height);
            cairo_stroke(cr);
            break;
        case K::FillOval:
            setColor(cr, o.color);
            ovalPath(cr, o.rect);
            cairo_fill(cr);
            break;
        case K::StrokeOval:
            setColor(cr, o.color);
            cairo_set_line_width(cr, o.lineWidth);
            ovalPath(cr, o.rect);
            cairo_stroke(cr);
            break;
        case K::FillPath:
            if (o.points.empty()) break;
            setColor(cr, o.color);
            cairo_move_to(cr, o.points[0].x, o.points[0].y);
            for (std::size_t i = 1; i < o.points.size(); ++i) cairo_line_to(cr, o.points[i].x, o.points[i].y);
            cairo_close_path(cr);
            cairo_fill(cr);
            break;
        case K::ClipOval:
            ovalPath(cr, o.rect);
            cairo_clip(cr);
            break;
        case K::ClipRect:
            cairo_rectangle(cr, o.rect.origin.x, o.rect.origin.y, o.rect.width, o.rect.height);
            cairo_clip(cr);
            break;
        case K::DrawImage: {
            if (o.image.width <= 0 || o.image.height <= 0 || o.sourceRect.width <= 0 || o.sourceRect.height <= 0)
                break;
            cairo_surface_t* surface = toSurface(o.image);
            cairo_save(cr);
            cairo_set_operator(cr, cairoOperator(o.operation));
            cairo_rectangle(cr, o.rect.origin.x, o.rect.origin.y, o.rect.width, o.rect.height);
            cairo_clip(cr);
            // Images keep their top row at the top of the destination, in flipped views too.
            if (detail::userSpaceIsUp(cr)) {
                cairo_translate(cr, o.rect.origin.x, o.rect.origin.y + o.rect.height);
                cairo_scale(cr, o.rect.width / o.sourceRect.width, -o.rect.height / o.sourceRect.height);
            } else {
                cairo_translate(cr, o.rect.origin.x, o.rect.origin.y);
                cairo_scale(cr, o.rect.width / o.sourceRect.width, o.rect.height / o.sourceRect.height);
            }
            cairo_set_source_surface(cr, surface, -o.sourceRect.origin.x,
                                     -(o.image.height - o.sourceRect.origin.y - o.sourceRect.height));
            cairo_paint_with_alpha(cr, o.fraction);
            cairo_restore(cr);
            cairo_surface_destroy(surface);
            break;
        }
        case K::RadialGradient: {
            cairo_pattern_t* pattern =
                cairo_pattern_create_radial(o.center.x, o.center.y, o.startRadius, o.center.x, o.center.y,
                                            o.endRadius);
            for (const auto& stop : o.stops) {
                const Color& c = stop.color;
                if (c.space == Color::Space::Grey)
                    cairo_pattern_add_color_stop_rgba(pattern, stop.location, c.components[0], c.components[0],
                                                      c.components[0], c.components[1]);
                else
                    cairo_pattern_add_color_stop_rgba(pattern, stop.location, c.components[0], c.components[1],
                                                      c.components[2], c.components[3]);
            }
            cairo_save(cr);
            cairo_set_source(cr, pattern);
            cairo_arc(cr, o.center.x, o.center.y, o.endRadius, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_restore(cr);
            cairo_pattern_destroy(pattern);
            break;
        }
        case K::DrawText: detail::drawText(cr, o.text, o.textOptions, o.center, true); break;
        case K::DrawTextInRect: {
            cairo_save(cr);
            cairo_rectangle(cr, o.rect.origin.x, o.rect.origin.y, o.rect.width, o.rect.height);
            cairo_clip(cr);
            TextLayoutOptions options = o.textOptions;
            options.width = o.rect.width;
            const Point topLeft{o.rect.origin.x, detail::userSpaceIsUp(cr) ? o.rect.origin.y + o.rect.height
                                                                           : o.rect.origin.y};
            detail::drawText(cr, o.text, options, topLeft, false);
            cairo_restore(cr);
            break;
        }
        case K::SaveState: cairo_save(cr); break;
        case K::RestoreState: cairo_restore(cr); break;
    }
}

}  // namespace

void detail::replay(cairo_t* cr, const DrawingContext& drawing) {
    cairo_save(cr);
    for (const auto& o : drawing.operations()) replayOne(cr, o);
    cairo_restore(cr);
}

void DrawingContext::fillRect(Rect rect, Color color, CompositingOperation o) {
    auto d = op(DrawOperation::Kind::FillRect, rect, color);
    d.operation = o;
    operations_.push_back(std::move(d));
}

void DrawingContext::strokeRect(Rect rect, Color color, double lineWidth) {
    auto d = op(DrawOperation::Kind::StrokeRect, rect, color);
    d.lineWidth = lineWidth;
    operations_.push_back(std::move(d));
}

void DrawingContext::fillOval(Rect rect, Color color) { operations_.push_back(op(DrawOperation::Kind::FillOval, rect, color)); }

void DrawingContext::strokeOval(Rect rect, Color color, double lineWidth) {
    auto d = op(DrawOperation::Kind::StrokeOval, rect, color);
    d.lineWidth = lineWidth;
    operations_.push_back(std::move(d));
}

void DrawingContext::fillPath(std::vector<Point> polygon, Color color) {
    auto d = op(DrawOperation::Kind::FillPath, {}, color);
    d.points = std::move(polygon);
    operations_.push_back(std::move(d));
}

void DrawingContext::clipOval(Rect rect) { operations_.push_back(op(DrawOperation::Kind::ClipOval, rect)); }
void DrawingContext::clipRect(Rect rect) { operations_.push_back(op(DrawOperation::Kind::ClipRect, rect)); }

void DrawingContext::drawImage(const Image& image, Rect destination, Rect source, CompositingOperation o,
                               double fraction) {
    auto d = op(DrawOperation::Kind::DrawImage, destination);
    d.image = image;
    d.sourceRect = source;
    d.operation = o;
    d.fraction = fraction;
    operations_.push_back(std::move(d));
}

void DrawingContext::drawRadialGradient(std::vector<GradientStop> stops, Point center, double startRadius,
                                        double endRadius) {
    auto d = op(DrawOperation::Kind::RadialGradient);
    d.stops = std::move(stops);
    d.center = center;
    d.startRadius = startRadius;
    d.endRadius = endRadius;
    operations_.push_back(std::move(d));
}

void DrawingContext::drawText(const AttributedString& text, Point origin) {
    auto d = op(DrawOperation::Kind::DrawText);
    d.text = text;
    d.center = origin;
    operations_.push_back(std::move(d));
}

void DrawingContext::drawTextInRect(const AttributedString& text, Rect rect, TextLayoutOptions options) {
    auto d = op(DrawOperation::Kind::DrawTextInRect, rect);
    d.text = text;
    d.textOptions = std::move(options);
    operations_.push_back(std::move(d));
}

void DrawingContext::saveGraphicsState() { operations_.push_back(op(DrawOperation::Kind::SaveState)); }
void DrawingContext::restoreGraphicsState() { operations_.push_back(op(DrawOperation::Kind::RestoreState)); }

Image DrawingContext::rasterise(int width, int height) const {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width > 0 ? width : 0,
                                                          height > 0 ? height : 0);
    cairo_t* cr = cairo_create(surface);
    // Views draw with y upwards.
    cairo_translate(cr, 0, height);
    cairo_scale(cr, 1, -1);
    detail::replay(cr, *this);
    cairo_destroy(cr);
    Image image = detail::imageFromSurface(surface);
    cairo_surface_destroy(surface);
    return image;
}

bool DrawingContext::writePNG(const std::string& path, int width, int height) const {
    return ui::writePNG(rasterise(width, height), path);
}

bool writePNG(const Image& image, const std::string& path) {
    cairo_surface_t* surface = toSurface(image);
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        platform::logf(platform::LogLevel::Error, "PNG %s not written: %s", path.c_str(),
                       cairo_status_to_string(status));
        return false;
    }
    return true;
}

}  // namespace platform::ui

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextLayout.h"

namespace platform::ui {

enum class CompositingOperation { SourceOver, Copy, Clear };

// An RGBA picture, top row first, 4 bytes per pixel (not premultiplied).
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    // A template picture counts only by its opacity: controls draw it in their own colour.
    bool isTemplate = false;
    std::uint32_t pixel(int x, int y) const;  // 0xRRGGBBAA, row y from the top
};

// The picture in one colour, keeping each pixel's opacity (times the colour's).
Image tintedImage(const Image& image, const Color& color);
// An opaque picture of width x height pixels of 32 bits, blue first (as an X server hands out its
// pixels at depths 24 and 32, rows without padding).
Image opaqueImageFromBgrx(const std::uint8_t* pixels, int width, int height);

struct GradientStop {
    Color color;
    double location = 0;  // 0..1
};

// One recorded drawing operation; which fields count depends on the kind.
struct DrawOperation {
    enum class Kind {
        FillRect,
        FillOval,
        StrokeOval,
        StrokeRect,
        FillPath,
        ClipOval,
        ClipRect,
        DrawImage,
        RadialGradient,
        DrawText,
        DrawTextInRect,
        SaveState,
        RestoreState
    };
    Kind kind = Kind::FillRect;
    Rect rect;
    Color color;
    double lineWidth = 0;
    CompositingOperation operation = CompositingOperation::SourceOver;
    std::vector<Point> points;
    Image image;
    Rect sourceRect;
    double fraction = 1.0;
    std::vector<GradientStop> stops;
    Point center;
    double startRadius = 0;
    double endRadius = 0;
    AttributedString text;
    TextLayoutOptions textOptions;
};

// Records what a view draws, in view coordinates (origin bottom left, y up), and can rasterise the
// record with cairo onto a transparent canvas.
class DrawingContext {
public:
    void fillRect(Rect rect, Color color, CompositingOperation op = CompositingOperation::SourceOver);
    void strokeRect(Rect rect, Color color, double lineWidth);
    void fillOval(Rect rect, Color color);
    void strokeOval(Rect rect, Color color, double lineWidth);
    void fillPath(std::vector<Point> polygon, Color color);
    // Later drawing is limited to the oval or rectangle until the state is restored.
    void clipOval(Rect rect);
    void clipRect(Rect rect);
    void drawImage(const Image& image, Rect destination, Rect source, CompositingOperation op, double fraction);
    void drawRadialGradient(std::vector<GradientStop> stops, Point center, double startRadius, double endRadius);
    // Text laid out with pango (TextLayout.h): from the left end of its first baseline, on lines as
    // long as its paragraphs; or inside a rectangle from its top left, wrapped (or truncated, by the
    // paragraph's or the options' line-break mode) at the rectangle's width and clipped to it.
    void drawText(const AttributedString& text, Point origin);
    void drawTextInRect(const AttributedString& text, Rect rect, TextLayoutOptions options = {});
    void saveGraphicsState();
    void restoreGraphicsState();

    const std::vector<DrawOperation>& operations() const { return operations_; }
    void clear() { operations_.clear(); }

    // The record drawn on a transparent canvas of width x height pixels, one pixel per point.
    Image rasterise(int width, int height) const;
    // The same written as a PNG file; false (logged) when it cannot be written.
    bool writePNG(const std::string& path, int width, int height) const;

private:
    std::vector<DrawOperation> operations_;
};

// Writes an RGBA image as a PNG file; false (logged) when it cannot be written.
bool writePNG(const Image& image, const std::string& path);

}  // namespace platform::ui

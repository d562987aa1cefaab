#pragma once

#include <cairo.h>

#include "platform/ui/DrawingContext.h"
#include "platform/ui/TextLayout.h"

// Inside platform_ui only: the cairo side of drawing records.
namespace platform::ui::detail {

// Plays a record onto a cairo context whose user space is the view's (y up or, for a flipped view,
// y down; text and pictures stand upright either way).
void replay(cairo_t* cr, const DrawingContext& drawing);
// Premultiplied ARGB surface to straight RGBA, and back (the caller destroys the surface).
Image imageFromSurface(cairo_surface_t* surface);
void imageFromSurface(cairo_surface_t* surface, Image& into);
cairo_surface_t* surfaceFromImage(const Image& image);
void setSourceColor(cairo_t* cr, const Color& color);
// Makes the calling thread's picture canvas, so its first picture waits for no lock of the loader.
void preparePictureCanvas();
// Whether user-space y grows upwards on the device.
bool userSpaceIsUp(cairo_t* cr);
// Draws laid-out text upright with its first baseline, or else its top left, at the anchor.
void drawText(cairo_t* cr, const AttributedString& text, const TextLayoutOptions& options, Point anchor,
              bool anchorIsBaseline);

}  // namespace platform::ui::detail

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Text.h"

// Text laid out with pango on fontconfig fonts. Sizes are in points; every layout uses fixed font
// options (grey antialiasing, no hinting, unrounded glyph positions), so a text measures the same at
// every scale and draws the same pixels on every machine with the same fonts.
namespace platform::ui {

// The application's brand typeface is not installed here: each of its faces is drawn with a free
// family in the same weight (scripts/setup installs it).
struct TypefaceSubstitute {
    const char* name;    // PostScript name the code asks for
    const char* family;  // fontconfig family drawn instead
    int weight;          // 400 regular, 700 bold
};
const std::vector<TypefaceSubstitute>& typefaceSubstitutes();

// The family of the system's own user-interface font, and the font text without one is drawn in.
constexpr const char* kSystemFontName = "System";
constexpr double kDefaultFontSize = 12;

// The font of that PostScript name (a substituted brand face, the system font, or any installed
// face of that name) at that size; none when no such font is installed.
std::optional<Font> fontWithName(const std::string& name, double size);
Font systemFontOfSize(double size);
Font boldSystemFontOfSize(double size);

// Font measures in points: ascender above the baseline, descender below (positive), the default
// line height.
struct FontMetrics {
    double ascender = 0;
    double descender = 0;
    double lineHeight = 0;
};
FontMetrics metricsOfFont(const Font& font);

struct TextLayoutOptions {
    double width = 0;   // wrapping (or truncating) width; 0 lays every paragraph out on one line
    double height = 0;  // with a width: lines below this height are left out; 0 keeps them all
    // Overrides the paragraph style's mode when set (a text field's own mode).
    std::optional<LineBreakMode> lineBreakMode;
    bool operator==(const TextLayoutOptions&) const = default;
};

// The size the laid-out text takes (the used rectangle of its lines, from the left edge of the
// width, so a centred line still counts from 0), its lines, and the first baseline from the top.
struct TextMeasure {
    Size size;
    int lineCount = 0;
    double firstBaseline = 0;
};
TextMeasure measureText(const AttributedString& text, const TextLayoutOptions& options = {});

// The bounding rectangle of the text laid out in a box of that size from its top left (a width of 0
// or less does not wrap), as the text measuring of the windows asks for it.
Rect boundingRectWithSize(const AttributedString& text, Size size);

// The byte offset of the character under a point measured from the top left of the laid-out text
// (y downwards); none when the point is beside every line.
std::optional<std::size_t> characterIndexAtPoint(const AttributedString& text, const TextLayoutOptions& options,
                                                 Point fromTopLeft);
// Where the character at a byte offset stands in the laid-out text, from its top left (y downwards):
// its leading edge, its advance as width, and its line's top and height. At the end of the text, where
// a character typed there would go (no width).
Rect characterRectAtIndex(const AttributedString& text, const TextLayoutOptions& options, std::size_t index);
// The link attribute in force at a byte offset, if any.
std::optional<std::string> linkAtIndex(const AttributedString& text, std::size_t index);

// Attributes in force at a byte offset (runs applied in order).
TextAttributes attributesAtIndex(const AttributedString& text, std::size_t index);

// Text of one font and colour (a convenience for labels and tests).
AttributedString plainText(std::string string, const Font& font, const Color& color);

}  // namespace platform::ui

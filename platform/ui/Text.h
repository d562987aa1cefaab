#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"

namespace platform {

struct Font {
    std::string name;
    double size = 0;
    bool operator==(const Font&) const = default;
};

enum class TextAlignment { Left, Right, Center, Justified, Natural };

// How a line too long for its width ends: wrapped at words or characters, cut off, or shortened
// with an ellipsis (one line).
enum class LineBreakMode { WordWrapping, CharWrapping, Clipping, TruncatingHead, TruncatingTail, TruncatingMiddle };

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::Natural;
    double lineSpacing = 0;        // extra space between lines, in points
    double maximumLineHeight = 0;  // 0: no limit
    LineBreakMode lineBreakMode = LineBreakMode::WordWrapping;
    bool operator==(const ParagraphStyle&) const = default;
};

// Attributes of one run of text; an unset attribute is absent from the run.
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> color;
    std::optional<std::string> link;
    std::optional<int> underlineStyle;
    std::optional<ParagraphStyle> paragraphStyle;
    bool operator==(const TextAttributes&) const = default;
};

// Text with attributes over byte ranges of its UTF-8 form. Later runs override earlier ones where
// they overlap (the way attributes are added one after another).
struct AttributedString {
    struct Run {
        std::size_t location = 0;
        std::size_t length = 0;
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };
    std::string string;
    std::vector<Run> runs;
};

}  // namespace platform

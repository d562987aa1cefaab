#include <gtest/gtest.h>

#include <cmath>

#include "support/PictureCompare.h"
#include "support/VirtualClockTest.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Window.h"

using platform::AttributedString;
using platform::Color;
using platform::Font;
using platform::Rect;
using platform::Size;
namespace ui = platform::ui;

namespace {

using TextLayoutTest = VirtualClockTest;

const Font kRegular13{"BrownPro-Regular", 13};
const Color kInk = Color::rgba(0, 0, 0, 1);
const char* kSentence = "Present anywhere: your slides move on when you press the next button.";

AttributedString styled(const std::string& s, const Font& font, platform::ParagraphStyle style) {
    AttributedString text = ui::plainText(s, font, kInk);
    text.runs[0].attributes.paragraphStyle = style;
    return text;
}

TEST_F(TextLayoutTest, FontsByNameUseTheSubstituteFaces) {
    EXPECT_TRUE(ui::fontWithName("BrownPro-Regular", 12));
    EXPECT_TRUE(ui::fontWithName("BrownPro-Bold", 12));
    EXPECT_TRUE(ui::fontWithName("DejaVuSans", 12)) << "any installed face by its PostScript name";
    EXPECT_FALSE(ui::fontWithName("NoSuchTypeface-Regular", 12)) << "a font that is not installed is none";

    const auto regular = ui::measureText(ui::plainText("WEIGHT", {"BrownPro-Regular", 20}, kInk)).size;
    const auto bold = ui::measureText(ui::plainText("WEIGHT", {"BrownPro-Bold", 20}, kInk)).size;
    EXPECT_GT(bold.width, regular.width) << "bold is drawn with the bold face";
    const auto metrics = ui::metricsOfFont({"BrownPro-Regular", 20});
    EXPECT_GT(metrics.ascender, 10);
    EXPECT_GT(metrics.lineHeight, 20);
    EXPECT_LT(metrics.lineHeight, 30);
}

TEST_F(TextLayoutTest, WrappingSpacingAndLineHeights) {
    const auto one = ui::measureText(styled(kSentence, kRegular13, {}));
    EXPECT_EQ(one.lineCount, 1);
    EXPECT_GT(one.size.width, 300);

    ui::TextLayoutOptions at120;
    at120.width = 120;
    const auto wrapped = ui::measureText(styled(kSentence, kRegular13, {}), at120);
    EXPECT_GE(wrapped.lineCount, 3);
    EXPECT_LE(wrapped.size.width, 120);
    EXPECT_NEAR(wrapped.size.height, wrapped.lineCount * one.size.height, 0.01);

    platform::ParagraphStyle spaced;
    spaced.lineSpacing = 4;
    const auto withSpacing = ui::measureText(styled(kSentence, kRegular13, spaced), at120);
    EXPECT_EQ(withSpacing.lineCount, wrapped.lineCount);
    EXPECT_NEAR(withSpacing.size.height - wrapped.size.height, 4.0 * (wrapped.lineCount - 1), 0.01);

    platform::ParagraphStyle capped;
    capped.maximumLineHeight = 12;  // below the 13 pt face's own line height
    const auto withCap = ui::measureText(styled(kSentence, kRegular13, capped), at120);
    EXPECT_NEAR(withCap.size.height, 12.0 * withCap.lineCount, 0.01);
    platform::ParagraphStyle roomy;
    roomy.maximumLineHeight = 40;  // a limit above the line height changes nothing
    EXPECT_NEAR(ui::measureText(styled(kSentence, kRegular13, roomy), at120).size.height, wrapped.size.height, 0.01);

    platform::ParagraphStyle tail;
    tail.lineBreakMode = platform::LineBreakMode::TruncatingTail;
    const auto truncated = ui::measureText(styled(kSentence, kRegular13, tail), at120);
    EXPECT_EQ(truncated.lineCount, 1);
    EXPECT_LE(truncated.size.width, 120);

    ui::TextLayoutOptions twoLines = at120;
    twoLines.height = 2.5 * one.size.height;
    const auto cut = ui::measureText(styled(kSentence, kRegular13, {}), twoLines);
    EXPECT_EQ(cut.lineCount, 2) << "only whole lines that fit the height";

    const Rect bounds = ui::boundingRectWithSize(styled(kSentence, kRegular13, {}), {120, 500});
    EXPECT_EQ(bounds.size(), wrapped.size);
}

TEST_F(TextLayoutTest, OddTextsMeasureSafely) {
    EXPECT_EQ(ui::measureText(AttributedString{}).size, (Size{0, 0}));
    AttributedString broken = ui::plainText(std::string("caf\xC3\x28 \xFF end"), kRegular13, kInk);
    broken.runs.push_back({40, 10, {}});  // a run past the end is ignored
    const auto measured = ui::measureText(broken);
    EXPECT_EQ(measured.lineCount, 1);
    EXPECT_GT(measured.size.width, 20);
    AttributedString unstyled;
    unstyled.string = "no attributes at all";
    EXPECT_GT(ui::measureText(unstyled).size.width, 50) << "drawn in the system font";

    // Sizes and widths that are no numbers or out of all proportion fall back to sane ones.
    const double defaultHeight = ui::measureText(ui::plainText("Mg", ui::systemFontOfSize(12), kInk)).size.height;
    for (double size : {0.0, -4.0, std::nan("")})
        EXPECT_NEAR(ui::measureText(ui::plainText("Mg", {"BrownPro-Regular", size}, kInk)).size.height,
                    ui::measureText(ui::plainText("Mg", {"BrownPro-Regular", 12}, kInk)).size.height, 0.01)
            << size;
    EXPECT_GT(defaultHeight, 10);
    for (double width : {std::nan(""), 1e300, -1.0, HUGE_VAL}) {
        ui::TextLayoutOptions options;
        options.width = width;
        EXPECT_EQ(ui::measureText(ui::plainText(kSentence, kRegular13, kInk), options).lineCount, 1) << width;
    }
    EXPECT_FALSE(ui::characterIndexAtPoint(ui::plainText("x", kRegular13, kInk), {}, {std::nan(""), 1e300}));
}

TEST_F(TextLayoutTest, LinksAreFoundUnderThePointer) {
    // "Read the |privacy policy|." with the link over the marked part, as the link texts are built.
    AttributedString text = ui::plainText("Read the privacy policy.", kRegular13, kInk);
    platform::TextAttributes link;
    link.link = "https://example.org/privacy";
    link.color = Color::rgba(0, 0, 1, 1);
    link.underlineStyle = 0;
    text.runs.push_back({9, 14, link});
    auto view = std::make_shared<ui::TextView>(Rect{{0, 0}, 300, 20});
    view->setText(text);
    const double prefix = ui::measureText(ui::plainText("Read the ", kRegular13, kInk)).size.width;
    EXPECT_EQ(view->linkAtPoint({prefix + 10, 12}), link.link);
    EXPECT_EQ(view->linkAtPoint({5, 12}), std::nullopt) << "plain text before the link";
    EXPECT_EQ(view->linkAtPoint({290, 12}), std::nullopt) << "beside the line";
    EXPECT_EQ(ui::attributesAtIndex(text, 10).color, link.color);
    EXPECT_EQ(ui::attributesAtIndex(text, 10).font, kRegular13);
}

// The wrapped information text of a menu page: a 260 pt wide label laid out by its intrinsic size,
// drawn at twice the scale. Its ink stays inside the measured height, every line starts at the left
// edge, and the picture matches the reference (tolerance 24 of 255 per channel on anti-aliased edges,
// at most 40 pixels off).
TEST_F(TextLayoutTest, WrappedTextPicture) {
    ui::Window window({{0, 0}, 280, 100}, ui::Window::kBorderlessStyle, ui::Window::kBufferedBacking, false);
    window.setBackgroundColor(Color::rgba(1, 1, 1, 1));
    auto content = std::make_shared<ui::View>(Rect{{0, 0}, 280, 100});
    window.setContentView(content);
    auto label = std::make_shared<ui::TextView>(Rect{});
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    platform::ParagraphStyle style;
    style.alignment = platform::TextAlignment::Left;
    style.lineSpacing = 2;
    style.maximumLineHeight = 20;
    AttributedString text = styled(kSentence, kRegular13, style);
    platform::TextAttributes link;
    link.link = "https://example.org";
    link.color = Color::rgba(0, 0, 1, 1);
    link.underlineStyle = 1;
    text.runs.push_back({0, 16, link});
    label->setText(text);
    label->setPreferredMaxLayoutWidth(260);
    content->addSubview(label);
    content->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("H:|-10-[label]", {{"label", label.get()}}));
    content->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("V:|-10-[label]", {{"label", label.get()}}));

    const ui::Image image = window.picture(2);
    const Rect frame = label->frame();
    ui::TextLayoutOptions at260;
    at260.width = 260;
    const auto measured = ui::measureText(text, at260);
    EXPECT_EQ(measured.lineCount, 2);
    EXPECT_EQ(frame.size(), (Size{std::ceil(measured.size.width), std::ceil(measured.size.height)}));
    EXPECT_EQ(frame.origin.y, 90 - frame.height);

    auto inked = [&](int x, int y) { return (image.pixel(x, y) >> 8) != 0xFFFFFFu; };
    int lowest = -1;
    int leftmost = image.width;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (inked(x, y)) {
                lowest = std::max(lowest, y);
                leftmost = std::min(leftmost, x);
            }
    EXPECT_GE(lowest, 2 * 10 + int(measured.size.height)) << "the second line reaches down";
    EXPECT_LT(lowest, 2 * (10 + int(std::ceil(measured.size.height)))) << "no ink below the measured height";
    EXPECT_GE(leftmost, 2 * 10);
    EXPECT_LT(leftmost, 2 * 10 + 6) << "lines start at the label's left edge";
    // The link's underline: blue ink under its first word, none under plain text further on.
    int blue = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 20; x < 60; ++x) {
            const auto p = image.pixel(x, y);
            blue += (p >> 8 & 0xFF) > 0xC0 && (p >> 24) < 0x60;
        }
    EXPECT_GT(blue, 40) << "link colour";

    EXPECT_EQ(picture_compare::compareWithReference(image, "platform", "wrapped-text", 24, 40), "");
}

}  // namespace

#include "Utils/TamberAdditions.h"

#include <cstdio>

#include "Utils/PZAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/ui/TextLayout.h"

using platform::AttributedString;
using platform::Color;
using platform::Font;
using platform::ParagraphStyle;
using platform::Point;
using platform::Rect;
using platform::TextAlignment;

namespace {

double byteAt(std::uint32_t v, int shift) {
    return static_cast<double>((v >> shift) & 0xFF) / 255.0;
}

// The system's blue of link texts.
Color linkBlue() {
    return colorWithRGBValue(0x007AFF);
}

ParagraphStyle centredLinkStyle(TextAlignment alignment) {
    return {alignment, 4, 20};
}

}  // namespace

Color colorWithRGBValue(std::uint32_t rgb) {
    return Color::rgba(byteAt(rgb, 16), byteAt(rgb, 8), byteAt(rgb, 0), 1.0);
}

Color colorWithRGBAValue(std::uint32_t rgba) {
    return Color::rgba(byteAt(rgba, 24), byteAt(rgba, 16), byteAt(rgba, 8), byteAt(rgba, 0));
}

Color vornLightGreyColor() {
    return colorWithRGBValue(0xDADCDD);
}
Color vornDarkGreyColor() {
    return colorWithRGBValue(0x2F3133);
}
Color vornDarkGreyTwoColor() {
    return colorWithRGBValue(0x222425);
}
Color vornDarkGreyThreeColor() {
    return colorWithRGBValue(0x292A2B);
}
Color vornNeonYellowColor() {
    return colorWithRGBValue(0xDCFD00);
}
Color vornSilverColor() {
    return colorWithRGBValue(0xC3C6C8);
}
Color vornSilverTwoColor() {
    return colorWithRGBValue(0xDEE0E1);
}
Color vornBackgroundColor() {
    return colorWithRGBValue(0x474949);
}
Color vornGreyTextColor() {
    return colorWithRGBValue(0xB8B8B8);
}
Color vornGreyTwoTextColor() {
    return colorWithRGBValue(0x8A8B8C);
}
Color vornBatteryGrey() {
    return colorWithRGBValue(0x868889);
}
Color vornDarkBackgroundColor() {
    return colorWithRGBAValue(0x000000CC);
}
Color vornAMPMDimColor() {
    return colorWithRGBAValue(0xFFFFFF4C);
}
Color vornHoverColor() {
    return colorWithRGBValue(0x404040);
}
Color vornHoverTwoColor() {
    return colorWithRGBValue(0x808080);
}
Color vornWhiteColor() {
    return Color::grey(1, 1);
}
Color vornBlackColor() {
    return Color::rgba(0, 0, 0, 1);
}
Color vornWhite10Color() {
    return colorWithRGBAValue(0xFFFFFF1A);
}
Color vornWhite50Color() {
    return colorWithRGBAValue(0xFFFFFF80);
}
Color vornCustomLabelColor() {
    return colorWithRGBValue(0x8B8C90);
}
Color vornEletriccoColor() {
    return vornNeonYellowColor();
}
Color vornEletriccoHoverColor() {
    return colorWithRGBValue(0xECFA8E);
}
Color vornKohleColor() {
    return vornDarkGreyColor();
}
Color vornKohlePlusColor() {
    return vornDarkGreyTwoColor();
}
Color vornAcierColor() {
    return vornSilverColor();
}

Color rgbSpaceColor(const Color& color) {
    if (color.space != Color::Space::Grey) return color;
    const double g = color.components[0];
    return Color::rgba(g, g, g, color.components[1]);
}

std::string RGBAString(const Color& color) {
    const Color rgb = rgbSpaceColor(color);
    auto byte = [](double c) {
        const double scaled = c * 255.0;
        return static_cast<unsigned>(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
    };
    char text[10];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", byte(rgb.components[0]), byte(rgb.components[1]),
                  byte(rgb.components[2]), byte(rgb.components[3]));
    return text;
}

AttributedString htmlAttributedStringFromString(std::string_view text, char marker, const Font& font,
                                                const Color& fontColor, const Font& linkFont,
                                                const std::string& url,
                                                const ParagraphStyle& paragraphStyle) {
    AttributedString out;
    const size_t first = text.find(marker);
    if (first == std::string_view::npos) {
        out.string = std::string(text);
        return out;
    }
    const size_t second = text.find(marker, first + 1);
    const size_t linkEnd = second == std::string_view::npos ? text.size() : second;
    const std::string_view before = text.substr(0, first);
    const std::string_view link = text.substr(first + 1, linkEnd - first - 1);
    const std::string_view after =
        second == std::string_view::npos ? std::string_view() : text.substr(second + 1);
    out.string = std::string(before) + std::string(link) + std::string(after);

    platform::TextAttributes whole;
    whole.font = font;
    whole.color = fontColor;
    out.runs.push_back({0, out.string.size(), whole});
    platform::TextAttributes linkAttributes;
    linkAttributes.link = url;
    linkAttributes.font = linkFont;
    linkAttributes.color = linkBlue();
    linkAttributes.underlineStyle = 0;
    out.runs.push_back({before.size(), link.size(), linkAttributes});
    platform::TextAttributes paragraph;
    paragraph.paragraphStyle = paragraphStyle;
    out.runs.push_back({0, out.string.size(), paragraph});
    return out;
}

AttributedString htmlAttributedStringFromString(std::string_view text, char marker, const Font& font,
                                                const Font& linkFont, const std::string& url,
                                                const ParagraphStyle& paragraphStyle) {
    return htmlAttributedStringFromString(text, marker, font, Color::rgba(0, 0, 0, 1), linkFont, url,
                                          paragraphStyle);
}

AttributedString htmlAttributedStringFromString(std::string_view text, char marker, const Font& font,
                                                const Font& linkFont, const std::string& url,
                                                TextAlignment alignment) {
    return htmlAttributedStringFromString(text, marker, font, linkFont, url, centredLinkStyle(alignment));
}

AttributedString htmlAttributedStringFromString(std::string_view text, char marker, const Font& font,
                                                const Font& linkFont, const std::string& url) {
    return htmlAttributedStringFromString(text, marker, font, linkFont, url, TextAlignment::Center);
}

AttributedString htmlAttributedStringFromString(std::string_view text, char marker, const Font& font,
                                                const std::string& url) {
    return htmlAttributedStringFromString(text, marker, font, font, url, TextAlignment::Center);
}

AttributedString attributedString(std::string_view text, const Font& font, const Color& color,
                                  TextAlignment aligment, double lineHeight, double lineSpacing) {
    AttributedString out;
    out.string = std::string(text);
    platform::TextAttributes whole;
    whole.font = font;
    whole.color = color;
    whole.paragraphStyle = ParagraphStyle{aligment, lineSpacing, lineHeight};
    out.runs.push_back({0, out.string.size(), whole});
    return out;
}

Point convertPointFromScreen(const Rect& windowFrame, Point screenPoint) {
    return {screenPoint.x - windowFrame.origin.x, screenPoint.y - windowFrame.origin.y};
}

Point convertPointFromScreen(const Rect& windowFrame, const Rect& viewFrame, bool flipped,
                             Point screenPoint) {
    const Point inWindow = convertPointFromScreen(windowFrame, screenPoint);
    const double x = inWindow.x - viewFrame.origin.x;
    const double y = inWindow.y - viewFrame.origin.y;
    return {x, flipped ? viewFrame.height - y : y};
}

void PZWarpMouseCursorPosition(Point point) {
    namespace desktop = platform::desktop;
    platform::DispatchQueue::main().async([point] {
        desktop::postEvent(
            desktop::EventTap::HID,
            desktop::createMouseEvent(desktop::SourceKind::None, desktop::EventType::MouseMoved, point, 0));
        desktop::warpPointer(point);
    });
}

void setColor(platform::UserDefaults& defaults, const Color& color, const std::string& key) {
    defaults.setObject(key, platform::Value(archivedColor(color)));
}

std::optional<Color> colorForKey(const platform::UserDefaults& defaults, const std::string& key) {
    auto data = defaults.dataForKey(key);
    return data ? unarchivedColor(*data) : std::nullopt;
}

Font brownProRegularOrSans(double size) { return brownProRegular(size).value_or(Font{"Sans", size}); }
Font brownProBoldOrSans(double size) { return brownProBold(size).value_or(Font{"Sans Bold", size}); }

std::optional<Font> brownProRegular(double size) { return platform::ui::fontWithName("BrownPro-Regular", size); }
std::optional<Font> brownProBold(double size) { return platform::ui::fontWithName("BrownPro-Bold", size); }
std::optional<Font> brownProRegular12() { return brownProRegular(12); }
std::optional<Font> brownProRegular13() { return brownProRegular(13); }
std::optional<Font> brownProRegular14() { return brownProRegular(14); }
std::optional<Font> brownProRegular16() { return brownProRegular(16); }
std::optional<Font> brownProRegular18() { return brownProRegular(18); }
std::optional<Font> brownProRegular28() { return brownProRegular(28); }
std::optional<Font> brownProRegular100() { return brownProRegular(100); }
std::optional<Font> brownProBold12() { return brownProBold(12); }
std::optional<Font> brownProBold14() { return brownProBold(14); }
std::optional<Font> brownProBold16() { return brownProBold(16); }
std::optional<Font> brownProBold18() { return brownProBold(18); }
std::optional<Font> brownProBold100() { return brownProBold(100); }

std::shared_ptr<platform::ui::LayoutConstraint> findConstraintWithFirstView(const platform::ui::View& view,
                                                                            const platform::ui::View* first,
                                                                            const platform::ui::View* second,
                                                                            platform::ui::LayoutAttribute attribute) {
    for (const auto& c : view.constraints()) {
        if (c->firstItem() != first) continue;
        if (second && c->secondItem() != second) continue;
        if (attribute != platform::ui::LayoutAttribute::NotAnAttribute && c->firstAttribute() != attribute) continue;
        return c;
    }
    return nullptr;
}

std::shared_ptr<platform::ui::LayoutConstraint> findConstraintWithFirstView(const platform::ui::View& view,
                                                                            const platform::ui::View* first,
                                                                            platform::ui::LayoutAttribute attribute) {
    return findConstraintWithFirstView(view, first, nullptr, attribute);
}

void removeAllSuperviewConstraints(platform::ui::View& view) {
    for (platform::ui::View* ancestor = view.superview(); ancestor; ancestor = ancestor->superview()) {
        std::vector<platform::ui::ConstraintPtr> naming;
        for (const auto& c : ancestor->constraints())
            if (c->firstItem() == &view || c->secondItem() == &view) naming.push_back(c);
        ancestor->removeConstraints(naming);
    }
}

std::string localizedText(const std::string& key, const std::string& fallback) {
    const std::string text = platform::Bundle::main().localizedString(key, fallback);
    return text.empty() ? fallback : text;
}

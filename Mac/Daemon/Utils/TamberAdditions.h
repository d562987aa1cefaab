#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Text.h"
#include "platform/ui/View.h"

// The look every window shares: the palette, colour conversions and texts, link texts and point
// conversion.

// 0xRRGGBB (the top byte ignored), alpha 1; 0xRRGGBBAA.
platform::Color colorWithRGBValue(std::uint32_t rgb);
platform::Color colorWithRGBAValue(std::uint32_t rgba);

platform::Color vornLightGreyColor();
platform::Color vornDarkGreyColor();
platform::Color vornDarkGreyTwoColor();
platform::Color vornDarkGreyThreeColor();
platform::Color vornNeonYellowColor();
platform::Color vornSilverColor();
platform::Color vornSilverTwoColor();
platform::Color vornBackgroundColor();
platform::Color vornGreyTextColor();
platform::Color vornGreyTwoTextColor();
platform::Color vornBatteryGrey();
platform::Color vornDarkBackgroundColor();
platform::Color vornAMPMDimColor();
platform::Color vornHoverColor();
platform::Color vornHoverTwoColor();
platform::Color vornWhiteColor();
platform::Color vornBlackColor();
platform::Color vornWhite10Color();
platform::Color vornWhite50Color();
platform::Color vornCustomLabelColor();
platform::Color vornEletriccoColor();
platform::Color vornEletriccoHoverColor();
platform::Color vornKohleColor();
platform::Color vornKohlePlusColor();
platform::Color vornAcierColor();

// A grey colour as device RGB (g, g, g, a); any other colour as it is.
platform::Color rgbSpaceColor(const platform::Color& color);
// "#RRGGBBAA", each component times 255 truncated (white 0.5 -> 7F).
std::string RGBAString(const platform::Color& color);

// The text with the part between the first two markers (or from the first marker to the end) as a
// link to url, markers removed. Without a marker: the plain text with no attributes at all.
platform::AttributedString htmlAttributedStringFromString(
    std::string_view text, char marker, const platform::Font& font, const platform::Color& fontColor,
    const platform::Font& linkFont, const std::string& url, const platform::ParagraphStyle& paragraphStyle);
// Black text; centred with line spacing 4 and line height at most 20 unless an alignment is given;
// the font also as link font when none is given.
platform::AttributedString htmlAttributedStringFromString(std::string_view text, char marker,
                                                          const platform::Font& font,
                                                          const platform::Font& linkFont,
                                                          const std::string& url,
                                                          const platform::ParagraphStyle& paragraphStyle);
platform::AttributedString htmlAttributedStringFromString(std::string_view text, char marker,
                                                          const platform::Font& font,
                                                          const platform::Font& linkFont,
                                                          const std::string& url,
                                                          platform::TextAlignment alignment);
platform::AttributedString htmlAttributedStringFromString(std::string_view text, char marker,
                                                          const platform::Font& font,
                                                          const platform::Font& linkFont,
                                                          const std::string& url);
platform::AttributedString htmlAttributedStringFromString(std::string_view text, char marker,
                                                          const platform::Font& font, const std::string& url);
// The whole text in one font and colour with a paragraph style of its own.
platform::AttributedString attributedString(std::string_view text, const platform::Font& font,
                                            const platform::Color& color, platform::TextAlignment aligment,
                                            double lineHeight, double lineSpacing);

// A screen point in a window's coordinates, and in the coordinates of a view placed at viewFrame in
// that window (flipped: the view's origin is its top left).
platform::Point convertPointFromScreen(const platform::Rect& windowFrame, platform::Point screenPoint);
platform::Point convertPointFromScreen(const platform::Rect& windowFrame, const platform::Rect& viewFrame,
                                       bool flipped, platform::Point screenPoint);

// The brand typeface at a size ("BrownPro-Regular", "BrownPro-Bold"); nothing when it is not
// installed. The fixed sizes the windows use carry theirs in their names.
std::optional<platform::Font> brownProRegular(double size);
std::optional<platform::Font> brownProBold(double size);
// The brand's faces, or the desktop's sans where they are missing.
platform::Font brownProRegularOrSans(double size);
platform::Font brownProBoldOrSans(double size);
std::optional<platform::Font> brownProRegular12();
std::optional<platform::Font> brownProRegular13();
std::optional<platform::Font> brownProRegular14();
std::optional<platform::Font> brownProRegular16();
std::optional<platform::Font> brownProRegular18();
std::optional<platform::Font> brownProRegular28();
std::optional<platform::Font> brownProRegular100();
std::optional<platform::Font> brownProBold12();
std::optional<platform::Font> brownProBold14();
std::optional<platform::Font> brownProBold16();
std::optional<platform::Font> brownProBold18();
std::optional<platform::Font> brownProBold100();

// The first of the view's own constraints whose first item is `first`, whose second item is
// `second` when one is given, and whose first attribute is `attribute` when it is not
// NotAnAttribute; nullptr when none.
std::shared_ptr<platform::ui::LayoutConstraint> findConstraintWithFirstView(const platform::ui::View& view,
                                                                            const platform::ui::View* first,
                                                                            const platform::ui::View* second,
                                                                            platform::ui::LayoutAttribute attribute);
std::shared_ptr<platform::ui::LayoutConstraint> findConstraintWithFirstView(const platform::ui::View& view,
                                                                            const platform::ui::View* first,
                                                                            platform::ui::LayoutAttribute attribute);
// Removes, in every ancestor of the view up to the top, each constraint that names the view as its
// first or second item.
void removeAllSuperviewConstraints(platform::ui::View& view);

// Moves the pointer to a screen point (global display coordinates), on the main queue after the
// call has returned; callable from any thread.
void PZWarpMouseCursorPosition(platform::Point point);

namespace platform {
class UserDefaults;
}
// A colour in the user defaults, in the plain colour encoding of the settings dictionaries
// (archivedColor); nothing without data or for data that is not such a colour.
void setColor(platform::UserDefaults& defaults, const platform::Color& color, const std::string& key);
std::optional<platform::Color> colorForKey(const platform::UserDefaults& defaults, const std::string& key);

// The main bundle's text for key; fallback when the table has none (the key itself when fallback is empty).
std::string localizedText(const std::string& key, const std::string& fallback = {});

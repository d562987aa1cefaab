#include <gtest/gtest.h>

#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/TamberAdditions.h"

using platform::Color;
using platform::Font;
using platform::Point;
using platform::Rect;

TEST(UIColours, ConstructorsAndTexts) {
    EXPECT_EQ(colorWithRGBAValue(204), Color::rgba(0, 0, 0, 0.8));
    EXPECT_EQ(colorWithRGBValue(0xFF123456), colorWithRGBValue(0x123456));
    struct Case {
        Color color;
        const char* text;
    } cases[] = {
        {Color::grey(0.5, 1), "#7F7F7FFF"},   {Color::rgba(1, 1, 1, 1), "#FFFFFFFF"},
        {vornNeonYellowColor(), "#DCFD00FF"}, {vornDarkBackgroundColor(), "#000000CC"},
        {vornAMPMDimColor(), "#FFFFFF4C"},    {vornWhite10Color(), "#FFFFFF1A"},
        {vornWhite50Color(), "#FFFFFF80"},    {vornEletriccoColor(), "#DCFD00FF"},
        {vornKohlePlusColor(), "#222425FF"},  {vornAcierColor(), "#C3C6C8FF"},
    };
    for (auto& c : cases) EXPECT_EQ(RGBAString(c.color), c.text);
    EXPECT_EQ(rgbSpaceColor(Color::grey(0.25, 0.5)), Color::rgba(0.25, 0.25, 0.25, 0.5));
    EXPECT_EQ(rgbSpaceColor(vornHoverColor()), vornHoverColor());
}

TEST(UILinkText, MarkedPartBecomesTheLink) {
    const Font font{"BrownPro-Regular", 13};
    const Font bold{"BrownPro-Bold", 13};
    struct Case {
        const char* text;
        const char* shown;
        size_t linkAt, linkLength;
    } cases[] = {
        {"Click here to change your\n|auto update settings|",
         "Click here to change your\nauto update settings", 26, 20},
        {"a|b|c", "abc", 1, 1},
        {"before|", "before", 6, 0},
        {"open |to the end", "open to the end", 5, 10},
    };
    for (auto& c : cases) {
        auto s = htmlAttributedStringFromString(c.text, '|', font, bold, "https://example.invalid",
                                                platform::TextAlignment::Left);
        EXPECT_EQ(s.string, c.shown);
        ASSERT_EQ(s.runs.size(), 3u);
        EXPECT_EQ(s.runs[0].attributes.font, font);
        EXPECT_EQ(s.runs[0].attributes.color, Color::rgba(0, 0, 0, 1));
        EXPECT_EQ(s.runs[1].location, c.linkAt) << c.text;
        EXPECT_EQ(s.runs[1].length, c.linkLength) << c.text;
        EXPECT_EQ(s.runs[1].attributes.link, "https://example.invalid");
        EXPECT_EQ(s.runs[1].attributes.font, bold);
        EXPECT_EQ(s.runs[1].attributes.underlineStyle, 0);
        EXPECT_EQ(s.runs[2].attributes.paragraphStyle,
                  (platform::ParagraphStyle{platform::TextAlignment::Left, 4, 20}));
    }
    auto plain = htmlAttributedStringFromString("no marker", '|', font, "u");
    EXPECT_EQ(plain.string, "no marker");
    EXPECT_TRUE(plain.runs.empty());
    auto centred = htmlAttributedStringFromString("x|y|", '|', font, "u");
    EXPECT_EQ(centred.runs[1].attributes.font, font);
    EXPECT_EQ(centred.runs[2].attributes.paragraphStyle->alignment, platform::TextAlignment::Center);
}

TEST(UIPoints, ScreenToWindowAndView) {
    const Rect window{{100, 200}, 400, 300};
    EXPECT_EQ(convertPointFromScreen(window, Point{150, 260}), (Point{50, 60}));
    const Rect view{{10, 20}, 100, 100};
    EXPECT_EQ(convertPointFromScreen(window, view, false, Point{150, 260}), (Point{40, 40}));
    EXPECT_EQ(convertPointFromScreen(window, view, true, Point{150, 260}), (Point{40, 60}));
}

#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"

TEST(UIOnboarding, RunningOnlyWhenInFront) {
    platform::desktop::resetForTesting();
    EXPECT_FALSE(isOnboardingRunning());
    platform::desktop::setFrontmostApplication("com.velmora.Onboarding");
    EXPECT_TRUE(isOnboardingRunning());
    platform::desktop::setFrontmostApplication("com.velmora.Onboarding.helper");
    EXPECT_FALSE(isOnboardingRunning());
    platform::desktop::resetForTesting();
}

#include "platform/core/RunLoop.h"
#include "platform/core/UserDefaults.h"
#include "support/TempRoot.h"

TEST(UIPointerWarp, MouseMovedThenWarpOnTheMainQueueAfterTheCall) {
    namespace desktop = platform::desktop;
    desktop::resetForTesting();
    PZWarpMouseCursorPosition({300, 400});
    EXPECT_TRUE(desktop::eventLog().empty());
    platform::RunLoop::main()->runOnce();
    auto log = desktop::eventLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].family, desktop::LogFamily::MouseEvent);
    EXPECT_EQ(log[0].tap, desktop::EventTap::HID);
    EXPECT_EQ(log[0].event.type, desktop::EventType::MouseMoved);
    EXPECT_EQ(log[0].event.source, desktop::SourceKind::None);
    EXPECT_EQ(log[0].event.location, (Point{300, 400}));
    EXPECT_EQ(log[1].family, desktop::LogFamily::CursorWarp);
    EXPECT_EQ(log[1].warp, (Point{300, 400}));
    EXPECT_EQ(desktop::pointerLocation(), (Point{300, 400}));
    desktop::resetForTesting();
}

TEST(UIColourDefaults, PlainEncodingRoundTripsAndForeignDataReadsNothing) {
    TempRoot root;
    platform::UserDefaults defaults("com.velmora.presenter.test");
    setColor(defaults, vornNeonYellowColor(), "accent");
    EXPECT_EQ(colorForKey(defaults, "accent"), vornNeonYellowColor());
    EXPECT_EQ(colorForKey(defaults, "absent"), std::nullopt);
    defaults.setObject("archived",
                       platform::Value(platform::Value::Data{0x04, 0x0B, 's', 't', 'r', 'e', 'a', 'm'}));
    EXPECT_EQ(colorForKey(defaults, "archived"), std::nullopt);
    defaults.setObject("text", platform::Value("rgba(1,1,1,1)"));
    EXPECT_EQ(colorForKey(defaults, "text"), std::nullopt);
}

TEST(UITypefaces, BrandFacesAtTheirSizes) {
    ASSERT_TRUE(brownProRegular(11));
    EXPECT_EQ(*brownProRegular(11), (Font{"BrownPro-Regular", 11}));
    EXPECT_EQ(*brownProBold100(), (Font{"BrownPro-Bold", 100}));
    EXPECT_EQ(brownProRegular28()->size, 28);
    EXPECT_EQ(brownProBold14()->name, "BrownPro-Bold");
}

TEST(UIConstraintHelpers, FindAndRemoveByItems) {
    namespace ui = platform::ui;
    using A = ui::LayoutAttribute;
    auto top = std::make_shared<ui::View>();
    auto middle = std::make_shared<ui::View>();
    auto leaf = std::make_shared<ui::View>();
    auto other = std::make_shared<ui::View>();
    top->addSubview(middle);
    middle->addSubview(leaf);
    middle->addSubview(other);
    auto make = [](ui::View* a, A aa, ui::View* b, A ba) {
        return ui::LayoutConstraint::constraintWithItem(a, aa, ui::LayoutRelation::Equal, b, ba, 1, 0);
    };
    const auto leafWidth = make(leaf.get(), A::Width, nullptr, A::NotAnAttribute);
    const auto leafLeft = make(leaf.get(), A::Left, middle.get(), A::Left);
    const auto otherBelowLeaf = make(other.get(), A::Top, leaf.get(), A::Bottom);
    const auto middleTop = make(middle.get(), A::Top, top.get(), A::Top);
    const auto leafInTop = make(top.get(), A::CenterX, leaf.get(), A::CenterX);
    middle->addConstraints({leafWidth, leafLeft, otherBelowLeaf});
    top->addConstraints({middleTop, leafInTop});

    struct Case {
        const ui::View* first;
        const ui::View* second;
        A attribute;
        ui::ConstraintPtr found;
    } cases[] = {
        {leaf.get(), nullptr, A::NotAnAttribute, leafWidth},  // any attribute: the first held
        {leaf.get(), middle.get(), A::NotAnAttribute, leafLeft},
        {leaf.get(), nullptr, A::Left, leafLeft},
        {leaf.get(), nullptr, A::Height, nullptr},
        {other.get(), leaf.get(), A::Top, otherBelowLeaf},
        {middle.get(), nullptr, A::NotAnAttribute, nullptr},  // held by the top view, not this one
    };
    for (const auto& c : cases) EXPECT_EQ(findConstraintWithFirstView(*middle, c.first, c.second, c.attribute), c.found);
    EXPECT_EQ(findConstraintWithFirstView(*top, middle.get(), A::Top), middleTop);

    removeAllSuperviewConstraints(*leaf);
    EXPECT_EQ(middle->constraints().size(), 0u) << "its own and the sibling's naming it, in every ancestor";
    EXPECT_EQ(top->constraints(), (std::vector<ui::ConstraintPtr>{middleTop}));
    ui::View alone;
    removeAllSuperviewConstraints(alone);  // no superview: nothing to do
}

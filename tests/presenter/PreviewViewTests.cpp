#include <gtest/gtest.h>

#include <cmath>

#include "Devices/PZDeviceUIHooks.h"
#include "Devices/ZR1B04EffectsHooks.h"
#include "PFDaemonHooks.h"
#include "PZCursorControl.h"
#include "PresenterTestSupport.h"
#include "UI/PFVignetteView.h"
#include "Utils/TamberAdditions.h"
#include "support/BuildPaths.h"

using platform::Color;
using platform::Point;
using platform::Rect;
using Kind = platform::ui::DrawOperation::Kind;

namespace {

class PreviewTest : public PresenterTest {};

TEST_F(PreviewTest, VignettePreviewIsGreyWithAClearCircle) {
    struct Case {
        const char* name;
        float diameter;
        Point center;
        std::vector<std::pair<Point, bool>> clearAt;  // view points (y up)
    };
    const Case cases[] = {
        {"no circle", 0, {50, 30}, {{{50, 30}, false}, {{1, 1}, false}}},
        {"centred", 40, {50, 30}, {{{50, 30}, true}, {{50, 48}, true}, {{50, 52}, false}, {{5, 5}, false}}},
        {"partly outside", 40, {95, 30}, {{{99, 30}, true}, {{80, 30}, true}, {{70, 30}, false}}},
    };
    for (const auto& c : cases) {
        PFVignetteView view(Rect{{0, 0}, 100, 60});
        EXPECT_EQ(view.vignetteCenter(), (Point{50, 30}));
        view.setDiameter(c.diameter);
        view.setVignetteCenter(c.center);
        view.display();
        const auto image = view.lastDrawing().rasterise(100, 60);
        EXPECT_TRUE(platform::ui::writePNG(image, pictureFolder() + "/vignette-preview-" + std::to_string(int(c.center.x)) +
                                                      "-" + std::to_string(int(c.diameter)) + ".png"));
        for (const auto& [p, clear] : c.clearAt) {
            const std::uint32_t pixel = image.pixel(int(p.x), 59 - int(p.y));
            EXPECT_EQ(pixel, clear ? 0u : 0x2F3132FFu) << c.name << " at " << p.x << "," << p.y;
        }
        EXPECT_EQ(view.hitTest({50, 30}), nullptr);
    }
}

TEST_F(PreviewTest, CirclePreviewRingsAndDot) {
    struct Case {
        const char* name;
        double dot;
        bool fill;
        std::size_t strokes;
        std::size_t fills;
    };
    const Case cases[] = {{"no dot", 0, false, 2, 0},
                          {"dot 0.001 is no dot", 0.001, false, 2, 0},
                          {"dot 0.0011", 0.0011, false, 4, 0},
                          {"filled", 0, true, 2, 1}};
    for (const auto& c : cases) {
        PFCircleView view(Rect{{0, 0}, 60, 60});
        view.setDiameter(56);
        view.setDotDiameter(c.dot);
        view.setFill(c.fill);
        view.setInnerColor(Color::rgba(1, 0, 0, 1));
        view.display();
        std::size_t strokes = 0, fills = 0;
        for (const auto& op : view.lastDrawing().operations()) {
            strokes += op.kind == Kind::StrokeOval;
            fills += op.kind == Kind::FillOval;
        }
        EXPECT_EQ(strokes, c.strokes) << c.name;
        EXPECT_EQ(fills, c.fills) << c.name;
    }
    // d = 56: the coloured ring on radius 23 and the dark grey ring on radius 26, both about (28, 28).
    PFCircleView view(Rect{{0, 0}, 60, 60});
    view.setDiameter(56);
    view.setInnerColor(Color::rgba(1, 0, 0, 1));
    view.display();
    const auto image = view.lastDrawing().rasterise(60, 60);
    EXPECT_TRUE(platform::ui::writePNG(image, pictureFolder() + "/circle-preview.png"));
    const Color grey = vornDarkGreyColor();
    const auto greyPixel = std::uint32_t(grey.components[0] * 255 + 0.5) << 24 |
                           std::uint32_t(grey.components[1] * 255 + 0.5) << 16 |
                           std::uint32_t(grey.components[2] * 255 + 0.5) << 8 | 0xFF;
    const std::uint32_t ring = image.pixel(28 + 23, 59 - 28);
    EXPECT_GE(ring >> 24, 0xE0u) << std::hex << ring;
    EXPECT_LE(ring >> 8 & 0xFFFF, 0x2020u) << std::hex << ring;
    EXPECT_EQ(image.pixel(28 - 26, 59 - 28), greyPixel);
    EXPECT_EQ(image.pixel(28, 59 - 28), 0u) << "nothing in the middle";
}

TEST_F(PreviewTest, CursorWindowIsBuiltHiddenAndCreatesTheEffectsController) {
    const auto resources = std::filesystem::path(platform::Bundle::main().resourcePath());
    std::filesystem::copy_file(build_paths::sourceDir() + "/resources/Cursor-Normal.png",
                               resources / "Cursor-Normal.png");
    // As the menu makes it: through the hook the presenter layer installs.
    PFInstallDaemonHooks();
    ASSERT_TRUE(PZDeviceUIHooks::makeCursorControl());
    PZDeviceUIHooks::makeCursorControl()();
    PZDeviceUIHooks::reset();
    ZR1B04EffectsHooks::reset();
    auto* window = PZCursorControl::sharedInstance().cursorWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->level(), 14);
    EXPECT_GT(window->frame().width, 0);
    EXPECT_EQ(window->frame().origin, (Point{0, 0}));
}

}  // namespace

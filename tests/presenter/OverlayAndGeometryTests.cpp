#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "ControllerTestSupport.h"
#include "PFGeometry.h"
#include "Presentation/PFWindowGeometry.h"
#include "platform/desktop/DisplayCapture.h"

using platform::Color;
using platform::Point;
using platform::Rect;
namespace desktop = platform::desktop;

namespace {

TEST(PFGeometry, ScreenUnderAPointAndNearestEdge) {
    const PFScreenList one{{1, {{0, 0}, 1440, 900}, {}, 1.0}};
    const PFScreenList two{{1, {{0, 0}, 1440, 900}, {}, 1.0}, {2, {{1440, 100}, 1280, 1024}, {}, 1.0}};
    struct Case {
        const char* name;
        const PFScreenList* screens;
        Point p;
        std::int64_t index;
        Point edge;
    };
    const Case cases[] = {
        {"inside", &one, {10, 10}, 0, {10, 10}},
        {"right of the right edge", &one, {1444, 500}, -1, {1439, 500}},
        {"beyond the top right corner", &one, {1500, 950}, -1, {1439, 899}},
        {"beyond the bottom left corner", &one, {-5, -7}, -1, {0, 0}},
        {"far edge belongs to the neighbour", &two, {1440, 500}, 1, {1440, 500}},
        {"far edge without a neighbour", &one, {1440, 500}, -1, {1439, 500}},
        {"gap below the taller screen", &two, {1500, 50}, -1, {1500, 100}},
        {"no screens", nullptr, {5, 5}, -1, {0, 0}},
    };
    const PFScreenList none;
    for (const auto& c : cases) {
        const PFScreenList& list = c.screens ? *c.screens : none;
        EXPECT_EQ(screenContainingPoint(c.p, list), c.index) << c.name;
        if (c.index < 0) {
            EXPECT_EQ(findPointOnTheEdgeOfScreen(c.p, list), c.edge) << c.name;
        }
    }
    EXPECT_THROW(nearestPointToVHSegment({0, 0}, {0, 0}, {5, 5}), std::invalid_argument);
    EXPECT_EQ(nearestPointToVHSegment({7, 3}, {5, 10}, {5, 0}), (Point{5, 3}));
    EXPECT_EQ(distanceSquared({1, 2}, {4, 6}), 25);
}

TEST(PFGeometry, SimilarRectangles) {
    const Rect base{{10, 20}, 100, 50};
    const std::pair<Rect, bool> cases[] = {
        {base, true},
        {{{10.9, 20.9}, 99.2, 49.2}, true},
        {{{11, 20}, 100, 50}, false},
        {{{10, 20}, 101, 50}, false},
        {{{10, 19}, 100, 50}, false},
        {{{10, 20}, 100, 51}, false},
    };
    for (const auto& [r, similar] : cases)
        EXPECT_EQ(PFSimilarRects(base, r), similar) << r.origin.x << "," << r.origin.y << " " << r.width;
}

TEST(PFGeometry, WindowBoundsOfAnyNumberReadWithinTheGeometrysRange) {
    const double largest = std::numeric_limits<float>::max();
    const platform::Value::Dictionary bounds{
        {"X", platform::Value(1e300)}, {"Y", platform::Value(-1e300)}, {"Width", platform::Value(std::nan(""))},
        {"Height", platform::Value(12.5)}};
    EXPECT_EQ(convertDictToRect(bounds), (Rect{{largest, -largest}, 0, 12.5}));
}

class OverlayTest : public ControllerTest {};

TEST_F(OverlayTest, FadesDriveAnimationInProgressOnceForAllScreens) {
    int fadedOut = 0;
    auto vignette = std::make_shared<PFVignetteControllerGL>(40, Point{10, 10}, Color::rgba(0, 0, 0, 0.6));
    auto magnifier = std::make_shared<PFMagnifierControllerGL>(40, Point{10, 10}, std::nullopt);
    auto laser = std::make_shared<PFLaserControllerGL>(3.9, Point{10, 10}, 0, std::nullopt);
    ASSERT_EQ(vignette->featureWindowControllers().size(), 2u);
    // Every overlay keeps the clear background: a magnifier's window hides nothing but its lens.
    for (const auto* effect : {static_cast<PFFeatureControllerGL*>(vignette.get()),
                               static_cast<PFFeatureControllerGL*>(magnifier.get()),
                               static_cast<PFFeatureControllerGL*>(laser.get())})
        EXPECT_EQ(effect->featureWindowControllers()[1]->window()->backgroundColor(),
                  Color::rgba(0, 0, 0, 0));
    // Fade targets: the vignette's colour alpha, full opacity for the others.
    EXPECT_DOUBLE_EQ(vignette->featureWindowControllers()[0]->alpha(), 0.6);
    EXPECT_DOUBLE_EQ(magnifier->featureWindowControllers()[0]->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(laser->featureWindowControllers()[0]->alpha(), 1.0);

    auto& effects = PFPresenterFeatureController::instance();
    vignette->fadeIn();
    EXPECT_TRUE(effects.animationInProgress());
    runFor(0.5);
    EXPECT_FALSE(effects.animationInProgress());
    vignette->fadeOut([&] { ++fadedOut; });
    runFor(0.499);
    EXPECT_EQ(fadedOut, 0);
    runFor(0.002);
    EXPECT_EQ(fadedOut, 1) << "the block runs once, after the last screen's fade";
    EXPECT_FALSE(effects.animationInProgress());
    vignette->fadeOut(nullptr);
    runFor(0.6);
    EXPECT_FALSE(effects.animationInProgress()) << "a nil block still ends the animation";

    laser->fadeIn();
    runFor(0.2);
    laser->interrupt();
    runFor(0.0011);
    for (const auto& c : laser->featureWindowControllers()) EXPECT_EQ(c->featureView()->presentedAlphaValue(), 0.0);
    EXPECT_FALSE(effects.animationInProgress());
}

TEST_F(OverlayTest, NoScreenNoWindowsAndNothingLeftInProgress) {
    desktop::setScreens({});
    int done = 0;
    PFMagnifierControllerGL magnifier(40, {0, 0}, std::nullopt);
    EXPECT_TRUE(magnifier.featureWindowControllers().empty());
    magnifier.fadeIn();
    magnifier.fadeOut([&] { ++done; });
    magnifier.interrupt();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(PFPresenterFeatureController::instance().animationInProgress());
}

TEST_F(OverlayTest, VignetteWithoutAColourStaysInvisible) {
    PFVignetteControllerGL vignette(40, {10, 10}, std::nullopt);
    EXPECT_EQ(vignette.featureWindowControllers()[0]->alpha(), 0.0);
}

TEST_F(OverlayTest, MagnifierCapturesItsScreenAndEnlargesIt) {
    // The second screen shows a picture: left half blue, right half green, a red band at its top.
    desktop::DisplayImage picture{256, 144, std::vector<std::uint8_t>(256 * 144 * 4)};
    for (int y = 0; y < 144; ++y)
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = &picture.rgba[(std::size_t(y) * 256 + x) * 4];
            p[0] = y < 20 ? 255 : 0;
            p[1] = y >= 20 && x >= 128 ? 255 : 0;
            p[2] = y >= 20 && x < 128 ? 255 : 0;
            p[3] = 255;
        }
    desktop::setDisplayImage(2, picture);
    // Pointer 10 points left of the second screen's centre line, 30 below its top band.
    const Point pointer{320 + 118, 20 + 144 - 50};
    PFMagnifierControllerGL magnifier(40, pointer, Color::rgba(1, 1, 1, 1));
    runFor(0.01);
    auto& second = magnifier.featureWindowControllers()[1];
    const auto frame = second->featureView()->presentedFrame();
    ASSERT_EQ(frame.width, 256);
    EXPECT_TRUE(platform::ui::writePNG(imageFromFrame(frame), pictureFolder() + "/magnifier-capture.png"));
    auto at = [&](double dx, double dy) { return frame.pixel(118 + int(dx), 49 - int(dy)); };
    EXPECT_EQ(at(0, 0), 0x0000FFFFu) << "blue under the pointer";
    // 16 points right of the pointer shows what is 8 points right of it: still blue (the half line
    // is 10 points away); 24 points right shows 12 points right: green.
    EXPECT_EQ(at(16, 0), 0x0000FFFFu);
    EXPECT_EQ(at(24, 0), 0x00FF00FFu);
    // 24 points up shows 12 points up, still below the band; 26 up (13 up) not yet; the band is 30 up.
    EXPECT_EQ(at(0, 24), 0x0000FFFFu);
    // The first screen (no picture) shows nothing in its lens.
    const auto first = magnifier.featureWindowControllers()[0]->featureView()->presentedFrame();
    EXPECT_EQ(first.pixel(160, 90), 0u);
    // Shown, each window covers its lens only: nothing at all on the screen without a picture.
    magnifier.fadeIn();
    runFor(0.6);
    const auto alphaAt = [&](std::size_t screen, int x, int y) {
        return magnifier.featureWindowControllers()[screen]->window()->picture(1.0).pixel(x, y) & 0xFF;
    };
    EXPECT_EQ(alphaAt(1, 118, 49), 0xFFu) << "the lens";
    for (const auto& [screen, x, y] : {std::tuple{0, 160, 90}, {0, 5, 5}, {1, 5, 5}, {1, 250, 140}})
        EXPECT_EQ(alphaAt(std::size_t(screen), x, y), 0u) << screen << ": " << x << "," << y;
}

}  // namespace

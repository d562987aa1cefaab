#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "PFFeatureViewGL.h"
#include "PresenterTestSupport.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/Window.h"

using platform::Color;
using platform::Point;
using platform::Rect;

namespace {

// A 320 x 180 screen: small enough for the software renderer under the sanitizers, with the same
// aspect ratio as the 1920 x 1080 screens the effects are made for.
constexpr double kWidth = 320;
constexpr double kHeight = 180;

class EffectPixelTest : public PresenterTest {
protected:
    void SetUp() override {
        PresenterTest::SetUp();
        platform::desktop::setScreens({{7, {{0, 0}, kWidth, kHeight}, {{0, 0}, kWidth, kHeight}, 1.0}});
    }
    // Shows the view in a window over the screen, draws it once and saves the frame.
    platform::gl::Frame render(const std::shared_ptr<PFFeatureViewGL>& view, Point center, double diameter,
                               const std::string& picture) {
        window_ = std::make_unique<platform::ui::Window>(Rect{{0, 0}, kWidth, kHeight}, 0, 2, false);
        window_->setContentView(view);
        view->setFeatureDiameter(diameter);
        view->setFeatureCenter(center);
        view->display();
        auto frame = view->presentedFrame();
        EXPECT_TRUE(platform::ui::writePNG(imageFromFrame(frame), pictureFolder() + "/" + picture));
        return frame;
    }
    // Column and row (from the top) of a global point on the screen.
    static std::pair<int, int> pixelAt(Point p) { return {int(p.x), int(kHeight - 1 - p.y)}; }
    std::unique_ptr<platform::ui::Window> window_;
};

TEST_F(EffectPixelTest, VignetteLeavesAClearCircleAroundThePointerAndCoversTheRest) {
    auto view = std::make_shared<PFVignetteViewGL>(Rect{}, Color::rgba(0.2, 0.4, 0.6, 0.7));
    const Point pointer{100, 100};
    // Diameter 40 % of the screen height: a circle 72 pixels across.
    const auto frame = render(view, pointer, 40, "vignette.png");
    ASSERT_EQ(frame.width, int(kWidth));
    const double radius = 0.4 * kHeight / 2;
    struct Sample {
        double dx, dy;
        bool clear;
    };
    const Sample samples[] = {{0, 0, true},           {radius - 4, 0, true},  {0, -(radius - 4), true},
                              {radius + 4, 0, false}, {0, radius + 4, false}, {-(radius + 4), 0, false},
                              {150, 60, false},       {-95, -95, false}};
    for (const auto& s : samples) {
        auto [x, y] = pixelAt({pointer.x + s.dx, pointer.y + s.dy});
        const std::uint32_t expected = s.clear ? 0x00000000u : 0x336699FFu;
        EXPECT_EQ(frame.pixel(x, y), expected) << "offset " << s.dx << "," << s.dy;
    }
    // The cover is drawn opaque; the view's opacity (the colour's alpha) darkens the screen below.
    auto [x, y] = pixelAt({300, 20});
    EXPECT_EQ(composite(200, frame.component(x, y, 0), frame.component(x, y, 3), 0.7),
              int(0x33 * 0.7 + 200 * 0.3 + 0.5));
}

// A highlight pressed while the drawables are still made shows a picture worked out without the
// renderer until its drawable comes: the frame the renderer then draws at the same place, within a
// step of rounding on the circle's soft rim, so the change goes unseen; also when that picture is
// drawn over one of another place, where the two circles reach.
TEST_F(EffectPixelTest, TheHighlightWaitingForItsDrawableShowsTheFrameTheRendererDraws) {
    const struct {
        Point pointer;
        double diameter;
    } cases[] = {{{100, 100}, 40}, {{4, 176}, 60}, {{319, 0}, 25}, {{kWidth + 50, 40}, 40}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pointer.x << "," << c.pointer.y << " " << c.diameter);
        ++n;
        platform::gl::Context::discardKept();
        PFHoldEffectPreparation(true);
        PFPrepareEffectDrawables();
        auto view = std::make_shared<PFVignetteViewGL>(Rect{{0, 0}, kWidth, kHeight}, Color::rgba(0.2, 0.4, 0.6, 0.7));
        window_ = std::make_unique<platform::ui::Window>(Rect{{0, 0}, kWidth, kHeight}, 0, 2, false);
        window_->setContentView(view);
        view->setFeatureDiameter(c.diameter);
        ASSERT_TRUE(view->awaiting());
        // Made on the picture thread, which draws the view again once it is there.
        const auto pictureAt = [&](Point pointer) {
            view->setFeatureCenter(pointer);
            const auto draws = view->drawCount();
            view->sharedPresentedContents();
            // A guard only: the picture thread may take long on a busy machine.
            EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return view->drawCount() > draws; },
                                                            std::chrono::minutes(1)));
            return view->sharedPresentedContents();
        };
        // Pictures at two other places first: the third is drawn over the first, where the circles were.
        pictureAt({kWidth - c.pointer.x, kHeight - c.pointer.y});
        pictureAt({c.pointer.x + 30, c.pointer.y - 20});
        const auto unrendered = pictureAt(c.pointer);
        PFHoldEffectPreparation(false);
        PFWaitForEffectDrawables();
        ASSERT_TRUE(unrendered) << "a picture while the view waits";
        EXPECT_TRUE(platform::ui::writePNG(*unrendered, pictureFolder() + "/unrendered-" + std::to_string(n) + ".png"));
        runFor(0.01);  // the drawable handed over on the main loop
        ASSERT_NE(view->openGLContext(), nullptr);
        view->display();
        const auto frame = view->presentedFrame();
        ASSERT_EQ(unrendered->width, frame.width);
        ASSERT_EQ(unrendered->height, frame.height);
        int largest = 0, off = 0;
        for (std::size_t i = 0; i < frame.rgba.size(); ++i) {
            const int d = std::abs(int(frame.rgba[i]) - int(unrendered->rgba[i]));
            largest = std::max(largest, d);
            off += d > 0;
        }
        EXPECT_LE(largest, 1);
        EXPECT_LT(off, 20) << "differing components, on the rim";
        window_.reset();
    }
}

TEST_F(EffectPixelTest, VignetteOnAScreenWithoutThePointerCoversAllOfIt) {
    auto view = std::make_shared<PFVignetteViewGL>(Rect{}, Color::rgba(0, 0, 0, 0.5));
    const auto frame = render(view, {kWidth + 200, 50}, 40, "vignette-other-screen.png");
    for (auto [x, y] : {std::pair{0, 0}, {160, 90}, {319, 179}}) EXPECT_EQ(frame.pixel(x, y), 0x000000FFu);
}

TEST_F(EffectPixelTest, ViewOfASizeNoScreenHasFallsBackToItsOwnSize) {
    platform::desktop::setScreens({{7, {{0, 0}, 1920, 1080}, {{0, 0}, 1920, 1080}, 1.0}});
    auto view = std::make_shared<PFVignetteViewGL>(Rect{}, Color::rgba(1, 1, 1, 1));
    const auto frame = render(view, {160, 90}, 40, "vignette-own-size.png");
    EXPECT_EQ(frame.pixel(160, 89), 0u) << "the clear circle sits at the pointer";
    EXPECT_EQ(frame.pixel(5, 5), 0xFFFFFFFFu);
}

// A view as wide as an outside screen description may make it: its drawable is kept to what the
// renderer takes, and a size that is no number leaves the drawable as it was, instead of an
// undefined conversion.
TEST_F(EffectPixelTest, AViewOfAnOutsideSizeGetsABoundedDrawable) {
    struct Case {
        double width;
        int drawn;  // 0: unchanged
    } cases[] = {{1e15, 16384}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases) {
        auto view = std::make_shared<PFVignetteViewGL>(Rect{}, Color::rgba(1, 1, 1, 1));
        ASSERT_NE(view->openGLContext(), nullptr);
        const int before = view->openGLContext()->width();
        view->setFrame(Rect{{0, 0}, c.width, 4});
        view->reshape();
        EXPECT_EQ(view->openGLContext()->width(), c.drawn ? c.drawn : before) << c.width;
    }
}

TEST_F(EffectPixelTest, ABrokenShaderLeavesTheFrameUnshownAndTheProcessRunning) {
    const auto resources = std::filesystem::path(platform::Bundle::main().resourcePath());
    {
        std::ofstream broken(resources / "vignette.fsh", std::ios::trunc);
        broken << "this does not compile\n";
    }
    auto view = std::make_shared<PFVignetteViewGL>(Rect{}, Color::rgba(1, 1, 1, 1));
    ::testing::internal::CaptureStdout();
    const auto frame = render(view, {160, 90}, 40, "vignette-broken.png");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Failed to compile frag shader"), std::string::npos) << printed;
    EXPECT_NE(printed.find("GL_INVALID_OPERATION"), std::string::npos) << "the draw reports its error";
    EXPECT_EQ(view->openGLContext()->flushCount(), 0u) << "the frame was skipped";
    EXPECT_EQ(frame.pixel(5, 5), 0u);
}

// A screen picture whose red grows with x and whose green grows with y, as the magnifier's capture:
// RGBA, first row the bottom of the screen.
std::vector<std::uint8_t> gradientCapture() {
    std::vector<std::uint8_t> pixels(std::size_t(kWidth * kHeight * 4));
    for (int row = 0; row < int(kHeight); ++row)
        for (int x = 0; x < int(kWidth); ++x) {
            std::uint8_t* p = &pixels[(std::size_t(row) * int(kWidth) + x) * 4];
            p[0] = std::uint8_t(x * 255 / int(kWidth - 1));
            p[1] = std::uint8_t(row * 255 / int(kHeight - 1));
            p[2] = 0x40;
            p[3] = 0xFF;
        }
    return pixels;
}

TEST_F(EffectPixelTest, MagnifierShowsTheCapturedScreenEnlargedTwiceInsideItsRing) {
    auto view = std::make_shared<PFMagnifierViewGL>(Rect{});
    view->setInnerColor(Color::rgba(1, 1, 0, 1));
    view->setScreenCapture(gradientCapture(), std::uint64_t(kWidth));
    const Point pointer{100, 120};
    const auto frame = render(view, pointer, 40, "magnifier.png");
    // Diameter 40 % of the height: the lens is 72 pixels across on screen, like a vignette of 40.
    struct Sample {
        double dx, dy;
    };
    for (const auto& s : {Sample{0, 0}, Sample{20, 0}, Sample{-20, 0}, Sample{0, 20}, Sample{0, -20},
                          Sample{14, 14}}) {
        auto [x, y] = pixelAt({pointer.x + s.dx, pointer.y + s.dy});
        // Two times enlarged about the pointer: this pixel shows the screen half as far from it.
        const double sourceX = pointer.x + s.dx / 2;
        const double sourceY = pointer.y + s.dy / 2;
        EXPECT_NEAR(frame.component(x, y, 0), sourceX * 255 / (kWidth - 1), 3) << s.dx << "," << s.dy;
        EXPECT_NEAR(frame.component(x, y, 1), sourceY * 255 / (kHeight - 1), 3) << s.dx << "," << s.dy;
        EXPECT_EQ(frame.component(x, y, 3), 255);
    }
    auto [ringX, ringY] = pixelAt({pointer.x + 34.5, pointer.y});
    EXPECT_EQ(frame.pixel(ringX, ringY), 0xFFFF00FFu) << "inner ring in the configured colour";
    for (auto [dx, dy] : {std::pair{45.0, 0.0}, {0.0, -45.0}, {150.0, 40.0}}) {
        auto [x, y] = pixelAt({pointer.x + dx, pointer.y + dy});
        EXPECT_EQ(frame.pixel(x, y), 0u) << "outside the lens nothing is drawn " << dx << "," << dy;
    }
}

TEST_F(EffectPixelTest, MagnifierWithoutAUsableCaptureShowsNothing) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> capture;
        std::uint64_t width;
    };
    const Case cases[] = {{"none", {}, 0}, {"too short", std::vector<std::uint8_t>(100, 0xFF), std::uint64_t(kWidth)}};
    for (const auto& c : cases) {
        auto view = std::make_shared<PFMagnifierViewGL>(Rect{});
        view->setScreenCapture(c.capture, c.width);
        ::testing::internal::CaptureStdout();
        const auto frame = render(view, {160, 90}, 40, std::string("magnifier-") + c.name + ".png");
        ::testing::internal::GetCapturedStdout();
        for (auto [x, y] : {std::pair{160, 89}, {150, 80}, {0, 0}}) EXPECT_EQ(frame.pixel(x, y), 0u) << c.name;
    }
}

TEST_F(EffectPixelTest, LaserDrawsItsGlowAtThePointer) {
    auto view = std::make_shared<PFLaserViewGL>(Rect{});
    view->setLaserColor(Color::rgba(1, 0, 0, 1));
    const Point pointer{240, 40};
    // Diameter 20 % of the height: uRadius 40 units, 18 pixels.
    const auto frame = render(view, pointer, 20, "laser.png");
    auto at = [&](double dx, double dy) {
        auto [x, y] = pixelAt({pointer.x + dx, pointer.y + dy});
        return frame.pixel(x, y);
    };
    EXPECT_EQ(at(0, 0), 0xFF0000FFu);
    EXPECT_EQ(at(6, 0), 0xFF0000FFu) << "solid core";
    const std::uint32_t glow = at(0, 14);
    EXPECT_EQ(glow & 0x00FFFF00u, 0u) << "red only " << std::hex << glow;
    EXPECT_GT(glow >> 24, 0u);
    EXPECT_GT(glow & 0xFF, 0u) << "the glow fades out";
    EXPECT_LT(glow & 0xFF, 0xFFu);
    for (auto [dx, dy] : {std::pair{20.0, 0.0}, {0.0, -25.0}, {-200.0, 100.0}}) EXPECT_EQ(at(dx, dy), 0u);
}

}  // namespace

#include <gtest/gtest.h>

#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/FrameAnimation.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "support/VirtualClockTest.h"

using platform::Color;
using platform::Point;
using platform::Rect;
namespace ui = platform::ui;

namespace {

class UiTest : public VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        ui::AnimationContext::resetForTesting();
        platform::desktop::resetForTesting();
    }
    void TearDown() override {
        ui::AnimationContext::resetForTesting();
        platform::desktop::resetForTesting();
        VirtualClockTest::TearDown();
    }
};

class CountingView : public ui::View {
public:
    using View::View;
    std::vector<Rect> dirty;

protected:
    void drawRect(ui::DrawingContext& context, Rect rect) override {
        dirty.push_back(rect);
        context.fillRect(bounds(), Color::rgba(1, 0, 0, 1));
    }
};

TEST_F(UiTest, RedrawRequestsOfOneTurnDrawOnce) {
    auto view = std::make_shared<CountingView>(Rect{{0, 0}, 100, 50});
    view->setNeedsDisplayInRect({{10, 10}, 5, 5});
    view->setNeedsDisplayInRect({{40, 20}, 10, 10});
    EXPECT_TRUE(view->needsDisplay());
    platform::RunLoop::main()->runOnce();
    ASSERT_EQ(view->dirty.size(), 1u);
    EXPECT_EQ(view->dirty[0], (Rect{{10, 10}, 40, 20}));
    EXPECT_FALSE(view->needsDisplay());
    view->setNeedsDisplay(true);
    view.reset();  // a view released before its turn is not drawn
    platform::RunLoop::main()->runOnce();
}

TEST_F(UiTest, DrawingsRasteriseWithYUpwards) {
    ui::DrawingContext context;
    context.fillRect({{0, 0}, 20, 10}, Color::rgba(0.2, 0.2, 0.2, 1), ui::CompositingOperation::Copy);
    context.saveGraphicsState();
    context.clipOval({{5, 0}, 10, 10});
    context.fillRect({{0, 0}, 20, 10}, Color::rgba(0, 0, 0, 0), ui::CompositingOperation::Copy);
    context.restoreGraphicsState();
    context.fillPath({{0, 0}, {3, 0}, {0, 3}}, Color::rgba(0, 0, 1, 1));
    const auto image = context.rasterise(20, 10);
    EXPECT_EQ(image.pixel(10, 5), 0u) << "the oval is cleared";
    EXPECT_EQ(image.pixel(1, 1), 0x333333FFu);
    EXPECT_EQ(image.pixel(0, 9), 0x0000FFFFu) << "the triangle sits at the bottom left";
    EXPECT_EQ(context.operations().size(), 6u);
}

TEST_F(UiTest, ImagesGradientsAndTextRasterise) {
    // A 20 x 20 picture: red and green on top, blue and white below.
    ui::Image picture{20, 20, std::vector<std::uint8_t>(20 * 20 * 4, 255)};
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            std::uint8_t* p = &picture.rgba[(std::size_t(y) * 20 + x) * 4];
            if (y < 10) {
                p[0] = x < 10 ? 255 : 0;
                p[1] = x < 10 ? 0 : 255;
                p[2] = 0;
            } else if (x < 10) {
                p[0] = p[1] = 0;
            }
        }
    ui::DrawingContext context;
    context.drawImage(picture, {{0, 0}, 20, 20}, {{0, 0}, 20, 20}, ui::CompositingOperation::SourceOver, 1.0);
    context.drawRadialGradient({{Color::rgba(1, 1, 0, 1), 0}, {Color::rgba(1, 1, 0, 0), 1}}, {40, 10}, 0, 10);
    platform::AttributedString text;
    text.string = "HI";
    platform::TextAttributes attributes;
    attributes.font = platform::Font{"BrownPro-Bold", 16};
    attributes.color = Color::rgba(0, 0, 0, 1);
    text.runs.push_back({0, 2, attributes});
    context.drawText(text, {60, 2});
    const auto image = context.rasterise(100, 20);
    EXPECT_EQ(image.pixel(5, 5), 0xFF0000FFu) << "the picture keeps its top row at the top";
    EXPECT_EQ(image.pixel(15, 5), 0x00FF00FFu);
    EXPECT_EQ(image.pixel(5, 15), 0x0000FFFFu);
    EXPECT_EQ(image.pixel(40, 10) & 0xFFFFFF00u, 0xFFFF0000u) << "yellow at the gradient's centre";
    EXPECT_GT(image.pixel(40, 10) & 0xFF, 0xD0u);
    EXPECT_LT(image.pixel(48, 10) & 0xFF, 0x40u) << "faded out towards its rim";
    int inked = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 60; x < 100; ++x) inked += (image.pixel(x, y) & 0xFF) > 0x80;
    EXPECT_GT(inked, 20) << "the text left ink";
}

TEST_F(UiTest, AnimationGroupsCompleteInVirtualTime) {
    auto view = std::make_shared<ui::View>(Rect{{0, 0}, 10, 10});
    view->setAlphaValue(0);
    int completed = 0;
    ui::AnimationContext::runAnimationGroup(
        [&](ui::AnimationContext& context) {
            context.setDuration(0.5);
            context.animateAlphaValue(*view, 0.8);
        },
        [&] { ++completed; });
    EXPECT_EQ(view->alphaValue(), 0.8) << "the model value at once";
    EXPECT_EQ(view->presentedAlphaValue(), 0.0);
    EXPECT_EQ(ui::AnimationContext::groupsInProgress(), 1u);
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(250));
    EXPECT_NEAR(view->presentedAlphaValue(), 0.4, 1e-9);
    EXPECT_EQ(completed, 0);
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(251));
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(ui::AnimationContext::groupsInProgress(), 0u);
    const auto history = ui::AnimationContext::history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].property, "alphaValue");
    EXPECT_EQ(history[0].duration, 0.5);
    EXPECT_EQ(history[0].from, 0.0);
    EXPECT_EQ(history[0].to, 0.8);
}

// Values of the curves worked out apart from the code (bisection on x(t) to 1e-30).
TEST(TimingFunctionTest, CubicCurvesGiveTheShownFractionOfTheChange) {
    struct Case {
        ui::TimingFunction timing;
        double progress, value;
    } cases[] = {
        {ui::TimingFunction::linear(), 0.3, 0.3},
        {ui::TimingFunction::defaultTiming(), 0.1, 0.0948},
        {ui::TimingFunction::defaultTiming(), 0.25, 0.4085},
        {ui::TimingFunction::defaultTiming(), 0.5, 0.8024},
        {ui::TimingFunction::defaultTiming(), 0.9, 0.9943},
        {ui::TimingFunction::easeIn(), 0.5, 0.3154},
        {ui::TimingFunction::easeOut(), 0.5, 0.6846},
        {ui::TimingFunction::easeInEaseOut(), 0.5, 0.5},
        // Control points on the square's edges: x(t) is flat at both ends.
        {ui::TimingFunction(1, 0, 0, 1), 0.1, 0.0038},
        {ui::TimingFunction(1, 0, 0, 1), 0.25, 0.0297},
        {ui::TimingFunction(1, 0, 0, 1), 0.5, 0.5},
        {ui::TimingFunction(1, 0, 0, 1), 0.75, 0.9703},
        {ui::TimingFunction(1, 0, 0, 1), 0.9, 0.9962},
        {ui::TimingFunction(1, 0, 0, 1), -1, 0},
        {ui::TimingFunction(1, 0, 0, 1), 2, 1},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.timing.valueForProgress(c.progress), c.value, 1e-4)
            << "(" << c.timing.controlPoint(0).x << ", " << c.timing.controlPoint(0).y << "), ("
            << c.timing.controlPoint(1).x << ", " << c.timing.controlPoint(1).y << ") at " << c.progress;
}

TEST_F(UiTest, ATimingFunctionPacesAFrameAnimationInPlaceOfItsCurve) {
    ui::FrameAnimation animation(1, ui::AnimationCurve::Linear);
    animation.setTimingFunction(ui::TimingFunction::easeIn());
    animation.startAnimation();
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(500));
    EXPECT_NEAR(animation.currentProgress(), 0.5, 0.02);
    EXPECT_EQ(animation.currentValue(),
              ui::TimingFunction::easeIn().valueForProgress(animation.currentProgress()));
    EXPECT_LT(animation.currentValue(), 0.34);
    animation.stopAnimation();
}

TEST_F(UiTest, AMovedViewIsShownOnItsWayAtTheGroupsPace) {
    auto window = std::make_unique<ui::Window>(Rect{{0, 0}, 100, 20}, ui::Window::kBorderlessStyle,
                                               ui::Window::kBufferedBacking, false);
    auto content = std::make_shared<ui::View>(Rect{{0, 0}, 100, 20});
    window->setContentView(content);
    window->setBackgroundColor(Color::rgba(0, 0, 0, 1));
    auto block = std::make_shared<ui::View>(Rect{{0, 0}, 10, 20});
    block->setWantsLayer(true);
    block->setLayerBackgroundColor(Color::rgba(1, 1, 1, 1));
    content->addSubview(block);
    ui::AnimationContext::runAnimationGroup(
        [&](ui::AnimationContext& context) {
            context.setDuration(0.1);
            context.setTimingFunction(ui::TimingFunction::easeIn());
            context.animateFrameOrigin(*block, {80, 0});
        },
        nullptr);
    EXPECT_EQ(block->frame().origin.x, 80) << "the model frame at once";
    // Where the block's left edge is drawn.
    auto shownAt = [&] {
        const auto picture = window->picture(1);
        for (int x = 0; x < 100; ++x)
            if ((picture.pixel(x, 10) >> 24) > 0x80) return x;
        return -1;
    };
    EXPECT_EQ(block->presentedFrame().origin.x, 0);
    EXPECT_EQ(shownAt(), 0);
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(50));
    EXPECT_NEAR(block->presentedFrame().origin.x, 80 * 0.31536, 1e-3) << "half the time, eased in";
    EXPECT_EQ(shownAt(), 25);
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(block->presentedFrame(), block->frame());
    EXPECT_EQ(shownAt(), 80);
    const auto history = ui::AnimationContext::history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].property, "frameOrigin.x");
    EXPECT_EQ(history[0].timing, ui::TimingFunction::easeIn());

    // A frame set while a move runs is shown as set.
    ui::AnimationContext::runAnimationGroup(
        [&](ui::AnimationContext& context) {
            context.setDuration(0.1);
            context.animateFrameOrigin(*block, {0, 0});
        },
        nullptr);
    block->setFrame({{40, 0}, 10, 20});
    EXPECT_EQ(block->presentedFrame().origin.x, 40);
}

TEST_F(UiTest, WindowsListContentAndScreenChanges) {
    int changes = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        nullptr, ui::kApplicationDidChangeScreenParametersNotification, nullptr, [&](const auto&) { ++changes; });
    {
        ui::Window window({{1920, 0}, 1280, 1024}, 0, 2, false);
        auto content = std::make_shared<ui::View>();
        window.setContentView(content);
        EXPECT_EQ(content->frame(), (Rect{{0, 0}, 1280, 1024}));
        EXPECT_EQ(content->window(), &window);
        EXPECT_EQ(window.convertRectFromScreen({{1930, 5}, 100, 100}).origin, (Point{10, 5}));
        EXPECT_FALSE(window.screen()) << "the default desktop has one screen at the origin";
        ui::changeScreenConfiguration({{1, {{0, 0}, 1920, 1080}, {}, 1.0}, {2, {{1920, 0}, 1280, 1024}, {}, 2.0}});
        ASSERT_TRUE(window.screen());
        EXPECT_EQ(window.screen()->displayId, 2u);
        EXPECT_EQ(window.backingScaleFactor(), 2.0);
        EXPECT_EQ(ui::Window::windowList().size(), 1u);
    }
    EXPECT_TRUE(ui::Window::windowList().empty());
    EXPECT_EQ(changes, 1);
    platform::desktop::warpPointer({100, 79});
    EXPECT_EQ(ui::mouseLocation(), (Point{100, 1000})) << "display space to screen space";
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace

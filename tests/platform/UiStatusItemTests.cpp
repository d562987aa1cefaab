#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Bundle.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/Controls.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/FrameAnimation.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/TextLayout.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

using platform::Color;
using platform::Point;
using platform::Rect;
namespace ui = platform::ui;

namespace {

class UiStatusItemTest : public VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::desktop::resetForTesting();
        ui::resetEventsForTesting();
    }
    void TearDown() override {
        ui::setPresenter(nullptr);
        ui::resetEventsForTesting();
        VirtualClockTest::TearDown();
    }
};

// A 4 x 4 picture: opaque black with a transparent top row.
ui::Image blackSquareWithClearTop() {
    ui::Image image{4, 4, std::vector<std::uint8_t>(4 * 4 * 4, 0)};
    for (std::size_t i = 4 * 4; i < image.rgba.size(); i += 4) image.rgba[i + 3] = 255;
    return image;
}

TEST_F(UiStatusItemTest, ItemsSitInTheBarAndTheirClickCallsTheAction) {
    auto& bar = ui::StatusBar::systemStatusBar();
    auto square = bar.statusItemWithLength(ui::kSquareStatusItemLength);
    auto titled = bar.statusItemWithLength(ui::kVariableStatusItemLength);
    titled->setTitle("Clock");
    // One 1920 x 1080 screen: the bar's right end is at 1920 - 120, its bottom at 1080 - 22.
    EXPECT_EQ(square->window().frame(), (Rect{{1778, 1058}, 22, 22}));
    const double titleWidth = platform::ui::measureText(titled->button().buttonCell().styledTitle(
                                                            {"Clock", {}}, titled->button()))
                                  .size.width;
    EXPECT_EQ(titled->window().frame(), (Rect{{1778 - (titleWidth + 8), 1058}, titleWidth + 8, 22}))
        << "the measured title and 4 points each side";
    EXPECT_EQ(square->window().level(), ui::kStatusWindowLevel);

    int clicks = 0;
    square->button().setAction([&](ui::Control&) { ++clicks; });
    square->button().setAppearsDisabled(true);  // still takes clicks
    ui::clickAt({1789, 1070});
    ui::clickAt({1770, 1070});  // the other item
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(ui::Window::keyWindow(), nullptr) << "the bar takes no keys";

    // The items move with the screens and close up when one goes.
    ui::changeScreenConfiguration({{1, {{0, 0}, 1280, 800}, {{0, 0}, 1280, 778}, 2.0}});
    titled.reset();
    EXPECT_EQ(square->window().frame(), (Rect{{1138, 778}, 22, 22}));
    EXPECT_EQ(bar.items().size(), 1u);
    square->setVisible(false);
    EXPECT_FALSE(square->window().isVisible());
}

TEST_F(UiStatusItemTest, APresenterPlacesTheButton) {
    struct Tray : ui::Presenter {
        int changes = 0, removals = 0;
        void statusItemChanged(ui::StatusItem&) override { ++changes; }
        void statusItemRemoved(ui::StatusItem&) override { ++removals; }
        Rect statusItemButtonFrame(const ui::StatusItem&, Rect offScreen) override {
            return {{10, 20}, offScreen.width, offScreen.height};
        }
    };
    auto tray = std::make_shared<Tray>();
    ui::setPresenter(tray);
    auto item = ui::StatusBar::systemStatusBar().statusItemWithLength(30);
    EXPECT_EQ(item->window().frame(), (Rect{{10, 20}, 30, 22}));
    EXPECT_GE(tray->changes, 1);
    item.reset();
    EXPECT_EQ(tray->removals, 1);
}

TEST_F(UiStatusItemTest, APresenterHearsOfWindowsShownChangedAndRedrawn) {
    struct Screen : ui::Presenter {
        std::vector<std::string> log;
        void windowShown(ui::Window&) override { log.push_back("shown"); }
        void windowHidden(ui::Window&) override { log.push_back("hidden"); }
        void windowChanged(ui::Window&) override { log.push_back("changed"); }
        void windowContentChanged(ui::Window&) override { log.push_back("content"); }
        void windowDestroyed(ui::Window&) override { log.push_back("destroyed"); }
    };
    auto screen = std::make_shared<Screen>();
    ui::setPresenter(screen);
    {
        ui::Window window({{0, 0}, 50, 50}, ui::Window::kBorderlessStyle, ui::Window::kBufferedBacking, false);
        auto view = std::make_shared<ui::View>();
        window.setContentView(view);
        view->setNeedsDisplay(true);
        platform::RunLoop::main()->runOnce();  // hidden: nothing to show
        window.orderFront();
        window.setFrame({{10, 10}, 50, 50}, false);
        view->setNeedsDisplay(true);
        platform::RunLoop::main()->runOnce();
        // A new opacity is told once; the same one again is no change.
        const auto changes = [&] { return std::count(screen->log.begin(), screen->log.end(), "changed"); };
        const auto before = changes();
        window.setAlphaValue(0.5);
        window.setAlphaValue(0.5);
        EXPECT_EQ(changes(), before + 1);
        window.close();
    }
    ASSERT_GE(screen->log.size(), 5u);
    EXPECT_EQ(screen->log.front(), "shown");
    EXPECT_NE(std::find(screen->log.begin(), screen->log.end(), "changed"), screen->log.end());
    EXPECT_NE(std::find(screen->log.begin(), screen->log.end(), "content"), screen->log.end());
    EXPECT_EQ(screen->log[screen->log.size() - 2], "hidden");
    EXPECT_EQ(screen->log.back(), "destroyed");
}

TEST_F(UiStatusItemTest, TemplatePicturesAreDrawnInTheButtonsColour) {
    TempRoot root;
    const std::string resources = root.path() + "/Test.app/Contents/Resources";
    std::filesystem::create_directories(resources);
    ASSERT_TRUE(ui::writePNG(blackSquareWithClearTop(), resources + "/iconTemplate.png"));
    ASSERT_TRUE(ui::writePNG(blackSquareWithClearTop(), resources + "/icon.png"));
    platform::Bundle::setMain(platform::Bundle::atPath(root.path() + "/Test.app"));
    auto templ = ui::imageNamed("iconTemplate");
    auto plain = ui::imageNamed("icon");
    platform::Bundle::setMain(nullptr);
    ASSERT_TRUE(templ && plain);
    EXPECT_TRUE(templ->isTemplate);
    EXPECT_FALSE(plain->isTemplate);
    EXPECT_FALSE(ui::imageNamed("missing").has_value());

    ui::Button button(Rect{{0, 0}, 4, 4});
    button.buttonCell().setBordered(false);
    button.buttonCell().setTextColor(Color::rgba(1, 0, 0, 1));
    button.setImage(templ);
    button.display();
    auto drawn = button.lastDrawing().rasterise(4, 4);
    EXPECT_EQ(drawn.pixel(1, 2), 0xFF0000FFu) << "tinted red";
    EXPECT_EQ(drawn.pixel(1, 0), 0u) << "transparent stays transparent";
    button.setImage(plain);
    button.display();
    EXPECT_EQ(button.lastDrawing().rasterise(4, 4).pixel(1, 2), 0x000000FFu);
}

TEST_F(UiStatusItemTest, FrameAnimationsReportProgressOnTheClockThenEndOnce) {
    std::vector<double> progress;
    std::vector<std::string> order;
    ui::FrameAnimation animation(0.25, ui::AnimationCurve::EaseInOut);
    animation.setFrameRate(30);
    animation.setProgressHandler([&](double p) {
        progress.push_back(p);
        order.push_back("progress");
    });
    animation.setCompletionHandler([&] { order.push_back("end"); });
    animation.startAnimation();
    EXPECT_TRUE(animation.isAnimating());
    EXPECT_TRUE(progress.empty()) << "the caller is not blocked";
    platform::RunLoop::main()->runFor(std::chrono::seconds(1));
    EXPECT_FALSE(animation.isAnimating());
    ASSERT_GE(progress.size(), 7u);
    EXPECT_LE(progress.size(), 9u) << "about 30 frames a second for 0.25 s";
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(order.back(), "end");
    EXPECT_EQ(std::count(order.begin(), order.end(), "end"), 1);
    EXPECT_DOUBLE_EQ(animation.currentValue(), 1.0);

    // Stopped half-way: ended once all the same.
    order.clear();
    animation.setCompletionHandler([&] { order.push_back("end"); });
    animation.startAnimation();
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(100));
    animation.stopAnimation();
    animation.stopAnimation();
    platform::RunLoop::main()->runFor(std::chrono::seconds(1));
    EXPECT_EQ(std::count(order.begin(), order.end(), "end"), 1);
    EXPECT_LT(animation.currentProgress(), 1.0);

    EXPECT_DOUBLE_EQ(ui::FrameAnimation::valueForProgress(ui::AnimationCurve::EaseInOut, 0.5), 0.5);
    EXPECT_LT(ui::FrameAnimation::valueForProgress(ui::AnimationCurve::EaseInOut, 0.1), 0.1);
    EXPECT_DOUBLE_EQ(ui::FrameAnimation::valueForProgress(ui::AnimationCurve::Linear, 0.3), 0.3);
}

}  // namespace

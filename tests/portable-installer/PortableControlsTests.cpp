#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Utils/TamberAdditions.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Window.h"
#include "portable-installer/PortableControls.h"
#include "support/VirtualClockTest.h"

using platform::Color;
using platform::Font;
using platform::Point;
using platform::Rect;

namespace {

TEST(PortableMarkedText, BarsMarkTheirPartsAndDisappear) {
    const Font regular{"Sans", 14}, bold{"Sans Bold", 14};
    const Color grey = Color::rgba(0.5, 0.5, 0.5, 1), accent = Color::rgba(1, 1, 0, 1);
    struct Case {
        std::string text, shown;
        std::vector<std::pair<std::size_t, std::size_t>> marked;
    };
    const std::vector<Case> cases = {
        {"Read the |privacy policy| now", "Read the privacy policy now", {{9, 14}}},
        {"|a||b|", "ab", {{0, 1}, {1, 1}}},              // touching pairs
        {"one | bar", "one | bar", {}},                  // a bar without a partner stays
        {"|x| and |y| and |", "x and y and |", {{0, 1}, {6, 1}}},
        {"||empty", "empty", {{0, 0}}},
        {"no bars", "no bars", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        const auto styled = attributedString(c.text, regular, grey, "*", bold, accent, platform::TextAlignment::Center,
                                             20, -0.1);
        EXPECT_EQ(styled.string, c.shown) << c.text;
        // The whole text first in the plain style, then each mark.
        ASSERT_EQ(styled.runs.size(), 1 + c.marked.size()) << c.text;
        EXPECT_EQ(styled.runs[0].attributes.font, regular);
        EXPECT_EQ(styled.runs[0].attributes.paragraphStyle->maximumLineHeight, 20);
        EXPECT_EQ(styled.runs[0].attributes.paragraphStyle->lineSpacing, -0.1);
        for (std::size_t i = 0; i < c.marked.size(); ++i) {
            const auto& run = styled.runs[i + 1];
            EXPECT_EQ(run.location, c.marked[i].first) << c.text;
            EXPECT_EQ(run.length, c.marked[i].second) << c.text;
            EXPECT_EQ(run.attributes.font, bold);
            EXPECT_EQ(run.attributes.color, accent);
        }
    }
}

TEST(PortableMarkedText, PairSearch) {
    struct Case {
        std::string text;
        std::uint64_t start;
        bool found;
        TextRange range;
    };
    const std::vector<Case> cases = {
        {"a|bc|d", 0, true, {1, 3}}, {"a|bc|d", 2, false, {}}, {"a|bc|d", 6, false, {}},
        {"a|bc|d", 99, false, {}},   {"||", 0, true, {0, 1}},  {"|", 0, false, {}},
    };
    for (const auto& c : cases) {
        TextRange range{7, 7};
        EXPECT_EQ(getRangeBySeparator(c.text, range, c.start), c.found) << c.text << " from " << c.start;
        if (c.found) {
            EXPECT_EQ(range, c.range) << c.text;
        }
    }
}

TEST(PortableBackArrow, ThreeStrokesScaledIntoTheArea) {
    BackArrowDrawer drawer;
    // A square area is a plain scale by its side, moved to its corner.
    const auto square = drawer.drawInRect(Rect{{10, 20}, 30, 30});
    EXPECT_EQ(square.lineWidth, 2);
    ASSERT_EQ(square.segments.size(), 3u);
    const std::vector<std::pair<Point, Point>> expected = {
        {{19, 35}, {28, 29}}, {{19, 35}, {28, 41}}, {{25, 35}, {37, 35}}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(square.segments[i].first.x, expected[i].first.x, 1e-9);
        EXPECT_NEAR(square.segments[i].first.y, expected[i].first.y, 1e-9);
        EXPECT_NEAR(square.segments[i].second.x, expected[i].second.x, 1e-9);
        EXPECT_NEAR(square.segments[i].second.y, expected[i].second.y, 1e-9);
    }
    // A wider area: m11 = m22 = (w + h) / 2, m12 = (h - w) / 2, m21 = (w - h) / 2.
    const auto wide = drawer.drawInRect(Rect{{0, 0}, 40, 20});
    EXPECT_NEAR(wide.segments[2].second.x, 30 * 0.9 + 10 * 0.5, 1e-9);
    EXPECT_NEAR(wide.segments[2].second.y, -10 * 0.9 + 30 * 0.5, 1e-9);
}

// Records what a tile tells its delegate.
class RecordingTileDelegate : public USBDriveViewDelegate {
  public:
    void itemHighlighted(USBDriveView& view) override { highlights.push_back(view.isHighlighted()); }
    void mouseUp(USBDriveView&) override { ++clicks; }
    std::vector<bool> highlights;
    int clicks = 0;
};

class PortableControlsOnScreen : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        window_ = std::make_unique<platform::ui::Window>(Rect{{100, 100}, 300, 300},
                                                         platform::ui::Window::kBorderlessStyle,
                                                         platform::ui::Window::kBufferedBacking, false);
        window_->setContentView(std::make_shared<platform::ui::View>(Rect{{0, 0}, 300, 300}));
        window_->makeKeyAndOrderFront();
    }
    void TearDown() override {
        window_.reset();
        VirtualClockTest::TearDown();
    }
    std::unique_ptr<platform::ui::Window> window_;
};

TEST_F(PortableControlsOnScreen, ADriveTileFollowsThePointerAndTellsItsDelegateOfChangesOnly) {
    auto tile = std::make_shared<USBDriveView>(Rect{{20, 20}, 120, 200});
    auto inside = std::make_shared<platform::ui::View>(Rect{{10, 10}, 50, 50});
    tile->addSubview(inside);
    window_->contentView()->addSubview(tile);
    auto delegate = std::make_shared<RecordingTileDelegate>();
    tile->setDelegate(delegate);
    platform::ui::moveMouseToView(*tile);
    platform::ui::moveMouseToView(*tile, Point{100, 150});  // still inside: nothing new
    tile->setSelected(true);                                // the same value: nothing
    platform::ui::moveMouseTo(window_->convertPointToScreen({250, 250}));
    EXPECT_EQ(delegate->highlights, (std::vector<bool>{true, false}));
    // A click on a picture of the tile is the tile's.
    platform::ui::clickView(*inside);
    EXPECT_EQ(delegate->clicks, 1);
    // In a window, the tile has it report pointer motion.
    EXPECT_TRUE(window_->acceptsMouseMovedEvents());
}

TEST_F(PortableControlsOnScreen, FlatButtonsChangeColourUnderThePointerOnlyWithAHoverColour) {
    const Color base = Color::rgba(0.2, 0.2, 0.2, 1), hover = Color::rgba(0.9, 0.9, 0.1, 1);
    auto fillOf = [](const platform::ui::View& v) {
        for (const auto& op : v.lastDrawing().operations())
            if (op.kind == platform::ui::DrawOperation::Kind::FillRect) return op.color;
        return Color{};
    };
    for (const bool withHover : {false, true}) {
        auto button = std::make_shared<CustomDrawButton>(Rect{{20, 20}, 100, 40});
        button->setBackgroundColor(base);
        if (withHover) button->setBackgroundHoverColor(hover);
        button->setUseHand(true);
        window_->contentView()->addSubview(button);
        button->awakeFromNib();
        platform::ui::moveMouseToView(*button);
        button->display();
        EXPECT_EQ(fillOf(*button), withHover ? hover : base);
        EXPECT_EQ(platform::ui::currentCursor(), platform::ui::Cursor::PointingHand);
        platform::ui::moveMouseTo(window_->convertPointToScreen({250, 250}));
        button->display();
        EXPECT_EQ(fillOf(*button), base);
        button->removeFromSuperview();
    }
}

TEST_F(PortableControlsOnScreen, TheSpinnerTurnsOnceInASecondAndAHalfUntilStopped) {
    auto spinner = std::make_shared<ProgressView>(Rect{{0, 0}, 40, 40});
    spinner->start();
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(1500));
    EXPECT_NEAR(spinner->progress(), -2 * std::numbers::pi, 1e-4);
    spinner->stop();
    EXPECT_FALSE(spinner->isSpinning());
    platform::RunLoop::main()->runFor(std::chrono::seconds(1));
    EXPECT_NEAR(spinner->progress(), -2 * std::numbers::pi, 1e-4);
    // Drawn as a band five points wide in the accent colour, about the ring of radius 16 (the band's
    // square ends reach a little beyond).
    spinner->display();
    const auto& ops = spinner->lastDrawing().operations();
    ASSERT_FALSE(ops.empty());
    for (const auto& op : ops) {
        EXPECT_EQ(op.color, Color::rgba(220 / 255.0, 253 / 255.0, 0, 1));
        for (const auto& p : op.points) {
            EXPECT_LE(std::hypot(p.x - 20, p.y - 20), 19);
            EXPECT_GE(std::hypot(p.x - 20, p.y - 20), 13);
        }
    }
}

TEST(PortableDots, ADotIsACentredCircleOfItsDiameter) {
    auto dot = std::make_shared<CircleView>(Rect{{0, 0}, 10, 10});
    dot->setCircleColor(vornEletriccoColor(), 9);
    dot->display();
    bool filled = false;
    for (const auto& op : dot->lastDrawing().operations())
        if (op.kind == platform::ui::DrawOperation::Kind::FillOval) {
            filled = true;
            EXPECT_EQ(op.rect.origin.x, 0.5);
            EXPECT_EQ(op.rect.width, 9);
            EXPECT_EQ(op.color, vornEletriccoColor());
        }
    EXPECT_TRUE(filled);
}

}  // namespace

namespace {

TEST(PortableInstallingDisc, TheDiscGrowsWithThePercentageUntilItCoversTheView) {
    struct Case {
        std::uint64_t percent;
        double diameter;  // none drawn when 0
    };
    for (const auto& c : std::vector<Case>{{0, 0}, {50, 70.7107}, {100, 141.4214}}) {
        auto view = std::make_shared<InstallingView>(Rect{{0, 0}, 100, 100});
        view->setColor(vornAcierColor());
        view->setColorCircle(vornEletriccoColor());
        view->setPercent(c.percent);
        view->display();
        const auto& ops = view->lastDrawing().operations();
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.front().color, vornAcierColor());
        const auto oval = std::find_if(ops.begin(), ops.end(), [](const auto& op) {
            return op.kind == platform::ui::DrawOperation::Kind::FillOval;
        });
        ASSERT_NE(oval, ops.end());
        EXPECT_NEAR(oval->rect.width, c.diameter, 1e-3) << c.percent;
        EXPECT_NEAR(oval->rect.origin.x, 50 - c.diameter / 2, 1e-3) << c.percent;
    }
    // Without a disc colour only the panel.
    auto plain = std::make_shared<InstallingView>(Rect{{0, 0}, 100, 100});
    plain->setPercent(50);
    plain->display();
    EXPECT_TRUE(plain->lastDrawing().operations().empty());
}

}  // namespace

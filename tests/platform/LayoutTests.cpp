#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/GeometryPrinting.h"
#include "support/VirtualClockTest.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Layout.h"
#include "platform/ui/StackView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using platform::Color;
using platform::Rect;
using platform::Size;
namespace ui = platform::ui;

namespace {

using LayoutTest = VirtualClockTest;

class SizedView : public ui::View {
public:
    explicit SizedView(Size wanted = {ui::kNoIntrinsicMetric, ui::kNoIntrinsicMetric}) : wanted_(wanted) {
        setTranslatesAutoresizingMaskIntoConstraints(false);
    }
    Size intrinsicContentSize() const override { return wanted_; }
    void want(Size s) {
        wanted_ = s;
        invalidateIntrinsicContentSize();
    }
    int layouts = 0;
    void layout() override { ++layouts; }

private:
    Size wanted_;
};

class FlippedLayoutView : public ui::View {
public:
    using View::View;
    bool isFlipped() const override { return true; }
};

struct FormatCase {
    const char* name;
    std::vector<std::string> formats;
    bool flippedSuperview;
    Rect a;
    Rect b;
};

// Formats of the shapes the windows use, in a 200 x 100 superview; a wants 50 x 20, b 30 x 10.
TEST_F(LayoutTest, VisualFormatsPlaceViews) {
    const FormatCase cases[] = {
        {"pinned on both sides, top gap", {"H:|-0-[a]-0-|", "V:|-50-[a]"}, false, {{0, 30}, 200, 20}, {}},
        {"flipped superview keeps top meaning top", {"H:|-0-[a]-0-|", "V:|-50-[a]"}, true, {{0, 50}, 200, 20}, {}},
        {"stacked with gaps and bottom margin",
         {"V:|-(10.000000)-[a]-(5.000000)-[b(==50)]-(15.000000)-|", "H:|-(4)-[a]-(4)-|", "H:|-(4)-[b]-(4)-|"},
         false,
         {{4, 70}, 192, 20},
         {{4, 15}, 192, 50}},
        {"at least a gap, image pinned right",
         {"H:|-(10)-[a]-(>=8)-[b]-(12)-|", "V:|-(5)-[a]", "V:|-(5)-[b]"},
         false,
         {{10, 75}, 50, 20},
         {{158, 85}, 30, 10}},
        {"minimum width beats hugging", {"H:|-(10)-[a(>=120)]-(8)-[b]", "V:[a]-(0)-|", "V:[b]-(0)-|"}, false,
         {{10, 0}, 120, 20}, {{138, 0}, 30, 10}},
        {"equal widths, standard spacing", {"H:|-[a]-[b(==a)]-|", "V:|[a]|", "V:|[b]|"}, false,
         {{20, 0}, 76, 100}, {{104, 0}, 76, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<ui::View> super = c.flippedSuperview ? std::make_shared<FlippedLayoutView>(Rect{{0, 0}, 200, 100})
                                                             : std::make_shared<ui::View>(Rect{{0, 0}, 200, 100});
        auto a = std::make_shared<SizedView>(Size{50, 20});
        auto b = std::make_shared<SizedView>(Size{30, 10});
        super->addSubview(a);
        super->addSubview(b);
        const std::map<std::string, ui::View*> views{{"a", a.get()}, {"b", b.get()}};
        for (const auto& f : c.formats) {
            std::string error;
            auto constraints = ui::LayoutConstraint::constraintsWithVisualFormat(f, views, &error);
            EXPECT_EQ(error, "") << f;
            super->addConstraints(constraints);
        }
        super->layoutSubtreeIfNeeded();
        EXPECT_EQ(a->frame(), c.a);
        if (c.b != Rect{}) {
            EXPECT_EQ(b->frame(), c.b);
        }
    }
}

TEST_F(LayoutTest, UnreadableVisualFormatsGiveNothingAndSayWhy) {
    auto super = std::make_shared<ui::View>(Rect{{0, 0}, 100, 100});
    auto a = std::make_shared<SizedView>();
    super->addSubview(a);
    auto lone = std::make_shared<SizedView>();
    const std::map<std::string, ui::View*> views{{"a", a.get()}, {"lone", lone.get()}};
    for (const char* format : {"H:|-0-[missing]", "H:|-(x-[a]", "H:|-0-[a", "H:|-0-[a]-", "V:|-0-[lone]", "H:[a]junk"}) {
        std::string error;
        EXPECT_TRUE(ui::LayoutConstraint::constraintsWithVisualFormat(format, views, &error).empty()) << format;
        EXPECT_NE(error, "") << format;
    }
}

TEST_F(LayoutTest, AnchorsMultipliersAndPriorities) {
    auto super = std::make_shared<ui::View>(Rect{{0, 0}, 300, 200});
    auto a = std::make_shared<SizedView>();
    auto b = std::make_shared<SizedView>(Size{40, 40});
    super->addSubview(a);
    super->addSubview(b);
    auto wide = a->widthAnchor().constraintEqualToConstant(400);
    wide->setPriority(500);  // gives way to the required maximum below
    ui::LayoutConstraint::activateConstraints({
        a->leadingAnchor().constraintEqualToAnchor(super->leadingAnchor(), 10),
        a->widthAnchor().constraintLessThanOrEqualToAnchor(super->widthAnchor(), -20),
        wide,
        a->heightAnchor().constraintEqualToAnchor(super->heightAnchor(), 0.5, 0),
        a->centerYAnchor().constraintEqualToAnchor(super->centerYAnchor()),
        b->centerXAnchor().constraintEqualToAnchor(a->centerXAnchor()),
        b->topAnchor().constraintEqualToAnchor(a->bottomAnchor(), -5),
    });
    EXPECT_EQ(wide->owner(), a.get()) << "a constraint on one view is held by that view";
    super->layoutSubtreeIfNeeded();
    EXPECT_EQ(a->frame(), (Rect{{10, 50}, 280, 100}));
    EXPECT_EQ(b->frame(), (Rect{{130, 5}, 40, 40})) << "its intrinsic size, centred under a";

    wide->setConstant(100);
    EXPECT_TRUE(super->needsLayout());
    super->layoutSubtreeIfNeeded();
    EXPECT_EQ(a->frame().width, 100);
    wide->setActive(false);
    EXPECT_FALSE(wide->isActive());
}

TEST_F(LayoutTest, PassesRunOncePerTurnAndFollowChanges) {
    auto super = std::make_shared<ui::View>(Rect{{0, 0}, 100, 100});
    auto a = std::make_shared<SizedView>(Size{10, 10});
    super->addSubview(a);
    auto pin = ui::LayoutConstraint::constraintsWithVisualFormat("H:|-5-[a]", {{"a", a.get()}});
    super->addConstraints(pin);
    super->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("V:|-5-[a]", {{"a", a.get()}}));
    a->want({30, 12});
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(a->layouts, 1);
    EXPECT_EQ(a->frame(), (Rect{{5, 83}, 30, 12}));
    EXPECT_TRUE(a->needsDisplay()) << "a resized view is drawn again";

    // Removing the view takes the constraints that tie it to its superview along.
    a->removeFromSuperview();
    EXPECT_TRUE(super->constraints().empty());
    EXPECT_FALSE(pin[0]->isActive());
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(a->layouts, 1);
}

// A window's content resized from outside: the views pinned inside it follow.
TEST_F(LayoutTest, ResizedWindowsLayOutAgain) {
    ui::Window window({{0, 0}, 200, 100}, ui::Window::kBorderlessStyle, ui::Window::kBufferedBacking, false);
    auto content = std::make_shared<ui::View>(Rect{{0, 0}, 200, 100});
    window.setContentView(content);
    auto bar = std::make_shared<SizedView>(Size{ui::kNoIntrinsicMetric, 10});
    content->addSubview(bar);
    content->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("H:|-5-[bar]-5-|", {{"bar", bar.get()}}));
    content->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("V:|-0-[bar]", {{"bar", bar.get()}}));
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(bar->frame(), (Rect{{5, 90}, 190, 10}));
    window.setFrame({{0, 0}, 300, 60}, true);
    EXPECT_EQ(bar->frame(), (Rect{{5, 50}, 290, 10})) << "laid out before the display the call asks for";
    window.setFrame({{0, 0}, 100, 60}, false);
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(bar->frame(), (Rect{{5, 50}, 90, 10}));
}

TEST_F(LayoutTest, ConstraintsOfReleasedViewsAreIgnored) {
    auto super = std::make_shared<ui::View>(Rect{{0, 0}, 100, 100});
    auto a = std::make_shared<SizedView>(Size{10, 10});
    super->addSubview(a);
    {
        auto gone = std::make_shared<SizedView>();
        super->addConstraint(a->leadingAnchor().constraintEqualToAnchor(gone->trailingAnchor(), 3));
    }
    super->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("V:|-0-[a]", {{"a", a.get()}}));
    super->layoutSubtreeIfNeeded();
    EXPECT_EQ(a->frame(), (Rect{{0, 90}, 10, 10}));
}

// A row that pins itself in its superview when asked to update its constraints, and adds a badge
// from its layout hook once it has a width.
class SelfPinningRow : public SizedView {
public:
    SelfPinningRow() : SizedView(Size{ui::kNoIntrinsicMetric, 20}) { setNeedsUpdateConstraints(true); }
    void updateConstraints() override {
        superview()->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("H:|-6-[row]-6-|", {{"row", this}}));
        superview()->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("V:|-0-[row]", {{"row", this}}));
    }
    void layout() override {
        ++layouts;
        if (subviews().empty() && frame().width > 0)
            addSubview(std::make_shared<ui::View>(Rect{{frame().width - 10, 0}, 10, 10}));
    }
};

TEST_F(LayoutTest, HooksMayChangeConstraintsAndViews) {
    auto super = std::make_shared<ui::View>(Rect{{0, 0}, 100, 50});
    auto row = std::make_shared<SelfPinningRow>();
    super->addSubview(row);
    super->layoutSubtreeIfNeeded();
    EXPECT_EQ(row->frame(), (Rect{{6, 30}, 88, 20})) << "constraints added by updateConstraints count at once";
    ASSERT_EQ(row->subviews().size(), 1u);
    EXPECT_EQ(row->subviews()[0]->frame().origin.x, 78);
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(row->layouts, 1) << "the badge needed no second pass";
}

// Conflicting required constraints are broken, not fatal, and leave no negative size.
TEST_F(LayoutTest, ConflictsGiveWayWithoutHarm) {
    auto super = std::make_shared<ui::View>(Rect{{0, 0}, 100, 50});
    auto a = std::make_shared<SizedView>();
    super->addSubview(a);
    ui::LayoutConstraint::activateConstraints({
        a->widthAnchor().constraintEqualToConstant(80),
        a->widthAnchor().constraintEqualToConstant(30),
        a->heightAnchor().constraintEqualToConstant(-20),
        a->leadingAnchor().constraintEqualToAnchor(super->leadingAnchor()),
        a->topAnchor().constraintEqualToAnchor(super->topAnchor()),
    });
    super->layoutSubtreeIfNeeded();
    EXPECT_TRUE(a->frame().width == 80 || a->frame().width == 30) << a->frame().width;
    EXPECT_EQ(a->frame().height, 0);
}

// A root laid out by constraints keeps its origin and takes the size of its content.
TEST_F(LayoutTest, FreeRootHugsItsContent) {
    auto root = std::make_shared<SizedView>();
    root->setFrame({{7, 9}, 0, 0});
    auto a = std::make_shared<SizedView>(Size{60, 25});
    root->addSubview(a);
    root->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("H:|-4-[a]-4-|", {{"a", a.get()}}));
    root->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("V:|-2-[a]-3-|", {{"a", a.get()}}));
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(root->frame(), (Rect{{7, 9}, 68, 30}));
    EXPECT_EQ(a->frame(), (Rect{{4, 3}, 60, 25}));
}

// A menu page: a vertical stack of rows at its top gravity, measured by its own fitted height.
TEST_F(LayoutTest, StackViewsPlaceTheirViewsAndDetachHiddenOnes) {
    auto stack = std::make_shared<ui::StackView>();
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    stack->setOrientation(ui::LayoutOrientation::Vertical);
    stack->setSpacing(5);
    stack->setEdgeInsets({10, 4, 6, 4});
    stack->setAlignment(ui::LayoutAttribute::Leading);
    auto header = std::make_shared<SizedView>(Size{120, 30});
    auto row = std::make_shared<SizedView>(Size{300, 40});
    auto info = std::make_shared<SizedView>(Size{200, 20});
    stack->setViews({header, row, info}, ui::StackViewGravity::Top);
    ASSERT_EQ(stack->views().size(), 3u);
    stack->layoutSubtreeIfNeeded();
    EXPECT_EQ(stack->frame().size(), (Size{308, 116})) << "10 + 30 + 5 + 40 + 5 + 20 + 6 high, widest row + insets";
    EXPECT_EQ(header->frame(), (Rect{{4, 76}, 120, 30}));
    EXPECT_EQ(row->frame(), (Rect{{4, 31}, 300, 40}));
    EXPECT_EQ(info->frame(), (Rect{{4, 6}, 200, 20}));

    row->setHidden(true);
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(stack->frame().height, 71) << "a hidden row leaves no gap";
    EXPECT_EQ(info->frame(), (Rect{{4, 6}, 200, 20}));
    EXPECT_EQ(header->frame().origin.y, 31);

    stack->setViews({info}, ui::StackViewGravity::Top);
    EXPECT_EQ(header->superview(), nullptr) << "views replaced leave the stack";
    EXPECT_EQ(info->superview(), stack.get());
}

struct GravityCase {
    const char* name;
    ui::StackViewGravity gravity;
    ui::LayoutAttribute alignment;
    Rect a;
    Rect b;
};

// A 100 x 200 stack pinned inside its window's content; rows of 40 x 20 and 60 x 30, spacing 10.
TEST_F(LayoutTest, StackViewGravitiesAndAlignments) {
    const GravityCase cases[] = {
        {"top, centred across", ui::StackViewGravity::Top, ui::LayoutAttribute::CenterX, {{30, 180}, 40, 20},
         {{20, 140}, 60, 30}},
        {"centre, leading", ui::StackViewGravity::Center, ui::LayoutAttribute::Leading, {{0, 110}, 40, 20},
         {{0, 70}, 60, 30}},
        {"bottom, trailing", ui::StackViewGravity::Bottom, ui::LayoutAttribute::Trailing, {{60, 40}, 40, 20},
         {{40, 0}, 60, 30}},
        {"top, filling the width", ui::StackViewGravity::Top, ui::LayoutAttribute::Width, {{0, 180}, 100, 20},
         {{0, 140}, 100, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stack = std::make_shared<ui::StackView>(Rect{{0, 0}, 100, 200});
        stack->setOrientation(ui::LayoutOrientation::Vertical);
        stack->setSpacing(10);
        stack->setAlignment(c.alignment);
        auto a = std::make_shared<SizedView>(Size{40, 20});
        auto b = std::make_shared<SizedView>(Size{60, 30});
        stack->setViews({a, b}, c.gravity);
        stack->layoutSubtreeIfNeeded();
        EXPECT_EQ(stack->frame(), (Rect{{0, 0}, 100, 200})) << "a stack with a frame of its own keeps it";
        EXPECT_EQ(a->frame(), c.a);
        EXPECT_EQ(b->frame(), c.b);
    }

    // A horizontal row: a label at the leading gravity, an image at the trailing one.
    auto bar = std::make_shared<ui::StackView>(Rect{{0, 0}, 300, 50});
    auto label = std::make_shared<SizedView>(Size{80, 20});
    auto image = std::make_shared<SizedView>(Size{16, 16});
    bar->setEdgeInsets({0, 12, 0, 12});
    bar->setViews({label}, ui::StackViewGravity::Leading);
    bar->addView(image, ui::StackViewGravity::Trailing);
    bar->layoutSubtreeIfNeeded();
    EXPECT_EQ(label->frame(), (Rect{{12, 15}, 80, 20}));
    EXPECT_EQ(image->frame(), (Rect{{272, 17}, 16, 16}));
}

// A page moved 300 points to the left by a constant of its leading edge. The values are those of
// the curve with control points (1, 0) and (0, 1), worked out apart from the code (bisection on x(t)),
// at whole frames of the default 60 a second, where the layout is done.
TEST_F(LayoutTest, AnAnimatedConstantIsLaidOutAtEachFrameAtTheGroupsPace) {
    ui::AnimationContext::resetForTesting();
    auto super = std::make_shared<ui::View>(Rect{{0, 0}, 300, 100});
    auto page = std::make_shared<SizedView>(Size{300, 100});
    super->addSubview(page);
    auto movement = page->leadingAnchor().constraintEqualToAnchor(super->leadingAnchor(), 0);
    movement->setActive(true);
    super->addConstraints(ui::LayoutConstraint::constraintsWithVisualFormat("V:|[page]", {{"page", page.get()}}));
    super->layoutSubtreeIfNeeded();
    const auto frame = std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(1.0 / 60));
    const auto loop = platform::RunLoop::main();
    std::vector<double> shownAtCompletion;
    auto move = [&](double to, std::optional<ui::TimingFunction> timing) {
        ui::AnimationContext::runAnimationGroup(
            [&](ui::AnimationContext& context) {
                context.setDuration(0.3);
                if (timing) context.setTimingFunction(*timing);
                context.animateConstant(*movement, to);
            },
            [&] { shownAtCompletion.push_back(page->frame().origin.x); });
    };
    struct At {
        int frames;  // since the group began
        double shown;
    };
    auto expectShown = [&](platform::Clock::time_point begin, const At& at) {
        SCOPED_TRACE(at.frames);
        loop->runFor(begin + at.frames * frame - platform::clock().now());
        EXPECT_NEAR(movement->presentedConstant(), at.shown, 0.05);
        EXPECT_NEAR(page->frame().origin.x, at.shown, 0.05) << "laid out at the frame";
    };

    auto begin = platform::clock().now();
    move(-300, ui::TimingFunction(1, 0, 0, 1));
    EXPECT_EQ(movement->constant(), -300) << "the model value at once";
    EXPECT_EQ(movement->presentedConstant(), 0);
    loop->runOnce();
    EXPECT_EQ(page->frame().origin.x, 0) << "shown where it was until time passes";
    for (const At& at : {At{3, -3.4444}, At{6, -18.9937}, At{9, -149.2305}, At{12, -281.0063}, At{15, -296.5556}})
        expectShown(begin, at);
    loop->runFor(begin + std::chrono::milliseconds(300) - platform::clock().now());
    EXPECT_EQ(shownAtCompletion, std::vector<double>{-300}) << "laid out at its final value before the completion";
    EXPECT_EQ(movement->presentedConstant(), -300) << "exactly the final value at the end";
    EXPECT_EQ(page->frame().origin.x, -300);
    auto history = ui::AnimationContext::history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].property, "constant");
    EXPECT_EQ(history[0].from, 0);
    EXPECT_EQ(history[0].to, -300);

    // Back, interrupted after 6 frames by a linear move to -300: that one starts where the page is,
    // and the end of the first leaves it alone.
    begin = platform::clock().now();
    move(0, ui::TimingFunction(1, 0, 0, 1));
    expectShown(begin, {6, -281.0063});
    begin = platform::clock().now();
    move(-300, std::nullopt);
    history = ui::AnimationContext::history();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_NEAR(history[2].from, -281.0063, 0.05);
    for (const At& at : {At{9, -290.5031}, At{15, -296.8344}}) expectShown(begin, at);
    EXPECT_EQ(shownAtCompletion.size(), 2u) << "the interrupted group has ended";
    loop->runFor(begin + std::chrono::milliseconds(300) - platform::clock().now());
    ASSERT_EQ(shownAtCompletion.size(), 3u);
    EXPECT_EQ(shownAtCompletion[2], -300);

    // A constant set directly ends the move where it is set.
    begin = platform::clock().now();
    move(0, std::nullopt);
    expectShown(begin, {3, -250});
    movement->setConstant(-100);
    EXPECT_EQ(movement->presentedConstant(), -100);
    expectShown(begin, {4, -100});
    loop->runFor(std::chrono::milliseconds(300));
    ASSERT_EQ(shownAtCompletion.size(), 4u);
    EXPECT_EQ(shownAtCompletion[3], -100);
    ui::AnimationContext::resetForTesting();
}

}  // namespace

// The shared controls of the menu pages and the other windows: the menu row, the small views and
// the block animation, the sliders, the on/off switch, the link and text views, and the page base.
#include <gtest/gtest.h>

#include <chrono>

#include "ApplicationBundleSupport.h"
#include "UI/PZMenuViews.h"
#include "UI/PZTextLinkView.h"
#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"
#include "UI/PZVornPhoneButton.h"
#include "UI/PZVornSlider.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Window.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

using platform::Color;
using platform::Point;
using platform::Rect;
namespace ui = platform::ui;
using Kind = ui::DrawOperation::Kind;

namespace {

// A window at the screen origin, 300 x 200, with the application bundle (for the pictures).
class MenuControlsTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        installApplicationBundle();
        platform::desktop::resetForTesting();
        ui::resetEventsForTesting();
        window = std::make_unique<ui::Window>(Rect{{0, 0}, 300, 200}, ui::Window::kBorderlessStyle,
                                              ui::Window::kBufferedBacking, false);
        window->setContentView(std::make_shared<ui::View>());
        window->makeKeyAndOrderFront();
    }
    void TearDown() override {
        window.reset();
        ui::resetEventsForTesting();
        removeApplicationBundle();
        VirtualClockTest::TearDown();
    }
    template <class V>
    std::shared_ptr<V> add(std::shared_ptr<V> view) {
        window->contentView()->addSubview(view);
        return view;
    }
    static std::vector<ui::DrawOperation> ops(ui::View& v, Kind kind) {
        v.display();
        std::vector<ui::DrawOperation> out;
        for (const auto& op : v.lastDrawing().operations())
            if (op.kind == kind) out.push_back(op);
        return out;
    }
    void runFor(std::chrono::milliseconds span) { platform::RunLoop::main()->runFor(span); }

    TempRoot root_;
    std::unique_ptr<ui::Window> window;
};

TEST_F(MenuControlsTest, RowKindsPresetColoursImagesAndPlaces) {
    struct Case {
        int type;
        bool rowColours;
        bool picture;  // a preset picture: the chevron, or the radio mark of type 8
        Rect label;
        Rect image;  // the 10 x 16 chevron (the 20 x 20 radio mark of type 8) on a 300 x 68 row
    };
    const Case cases[] = {
        {0, false, false, {{20, 14}, 250, 20}, {{270, 26}, 10, 16}},
        {3, true, true, {{20, 14}, 240, 20}, {{263, 39}, 10, 16}},
        {5, true, false, {{20, 14}, 250, 20}, {{270, 26}, 10, 16}},
        {6, false, false, {{20, 14}, 250, 20}, {{290, 26}, 10, 16}},
        {8, true, true, {{20, 14}, 250, 20}, {{20, 24}, 20, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto row = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 300, 68});
        row->setType(c.type);
        EXPECT_EQ(row->color().has_value(), c.rowColours);
        if (c.rowColours) {
            EXPECT_EQ(*row->color(), vornDarkGreyColor());
            EXPECT_EQ(*row->hoverColor(), vornHoverColor());
            EXPECT_EQ(*row->altColor(), vornBackgroundColor());
        }
        EXPECT_EQ(row->btnImage().has_value(), c.picture);
        row->setLabel("TIMER");
        EXPECT_EQ(row->labelField()->frame(), c.label);
        EXPECT_EQ(row->label(), "TIMER");
        if (!c.picture) row->setImageNamed("next-white");
        EXPECT_EQ(row->imageView()->frame(), c.image);
    }
    // Type 5 lines are white; type 2 has no second line; a missing picture leaves the old one.
    PZVornMenuButton plain(Rect{{0, 0}, 300, 68});
    plain.setType(5);
    plain.setLabel("A");
    plain.setSetting("B");
    EXPECT_EQ(plain.settingField()->frame(), (Rect{{20, 33}, 240, 20}));
    EXPECT_EQ(*plain.settingField()->textColor(), Color::grey(1, 1));
    PZVornMenuButton radio(Rect{{0, 0}, 300, 68});
    radio.setType(2);
    radio.setSetting("ignored");
    EXPECT_EQ(radio.settingField(), nullptr);
    plain.setImageNamed("MoreInfo");
    plain.setAltImageNamed("no such picture");
    EXPECT_FALSE(plain.altImage().has_value());
    EXPECT_TRUE(plain.btnImage().has_value());
}

TEST_F(MenuControlsTest, RowHoverFillActiveAreaAndActionOnMouseUpInside) {
    auto row = add(std::make_shared<PZVornMenuButton>(Rect{{0, 100}, 300, 68}));
    row->setType(5);
    row->setImageNamed("MoreInfo");
    row->setAltImageNamed("MoreInfoE");
    row->setActiveRect({{232, 0}, 68, 68});
    row->setUseAltImageInRect(true);
    int actions = 0;
    row->setAction([&](ui::Control&) { ++actions; });

    // Outside the active area: no hover, a click does nothing.
    ui::clickAt({100, 134});
    EXPECT_EQ(actions, 0);
    EXPECT_FALSE(row->inControl());
    // Into the active area: hover fill and the alternate picture; a click sends the action.
    ui::moveMouseTo({260, 134});
    EXPECT_TRUE(row->inControl());
    EXPECT_TRUE(row->inActiveArea());
    EXPECT_EQ(row->shownImage()->rgba, row->altImage()->rgba);
    EXPECT_EQ(ops(*row, Kind::FillRect).front().color, vornHoverColor());
    ui::clickAt({260, 134});
    EXPECT_EQ(actions, 1);
    // Selected wins over hover; leaving brings the normal picture back.
    row->setState(true);
    EXPECT_EQ(ops(*row, Kind::FillRect).front().color, vornBackgroundColor());
    ui::moveMouseTo({260, 10});
    EXPECT_FALSE(row->inControl());
    EXPECT_EQ(row->shownImage()->rgba, row->btnImage()->rgba);
    // Disabled: half opacity and no action.
    ui::moveMouseTo({260, 134});
    row->setEnabled(false);
    EXPECT_EQ(row->alphaValue(), 0.5);
    EXPECT_FALSE(row->inControl());
    ui::clickAt({260, 134});
    EXPECT_EQ(actions, 1);
    row->setEnabled(true);
    EXPECT_TRUE(row->inControl()) << "enabling works out where the pointer is";
}

TEST_F(MenuControlsTest, RowCircleModeAndNewMarks) {
    auto row = add(std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 40, 40}));
    row->setActiveRect({{0, 0}, 40, 40});
    row->setActiveUsesCircle(true);
    // Circle of radius 20 around (20, 20) of the flipped control.
    EXPECT_TRUE(row->mouseInCircle({20, 20}));
    EXPECT_TRUE(row->mouseInCircle({5, 30}));
    EXPECT_FALSE(row->mouseInCircle({2, 2}));

    PZVornMenuButton mark(Rect{{0, 0}, 300, 68});
    mark.setColor(vornDarkGreyColor());
    mark.setIsNew(2);
    runFor(std::chrono::milliseconds(1));
    const auto dots = ops(mark, Kind::FillOval);
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_EQ(dots[0].rect, (Rect{{279, 13}, 8, 8}));
    EXPECT_EQ(dots[0].color, vornEletriccoColor());
    mark.setIsNew(1);
    EXPECT_EQ(ops(mark, Kind::DrawTextInRect).size(), 1u);
    EXPECT_EQ(PZVornMenuButton::getAttributedNewString().string, "NEW");
}

TEST_F(MenuControlsTest, RowConstraintsKeepTheSubviewPlaces) {
    auto row = add(std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 300, 145}));
    row->setType(5);
    row->setLabel("LUMENOR", {{106, 62.5}, 150, 20});
    row->setImage(ui::imageNamed("next-white"), {{266, 64.5}, 10, 16});
    row->setupConstraints();
    window->contentView()->layoutSubtreeIfNeeded();
    EXPECT_EQ(row->frame().height, 145);
    EXPECT_EQ(row->labelField()->frame().origin.x, 106);
    EXPECT_EQ(row->imageView()->frame().origin.x, 266);
}

TEST_F(MenuControlsTest, SmallViewsDraw) {
    PZCircleView circle(Rect{{0, 0}, 100, 50});
    EXPECT_TRUE(ops(circle, Kind::FillOval).empty()) << "no colour, nothing drawn";
    circle.setColor(vornNeonYellowColor());
    for (auto [percent, rect] : {std::pair{50u, Rect{{25, 0}, 50, 50}}, {100u, Rect{{0, -25}, 100, 100}}}) {
        circle.setPercentage(percent);
        EXPECT_EQ(ops(circle, Kind::FillOval).at(0).rect, rect);
    }
    EXPECT_NEAR(circle.diameter(), 111.803, 0.001);

    PZMenuColorView line(Rect{{0, 0}, 300, 40});
    line.setTopLineColor(vornDarkGreyTwoColor());
    EXPECT_TRUE(ops(line, Kind::FillRect).empty());
    EXPECT_EQ(ops(line, Kind::StrokeRect).at(0).rect, (Rect{{0, 39}, 300, 1}));

    auto bg = add(std::make_shared<PZColoredBGView>(Rect{{0, 0}, 100, 100}));
    bg->setBackgroundColor(vornDarkGreyColor());
    ui::moveMouseTo({50, 50});
    EXPECT_TRUE(bg->isHighlighted());
    EXPECT_EQ(ops(*bg, Kind::FillRect).at(0).color, vornDarkGreyColor()) << "no highlight colour: background";
    bg->setHighlightColor(vornHoverColor());
    EXPECT_EQ(ops(*bg, Kind::FillRect).at(0).color, vornHoverColor());
    platform::NotificationCenter::defaultCenter().post(kColoredBGViewClearHighLighting);
    EXPECT_FALSE(bg->isHighlighted());
}

TEST_F(MenuControlsTest, TextButtonDisabledTitles) {
    PZVornMenuTextButton b(Rect{{0, 0}, 100, 20});
    b.buttonCell().setTitle("OFF");
    b.buttonCell().setAlternateTitle("ON");
    b.setState(ui::kOnState);
    b.setEnabled(false);
    EXPECT_EQ(b.textCell().titleToDraw(b).string, "ON") << "no disabled alternate title: the enabled one";
    b.textCell().setAttributedDisabledAlternateTitle(platform::AttributedString{"on, dimmed", {}});
    EXPECT_EQ(b.textCell().titleToDraw(b).string, "on, dimmed");
    b.setState(ui::kOffState);
    EXPECT_EQ(b.textCell().titleToDraw(b).string, "OFF");
}

TEST_F(MenuControlsTest, BlockAnimationReportsProgressAndCompletesOnce) {
    PZBlockAnimation animation(0.2, ui::AnimationCurve::Linear);
    std::vector<float> progress;
    std::vector<std::string> order;
    animation.animateWithBlock([&](float p) { progress.push_back(p), order.push_back("p"); },
                               [&] { order.push_back("done"); });
    runFor(std::chrono::milliseconds(500));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_EQ(order.back(), "done");
    EXPECT_EQ(std::count(order.begin(), order.end(), "done"), 1);
}

TEST_F(MenuControlsTest, SliderKnobsBarsAndColourLookup) {
    auto slider = add(std::make_shared<PZVornSlider>(Rect{{0, 0}, 200, 20}));
    slider->setMaxValue(100);
    slider->setDoubleValue(50);
    const Rect standard = slider->vornCell().knobRectFlipped(false);
    slider->setKnobSize({14, 14});
    EXPECT_EQ(slider->vornCell().knobRectFlipped(false), (Rect{{93.5, 3}, 14, 14}));
    slider->setKnobSize({0, 14});
    EXPECT_EQ(slider->vornCell().knobRectFlipped(false), standard);
    // At the minimum the left part is empty and the right one starts 8 points in.
    slider->setDoubleValue(0);
    slider->setLeftBarColor(vornNeonYellowColor());
    slider->setRightBarColor(vornWhite10Color());
    const auto bars = ops(*slider, Kind::FillRect);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].rect.width, 0);
    EXPECT_EQ(bars[1].rect.origin.x, bars[0].rect.origin.x + 8);
    EXPECT_EQ(bars[1].rect.height, 2);

    PZColorSlider colours(Rect{{0, 0}, 200, 20});
    EXPECT_EQ(colours.color(), Color::rgba(1, 1, 1, 1)) << "no strip: white";
    ui::Image strip{200, 5, std::vector<std::uint8_t>(200 * 5 * 4, 0)};
    auto setPixel = [&](int x, int y, std::array<std::uint8_t, 4> rgba) {
        std::copy(rgba.begin(), rgba.end(), strip.rgba.begin() + (y * strip.width + x) * 4);
    };
    setPixel(10, 2, {255, 0, 0, 255});
    setPixel(11, 2, {0, 255, 0, 0});  // see-through
    colours.setColorBarImage(strip);
    EXPECT_EQ(colours.maxValue(), 199);
    EXPECT_EQ(colours.colorCell().y(), 2);
    colours.setDoubleValue(10.7);
    EXPECT_EQ(colours.color(), Color::rgba(1, 0, 0, 1));
    colours.setDoubleValue(11);
    EXPECT_EQ(colours.color().alpha(), 1);
    strip.height = 4;
    strip.rgba.resize(200 * 4 * 4);
    colours.setColorBarImage(strip);
    EXPECT_EQ(colours.colorCell().y(), 1.5f);
}

TEST_F(MenuControlsTest, SwitchTogglesOnMouseUpInsideAndSendsOnlyWithATarget) {
    auto sw = add(std::make_shared<PZVornPhoneButton>(Rect{{0, 100}, 80, 30}));
    EXPECT_EQ(sw->indicatorFrame(), (Rect{{20, 7}, 28, 16}));
    EXPECT_EQ(sw->buttonView().frame(), (Rect{{21, 8}, 14, 14}));
    EXPECT_EQ(sw->buttonView().buttonColor(), vornSilverColor());
    sw->setOnStateToolTip("on");
    EXPECT_EQ(sw->toolTip(), "") << "the on tip waits for the on state";
    sw->setState(false);
    EXPECT_EQ(sw->buttonView().frame().origin.x, 21);
    sw->setState(true);
    EXPECT_EQ(sw->buttonView().frame().origin.x, 33);
    EXPECT_EQ(sw->buttonView().buttonColor(), vornNeonYellowColor());
    EXPECT_EQ(sw->toolTip(), "on");

    int sent = 0;
    sw->setAction([&](ui::Control&) { ++sent; });
    ui::clickAt({30, 115});
    EXPECT_FALSE(sw->state()) << "a switch without a target still toggles";
    EXPECT_EQ(sent, 0);
    sw->setTarget(true);
    ui::postMouseEvent(ui::EventType::LeftMouseDown, {30, 115});
    ui::postMouseEvent(ui::EventType::LeftMouseUp, {200, 190});
    EXPECT_FALSE(sw->state()) << "released outside: nothing";
    ui::clickAt({30, 115});
    EXPECT_TRUE(sw->state());
    EXPECT_EQ(sent, 1);
}

TEST_F(MenuControlsTest, SwitchKnobSlidesTwelvePointsInATenthOfASecond) {
    auto sw = add(std::make_shared<PZVornPhoneButton>(Rect{{0, 100}, 80, 30}));
    window->setBackgroundColor(Color::rgba(0, 0, 0, 1));
    // The knob's left edge as drawn: the first column of its colour across its middle row (the
    // control is flipped: the knob's middle is 15 points below the control's top).
    auto drawnKnobX = [&] {
        const auto picture = window->picture(1);
        const int row = int(window->frame().height) - 130 + 15;
        for (int x = 0; x < 80; ++x) {
            const std::uint32_t p = picture.pixel(x, row);
            if ((p >> 24) > 0x90 && ((p >> 16) & 0xFF) > 0xB0) return x;
        }
        return -1;
    };
    EXPECT_EQ(drawnKnobX(), 21);
    sw->setState(true);
    EXPECT_EQ(sw->buttonView().frame().origin.x, 33) << "the frame at once";
    EXPECT_EQ(sw->buttonView().presentedFrame().origin.x, 21) << "shown where it was";
    EXPECT_EQ(sw->buttonView().buttonColor(), vornNeonYellowColor());
    struct Step {
        int ms;
        double x;  // 21 + 12 x the default pace at that fraction of 0.1 s
    } steps[] = {{25, 21 + 12 * 0.408511}, {50, 21 + 12 * 0.802403}, {90, 21 + 12 * 0.994316}, {100, 33}};
    int elapsed = 0;
    for (const auto& step : steps) {
        runFor(std::chrono::milliseconds(step.ms - elapsed));
        elapsed = step.ms;
        EXPECT_NEAR(sw->buttonView().presentedFrame().origin.x, step.x, 1e-3) << step.ms << " ms";
        EXPECT_NEAR(drawnKnobX(), step.x, 1.0) << step.ms << " ms";
    }
    EXPECT_EQ(sw->buttonView().presentedFrame().origin.y, 8) << "straight across";

    sw->setState(false);
    runFor(std::chrono::milliseconds(50));
    EXPECT_NEAR(sw->buttonView().presentedFrame().origin.x, 33 - 12 * 0.802403, 1e-3) << "and back";
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(drawnKnobX(), 21);
}

TEST_F(MenuControlsTest, LinkViewMarksItsLinkAndHovers) {
    const auto font = brownProRegular(14).value_or(platform::Font{"Sans", 14});
    auto link = add(std::make_shared<PZTextLinkView>(Rect{{0, 0}, 280, 40}));
    link->awakeFromNib();
    EXPECT_EQ(link->activeRect(), (Rect{{0, 0}, 280, 40}));
    link->setUpWithString("Buy a |presentation| remote", font, font, "https://example.com/buy",
                          platform::TextAlignment::Left, vornSilverColor(), Color::grey(1, 1));
    auto linkColour = [&] {
        for (auto it = link->text().runs.rbegin(); it != link->text().runs.rend(); ++it)
            if (it->attributes.link && it->attributes.color) return *it->attributes.color;
        return Color{};
    };
    EXPECT_EQ(link->text().string, "Buy a presentation remote");
    EXPECT_EQ(linkColour(), vornSilverColor());
    EXPECT_EQ(link->linkTextAttributes().underlineStyle, 0);
    ui::moveMouseTo({100, 20});
    EXPECT_EQ(linkColour(), Color::grey(1, 1));
    ui::moveMouseTo({100, 150});
    EXPECT_EQ(linkColour(), vornSilverColor());

    PZTextLinkView plain(Rect{{0, 0}, 280, 40});
    plain.setUpWithString("No link here", font, font, "x", platform::TextAlignment::Left, vornSilverColor(),
                          Color::grey(1, 1));
    for (const auto& run : plain.text().runs) EXPECT_FALSE(run.attributes.link);

    auto fieldRef = std::make_shared<VelmoraTextField>(Rect{{0, 0}, 50, 20});
    auto& field = *fieldRef;
    EXPECT_EQ(field.intrinsicContentSize().height, 0) << "no attributed text";
    field.setAttributedStringValue(attributedString("a text long enough to wrap at two hundred points wide, surely",
                                                    font, vornSilverColor(), platform::TextAlignment::Left, 20, 0));
    for (double constant : {200.0, -200.0}) {
        auto width = field.widthAnchor().constraintEqualToConstant(constant);
        field.addConstraint(width);
        EXPECT_EQ(field.intrinsicContentSize().width, 200);
        EXPECT_GT(field.intrinsicContentSize().height, 20) << "wrapped";
        field.removeConstraint(width);
    }
}

// A page that only holds a wrapping label.
class SamplePage : public PZUserMenuBaseViewController {
  public:
    SamplePage() : PZUserMenuBaseViewController("Sample", 3, nullptr) {}
    std::shared_ptr<ui::TextField> label = ui::TextField::label({{0, 0}, 260, 20}, "");
    double sampleViewHeight = 0;
    int awoken = 0;

  protected:
    std::shared_ptr<ui::View> loadView() override {
        auto v = std::make_shared<PZMenuPageView>([this] { publishHeight("sampleViewHeight", 120, sampleViewHeight); });
        v->addSubview(label);
        return v;
    }
    void awakeFromNib() override { ++awoken; }
};

TEST_F(MenuControlsTest, PageBaseLoadsOnceWrapsLabelsAndPublishesItsHeight) {
    auto page = std::make_shared<SamplePage>();
    EXPECT_EQ(page->topViewColor(), vornSilverColor());
    EXPECT_FALSE(page->isViewLoaded());
    page->view();
    page->view();
    EXPECT_EQ(page->awoken, 1);
    EXPECT_FALSE(page->view()->translatesAutoresizingMaskIntoConstraints());

    std::vector<double> seen;
    page->addObserver(this, "sampleViewHeight", platform::kObserveNew,
                      [&](const std::string&, const platform::KeyValueChange& c) { seen.push_back(c.newValue.real()); });
    page->view()->layout();
    page->view()->layout();
    EXPECT_EQ(page->viewHeight(), 120);
    EXPECT_EQ(seen, std::vector<double>{120}) << "told once per change";
    page->removeObserver(this);

    page->label->setFont(platform::Font{"Sans", 14});
    page->label->setLineBreakMode(platform::LineBreakMode::WordWrapping);
    page->label->setStringValue("Plug-in the receiver to get started, then press any button to wake the remote.");
    PZUserMenuBaseViewController::layoutTextField(*page->label, 260);
    EXPECT_GT(page->label->frame().height, 20);

    PZUserMenuTopView top;
    EXPECT_EQ(top.frame(), (Rect{{0, 0}, 300, 15}));
    top.setColor(vornNeonYellowColor());
    const auto arrow = ops(top, Kind::FillPath).at(0);
    EXPECT_EQ(arrow.points, (std::vector<Point>{{258, 0}, {269, 10}, {280, 0}}));
    EXPECT_EQ(arrow.color, vornNeonYellowColor());
}

}  // namespace

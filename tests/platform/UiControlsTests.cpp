#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop/Desktop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Controls.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "support/PictureCompare.h"
#include "support/VirtualClockTest.h"

using platform::Point;
using platform::Rect;
using platform::Value;
namespace ui = platform::ui;
namespace T = platform::ui::EventType;

namespace {

// A window at the screen origin, 300 x 200, with a plain content view to put controls in.
class UiControlsTest : public VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::desktop::resetForTesting();
        ui::resetEventsForTesting();
        window = std::make_unique<ui::Window>(Rect{{0, 0}, 300, 200}, ui::Window::kTitledStyle,
                                              ui::Window::kBufferedBacking, false);
        window->setContentView(std::make_shared<ui::View>());
        window->makeKeyAndOrderFront();
    }
    void TearDown() override {
        window.reset();
        ui::resetEventsForTesting();
        VirtualClockTest::TearDown();
    }
    template <class V>
    std::shared_ptr<V> add(std::shared_ptr<V> view) {
        window->contentView()->addSubview(view);
        return view;
    }
    std::unique_ptr<ui::Window> window;
};

TEST_F(UiControlsTest, AButtonActsOnceOnAMouseUpInsideOnly) {
    struct Case {
        const char* what;
        bool enabled;
        std::vector<std::pair<std::uint32_t, Point>> events;
        int clickCount;
        std::size_t actions;
    };
    // The button covers (10, 10) to (110, 40).
    const Point in{50, 25}, out{200, 150};
    const std::vector<Case> cases = {
        {"click inside", true, {{T::LeftMouseDown, in}, {T::LeftMouseUp, in}}, 1, 1},
        {"up outside", true, {{T::LeftMouseDown, in}, {T::LeftMouseDragged, out}, {T::LeftMouseUp, out}}, 1, 0},
        {"out and back in",
         true,
         {{T::LeftMouseDown, in}, {T::LeftMouseDragged, out}, {T::LeftMouseDragged, in}, {T::LeftMouseUp, in}},
         1,
         1},
        {"down outside", true, {{T::LeftMouseDown, out}, {T::LeftMouseDragged, in}, {T::LeftMouseUp, in}}, 1, 0},
        {"disabled", false, {{T::LeftMouseDown, in}, {T::LeftMouseUp, in}}, 1, 0},
        {"second click of a double click", true, {{T::LeftMouseDown, in}, {T::LeftMouseUp, in}}, 2, 0},
    };
    for (const auto& c : cases) {
        auto button = add(std::make_shared<ui::Button>(Rect{{10, 10}, 100, 30}));
        button->setIgnoresMultipleClicks(true);
        button->setEnabled(c.enabled);
        std::vector<ui::Control*> senders;
        button->setAction([&](ui::Control& sender) { senders.push_back(&sender); });
        for (const auto& [type, p] : c.events) ui::postMouseEvent(type, p, c.clickCount);
        EXPECT_EQ(senders.size(), c.actions) << c.what;
        if (!senders.empty()) {
            EXPECT_EQ(senders[0], button.get()) << c.what;
        }
        EXPECT_FALSE(button->isHighlighted()) << c.what;
        button->removeFromSuperview();
    }
}

TEST_F(UiControlsTest, ButtonLooksFollowHoverPressAndState) {
    auto button = add(std::make_shared<ui::Button>(Rect{{10, 10}, 100, 30}));
    auto toggle = add(ui::Button::checkBox({{10, 100}, 150, 20}, "Remember"));
    button->setHoverBackgroundColor(platform::Color::grey(0.3, 1));
    ui::moveMouseTo({50, 25});
    EXPECT_TRUE(button->isHovered());
    ui::postMouseEvent(T::LeftMouseDown, {50, 25});
    EXPECT_TRUE(button->isHighlighted()) << "pressed look while the mouse is down inside";
    ui::postMouseEvent(T::LeftMouseDragged, {200, 25});
    EXPECT_FALSE(button->isHighlighted()) << "dragged out";
    ui::postMouseEvent(T::LeftMouseUp, {200, 25});
    EXPECT_FALSE(button->isHovered());

    int actions = 0;
    toggle->setAction([&](ui::Control& c) {
        ++actions;
        EXPECT_EQ(c.state(), ui::kOnState) << "the state flips before the action";
    });
    ASSERT_TRUE(ui::clickView(*toggle));
    EXPECT_EQ(toggle->state(), ui::kOnState);
    toggle->setAction(nullptr);
    ui::clickView(*toggle);
    EXPECT_EQ(toggle->state(), ui::kOffState);
    toggle->setEnabled(false);
    ui::clickView(*toggle);
    EXPECT_EQ(toggle->state(), ui::kOffState);
    EXPECT_EQ(actions, 1);
}

TEST_F(UiControlsTest, ReturnClicksTheDefaultButton) {
    auto ok = add(std::make_shared<ui::Button>(Rect{{10, 10}, 60, 30}));
    auto other = add(std::make_shared<ui::Button>(Rect{{80, 10}, 60, 30}));
    ok->setKeyEquivalent("\r");
    std::vector<std::string> pressed;
    ok->setAction([&](ui::Control&) { pressed.push_back("ok"); });
    other->setAction([&](ui::Control&) { pressed.push_back("other"); });
    ui::typeText("x\r");
    ok->setEnabled(false);
    ui::typeText("\r");
    EXPECT_EQ(pressed, (std::vector<std::string>{"ok"}));
}

// The standard geometry with a knob of its own: 10 wide, placed over a track of (width - 10).
class NarrowKnobCell : public ui::SliderCell {
public:
    int barDraws = 0;
    Rect knobRectFlipped(bool) const override {
        const Rect b = controlBounds();
        return {{fraction() * (b.width - 10), 0}, 10, b.height};
    }
    void drawBarInside(ui::DrawingContext& context, Rect rect, bool) override {
        ++barDraws;
        context.fillRect(rect, platform::Color::grey(0, 1));
    }
};

TEST_F(UiControlsTest, DraggingASliderSetsValuesAndActs) {
    for (bool continuous : {false, true}) {
        auto cell = std::make_unique<NarrowKnobCell>();
        auto* narrow = cell.get();
        // 110 wide: the knob's centre runs from x 15 to x 115 in the window, 1 unit per point.
        auto slider = add(std::make_shared<ui::Slider>(Rect{{10, 50}, 110, 20}, std::move(cell)));
        slider->setMinValue(0);
        slider->setMaxValue(100);
        slider->setDoubleValue(20);
        slider->setContinuous(continuous);
        std::vector<double> values;
        std::vector<bool> tracking;
        slider->setAction([&](ui::Control& c) {
            values.push_back(c.doubleValue());
            tracking.push_back(static_cast<ui::Slider&>(c).isTracking());
        });
        // Take the knob 3 points right of its centre (35 + 3) and drag by 40 points, then beyond the end.
        ui::postMouseEvent(T::LeftMouseDown, {38, 60});
        EXPECT_DOUBLE_EQ(slider->doubleValue(), 20) << "grabbing the knob does not move it";
        ui::postMouseEvent(T::LeftMouseDragged, {58, 60});
        ui::postMouseEvent(T::LeftMouseDragged, {78, 60});
        ui::postMouseEvent(T::LeftMouseDragged, {400, 60});
        ui::postMouseEvent(T::LeftMouseUp, {400, 60});
        EXPECT_DOUBLE_EQ(slider->doubleValue(), 100);
        if (continuous) {
            EXPECT_EQ(values, (std::vector<double>{40, 60, 100, 100}));
            EXPECT_EQ(tracking, (std::vector<bool>{true, true, true, false}));
        } else {
            EXPECT_EQ(values, (std::vector<double>{100})) << "one action per drag";
        }
        // A click on the bar puts the knob's centre there.
        values.clear();
        ui::clickAt({65, 60});
        EXPECT_DOUBLE_EQ(slider->doubleValue(), 50);
        EXPECT_EQ(values.back(), 50);
        slider->setEnabled(false);
        ui::clickAt({25, 60});
        EXPECT_DOUBLE_EQ(slider->doubleValue(), 50);
        slider->display();
        EXPECT_GE(narrow->barDraws, 1) << "the subclass draws the bar";
        slider->removeFromSuperview();
    }
}

// Whole minutes from 1 to 999 shown as "<n> min": typing replaces the text, a fourth digit is refused.
class MinutesFormatter : public ui::Formatter {
public:
    std::optional<std::string> stringForObjectValue(const Value& v) const override {
        const auto n = v.integerValue();
        if (n <= 0 || n >= 1000) return std::nullopt;
        return std::to_string(n) + " min";
    }
    bool getObjectValue(Value* v, const std::string& s, std::string* error) const override {
        const auto n = Value(s).integerValue();
        if (n >= 1000) {
            if (error) *error = "too long";
            return false;
        }
        *v = Value(static_cast<long long>(n));
        return true;
    }
    bool isPartialStringValid(const std::string& s, std::optional<std::string>* replacement,
                              std::string*) const override {
        const auto n = Value(s).integerValue();
        if (n >= 1000) return false;
        *replacement = n > 0 ? std::to_string(n) + " min" : "";
        return false;
    }
};

class RecordingFieldDelegate : public ui::TextFieldDelegate {
public:
    std::vector<std::string> calls;
    void controlTextDidBeginEditing(ui::TextField& f) override { calls.push_back("begin " + f.displayedString()); }
    void controlTextDidEndEditing(ui::TextField& f, ui::TextMovement m) override {
        calls.push_back("end " + f.stringValue() + " " + std::to_string(int(m)));
    }
};

TEST_F(UiControlsTest, TypingGoesThroughTheFormatterAndCommitsOnReturnTabAndFocusLoss) {
    auto minutes = add(std::make_shared<ui::TextField>(Rect{{10, 150}, 120, 22}));
    auto name = add(std::make_shared<ui::TextField>(Rect{{150, 150}, 120, 22}));
    auto label = add(ui::TextField::label({{10, 100}, 120, 22}, "Minutes"));
    minutes->setFormatter(std::make_shared<MinutesFormatter>());
    minutes->setIntegerValue(15);
    auto delegate = std::make_shared<RecordingFieldDelegate>();
    minutes->setDelegate(delegate);
    int actions = 0;
    minutes->setAction([&](ui::Control&) { ++actions; });
    EXPECT_EQ(minutes->stringValue(), "15 min");

    ui::clickView(*minutes);
    ASSERT_TRUE(minutes->isEditing());
    minutes->currentEditor()->selectAll();  // the click put the insertion point at the end
    // The formatter turns "1" into "1 min"; the insertion point stays after the digit.
    ui::typeText("1");
    EXPECT_EQ(minutes->displayedString(), "1 min");
    ui::typeText("2");
    ui::typeText("3");
    EXPECT_EQ(minutes->displayedString(), "123 min");
    ui::typeText("4");
    EXPECT_EQ(minutes->displayedString(), "123 min") << "a fourth digit is refused";
    ui::typeText("\x7f");
    EXPECT_EQ(minutes->displayedString(), "12 min");
    ui::typeText("5\r");
    EXPECT_FALSE(minutes->isEditing());
    EXPECT_EQ(minutes->integerValue(), 125);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(window->firstResponder(), minutes.get()) << "Return commits and keeps the focus";

    // Typing again starts a new session; Tab commits it and moves on, skipping the label.
    ui::typeText("7");
    EXPECT_EQ(minutes->displayedString(), "7 min") << "the whole text was selected";
    ui::typeText("\t");
    EXPECT_EQ(minutes->integerValue(), 7);
    EXPECT_EQ(window->firstResponder(), name.get());
    ui::typeText("Ann\t");
    EXPECT_EQ(name->stringValue(), "Ann");
    EXPECT_EQ(window->firstResponder(), minutes.get()) << "the Tab order wraps past the label";

    // Losing the focus to a click elsewhere commits too; deleting everything reads as no value.
    ui::typeText("\x7f");
    ui::clickView(*name);
    EXPECT_EQ(minutes->stringValue(), "");
    EXPECT_EQ(minutes->integerValue(), 0);
    EXPECT_EQ(actions, 1) << "only Return sends the action";
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"begin 1 min", "end 125 min 1", "begin 7 min",
                                                         "end 7 min 2", "begin ", "end  0"}));
    ui::clickView(*label);
    EXPECT_EQ(window->firstResponder(), name.get()) << "a label takes no focus";
}

TEST_F(UiControlsTest, AFieldKeepsTheFocusWhileItsTextCannotBeRead) {
    // Accepts any partial text; only numbers below 1000 commit.
    class StrictFormatter : public MinutesFormatter {
        bool isPartialStringValid(const std::string&, std::optional<std::string>*, std::string*) const override {
            return true;
        }
    };
    auto field = add(std::make_shared<ui::TextField>(Rect{{10, 150}, 120, 22}));
    auto other = add(std::make_shared<ui::TextField>(Rect{{150, 150}, 120, 22}));
    field->setFormatter(std::make_shared<StrictFormatter>());
    ui::clickView(*field);
    ui::typeText("5000\t");
    EXPECT_EQ(window->firstResponder(), field.get());
    ui::clickView(*other);
    EXPECT_EQ(window->firstResponder(), field.get());
    EXPECT_TRUE(field->isEditing());
    field->abortEditing();
    EXPECT_EQ(field->displayedString(), "");
    ui::clickView(*other);
    EXPECT_EQ(window->firstResponder(), other.get());
    // A disabled field takes neither clicks nor keys.
    other->setEnabled(false);
    EXPECT_EQ(window->firstResponder(), window.get());
    ui::clickView(*other);
    ui::typeText("x");
    EXPECT_EQ(other->stringValue(), "");
}

TEST_F(UiControlsTest, AWindowCanLendAFieldAnEditorOfItsOwn) {
    auto field = add(std::make_shared<ui::TextField>(Rect{{10, 150}, 120, 22}));
    auto own = std::make_shared<ui::FieldEditor>();
    own->setInsertionPointColor(platform::Color::grey(1, 1));
    window->setFieldEditorProvider([&](ui::View* client) {
        return client == field.get() ? own : std::shared_ptr<ui::FieldEditor>();
    });
    ui::clickView(*field);
    EXPECT_EQ(field->currentEditor(), own.get());
    EXPECT_EQ(own->client(), field.get());
    ui::typeText("hi");
    EXPECT_EQ(own->string(), "hi");
    EXPECT_EQ(own->selectedRange(), (ui::TextRange{2, 0}));
}

TEST_F(UiControlsTest, LinksInTextAskTheirHandlerOrOpen) {
    const platform::Font font = ui::systemFontOfSize(13);
    platform::AttributedString text = ui::plainText("Read the guide now", font, platform::Color::grey(0, 1));
    platform::TextAttributes link;
    link.link = "https://example.invalid/guide";
    text.runs.push_back({9, 5, link});  // "guide"
    auto view = add(std::make_shared<ui::TextView>(Rect{{10, 100}, 200, 20}));
    view->setText(text);
    const platform::Size before = ui::measureText(ui::plainText("Read the ", font, platform::Color::grey(0, 1))).size;
    const Point onLink{10 + before.width + 5, 110}, offLink{12, 110};

    std::vector<std::pair<std::string, std::size_t>> asked;
    bool handled = true;
    view->setLinkClickHandler([&](const std::string& url, std::size_t index) {
        asked.emplace_back(url, index);
        return handled;
    });
    ui::moveMouseTo(onLink);
    EXPECT_EQ(ui::currentCursor(), ui::Cursor::PointingHand);
    ui::moveMouseTo(offLink);
    EXPECT_EQ(ui::currentCursor(), ui::Cursor::Arrow);
    ui::clickAt(offLink);
    ui::clickAt(onLink);
    handled = false;
    ui::clickAt(onLink);
    ui::postMouseEvent(T::LeftMouseDown, onLink);
    ui::postMouseEvent(T::LeftMouseUp, offLink);  // released off the link: nothing
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, "https://example.invalid/guide");
    EXPECT_GE(asked[0].second, 9u);
    EXPECT_LT(asked[0].second, 14u);
    const auto calls = platform::desktop::workspaceCalls();
    ASSERT_EQ(calls.size(), 1u) << "only the unhandled click opens the link";
    EXPECT_EQ(calls[0].argument, "https://example.invalid/guide");
}

// A small window of controls, drawn at 2x: compared with its reference picture (every channel within
// 40 of it, at most 1% of the pixels further off, for font rendering differences), and exact colours
// at points no text touches.
TEST_F(UiControlsTest, AWindowOfControlsDrawsAsItsReference) {
    window->setFrame({{0, 0}, 220, 150}, false);
    window->setBackgroundColor(platform::Color::grey(0.93, 1));
    const platform::Font font = ui::systemFontOfSize(13);
    auto box = add(std::make_shared<ui::BoxView>(Rect{{5, 5}, 210, 140}));
    box->setBorderColor(platform::Color::grey(0.5, 1));
    auto swatch = add(std::make_shared<ui::ColorView>(Rect{{180, 110}, 25, 25}, platform::Color::rgba(1, 0, 0, 1)));
    auto label = add(ui::TextField::label({{15, 112}, 70, 20}, "Minutes"));
    label->setFont(font);
    auto field = add(std::make_shared<ui::TextField>(Rect{{90, 110}, 80, 24}));
    field->setFont(font);
    field->setFormatter(std::make_shared<MinutesFormatter>());
    field->setIntegerValue(12);
    auto check = add(ui::Button::checkBox({{15, 80}, 150, 20}, "Remember"));
    check->setFont(font);
    check->setState(ui::kOnState);
    auto slider = add(std::make_shared<ui::Slider>(Rect{{15, 50}, 190, 20}));
    slider->setDoubleValue(0.3);
    auto ok = add(std::make_shared<ui::Button>(Rect{{125, 12}, 80, 28}));
    ok->setFont(font);
    ok->setTitle("OK");
    auto off = add(std::make_shared<ui::Button>(Rect{{15, 12}, 80, 28}));
    off->setFont(font);
    off->setTitle("Later");
    off->setEnabled(false);

    const ui::Image picture = window->picture(2);
    ASSERT_EQ(picture.width, 440);
    ASSERT_EQ(picture.height, 300);
    // Rows count from the top: y points up from the bottom are 300 - 2y.
    EXPECT_EQ(picture.pixel(2 * 190, 300 - 2 * 120), 0xFF0000FFu) << "the swatch";
    EXPECT_EQ(picture.pixel(2 * 30, 300 - 2 * 60), 0x2673F3FFu) << "the slider's filled bar, left of the knob";
    EXPECT_EQ(picture.pixel(2 * 190, 300 - 2 * 60), 0xBFBFBFFFu) << "the bar right of the knob";
    EXPECT_EQ(picture.pixel(2 * 23, 300 - 2 * 90), 0x2673F3FFu) << "the check box's mark";
    EXPECT_EQ(picture.pixel(2 * 100, 300 - 2 * 122), 0xFFFFFFFFu) << "the field's background";
    const auto diff = picture_compare::compareWithReference(picture, "platform", "controls-window", 40, 440 * 3);
    EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace

namespace {

TEST_F(UiControlsTest, FieldsLeavingTheWindowLeaveNoFocusOrEditorBehind) {
    auto first = add(std::make_shared<ui::TextField>(Rect{{10, 150}, 120, 22}));
    auto second = add(std::make_shared<ui::TextField>(Rect{{150, 150}, 120, 22}));
    auto editor = window->fieldEditor(true, nullptr);
    ui::clickView(*first);
    ui::typeText("abc");
    first->removeFromSuperview();
    EXPECT_EQ(window->firstResponder(), window.get()) << "a view taken out keeps no focus";
    first.reset();  // released while its editing session was open
    EXPECT_EQ(editor->client(), nullptr);
    ui::clickView(*second);
    ui::typeText("x\r");
    EXPECT_EQ(second->stringValue(), "x");
}

TEST_F(UiControlsTest, TheInsertionPointShowsInTheEditorsColour) {
    auto field = add(std::make_shared<ui::TextField>(Rect{{10, 150}, 120, 22}));
    field->setFont(ui::systemFontOfSize(13));
    window->fieldEditor(true, field.get())->setInsertionPointColor(platform::Color::rgba(1, 0, 0, 1));
    ui::clickView(*field);
    ui::typeText("12");
    field->display();
    const ui::Image drawn = field->lastDrawing().rasterise(120, 22);
    const double x = 4 + ui::measureText(ui::plainText("12", ui::systemFontOfSize(13), platform::Color::grey(0, 1))).size.width;
    // The line is one point wide at a fractional x: count reddish pixels in the two columns it covers.
    auto reddish = [&](const ui::Image& image) {
        int n = 0;
        for (int y = 0; y < 22; ++y)
            for (int c = int(x); c <= int(x) + 1; ++c) {
                const std::uint32_t p = image.pixel(c, y);
                n += (p >> 24) > 0xF0 && ((p >> 16) & 0xFF) < 0xC0 && ((p >> 8) & 0xFF) < 0xC0;
            }
        return n;
    };
    EXPECT_GE(reddish(drawn), 10) << "a red line after the text";
    window->makeFirstResponder(nullptr);
    field->display();
    EXPECT_EQ(reddish(field->lastDrawing().rasterise(120, 22)), 0) << "gone with the focus";
}

// A field that takes the focus with some of its text selected looks as at rest but for the
// selection's highlight, behind the selected characters only, with their text still drawn over it.
TEST_F(UiControlsTest, TheSelectionIsHighlightedWhereItsTextIsAndNowhereElse) {
    const platform::Font font = ui::systemFontOfSize(13);
    auto field = add(std::make_shared<ui::TextField>(Rect{{10, 150}, 120, 22}));
    field->setFont(font);
    struct Case {
        const char* text;
        platform::TextAlignment alignment;
        ui::TextRange selected;
    } const cases[] = {
        {"0945", platform::TextAlignment::Natural, {0, 4}},  // as Tab selects a time field's digits
        {"12 min", platform::TextAlignment::Natural, {0, 2}},
        {"lap 37 of 40", platform::TextAlignment::Natural, {4, 2}},
        {"lap 37", platform::TextAlignment::Right, {4, 2}},
        {"a 37 b", platform::TextAlignment::Center, {2, 2}},
    };
    const int height = int(window->frame().height);
    // The rows of the field's inside, counted from the top of the picture.
    const int top = height - 172, bottom = height - 150;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        window->makeFirstResponder(nullptr);
        field->setAlignment(c.alignment);
        // Where the selected characters' ink is: what changes when they are drawn in the field's
        // own white.
        auto hidden = ui::plainText(c.text, font, platform::Color::grey(0, 1));
        hidden.runs.push_back({c.selected.location, c.selected.length, {}});
        hidden.runs.back().attributes.color = platform::Color::grey(1, 1);
        field->setAttributedStringValue(hidden);
        const ui::Image withoutThem = window->picture(1);
        field->setStringValue(c.text);
        const ui::Image rest = window->picture(1);
        int inkLeft = rest.width, inkRight = -1;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < rest.width; ++x)
                if (rest.pixel(x, y) != withoutThem.pixel(x, y))
                    inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x);
        ASSERT_LE(inkLeft, inkRight);

        ASSERT_TRUE(window->makeFirstResponder(field.get()));
        field->currentEditor()->setSelectedRange(c.selected);
        field->setNeedsDisplay(true);
        const ui::Image selected = window->picture(1);
        int minX = selected.width, maxX = -1, minY = height, maxY = -1, changed = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < selected.width; ++x)
                if (rest.pixel(x, y) != selected.pixel(x, y)) {
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                    ++changed;
                }
        ASSERT_LE(minX, maxX) << "nothing shows the selection";
        // Over the selected characters, and beyond their ink by no more than their side bearings.
        EXPECT_LE(minX, inkLeft);
        EXPECT_GE(maxX, inkRight);
        EXPECT_GE(minX, inkLeft - 3) << "the characters' ink from x " << inkLeft;
        EXPECT_LE(maxX, inkRight + 3) << "the characters' ink up to x " << inkRight;
        EXPECT_GE(minY, top);
        EXPECT_LT(maxY, bottom);
        EXPECT_GE(changed, (maxX - minX + 1) * (maxY - minY + 1) * 6 / 10)
            << "a highlight, not a redrawn text";
        int ink = 0;
        for (int y = minY; y <= maxY; ++y)
            for (int x = minX; x <= maxX; ++x) ink += (selected.pixel(x, y) >> 24) < 0x60;
        EXPECT_GT(ink, 10) << "the selected characters drawn over their highlight";
    }
}

TEST_F(UiControlsTest, AModalSessionEndsWhenItsWindowGoes) {
    auto box = std::make_unique<ui::Window>(Rect{{500, 500}, 100, 50}, ui::Window::kTitledStyle,
                                            ui::Window::kBufferedBacking, false);
    platform::RunLoop::main()->addTimer(std::chrono::seconds(1), [&] { box.reset(); });
    ui::Window& shown = *box;
    EXPECT_EQ(ui::runModalForWindow(shown), ui::kModalResponseAbort);
    ui::clickAt({50, 50});  // input flows again
    EXPECT_EQ(ui::modalWindow(), nullptr);
}

}  // namespace

// The menu's time inputs: the minutes, clock and numeric formatters, the minutes control and the
// time-of-day control, driven with the pointer and the keyboard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ApplicationBundleSupport.h"
#include "UI/PZMenuTimerFormatters.h"
#include "UI/PZVornMenuClockControl.h"
#include "UI/PZVornMenuTimerControl.h"
#include "Utils/TamberAdditions.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Window.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

using platform::Rect;
namespace ui = platform::ui;

namespace {

// What the formatter does with one typed text: kept as typed, replaced, or refused.
struct Partial {
    std::string typed;
    bool accepted;
    std::optional<std::string> replacement;
};

void expectPartials(const ui::Formatter& f, const std::vector<Partial>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::optional<std::string> replacement;
        std::string error;
        EXPECT_EQ(f.isPartialStringValid(c.typed, &replacement, &error), c.accepted);
        EXPECT_EQ(replacement, c.replacement);
    }
}

std::optional<std::int64_t> readValue(const ui::Formatter& f, const std::string& text) {
    platform::Value v;
    std::string error;
    if (!f.getObjectValue(&v, text, &error)) return std::nullopt;
    return v.integerValue();
}

}  // namespace

TEST(MenuTimeFormatters, MinutesFormatter) {
    PZMenuTimerFormatter f;
    EXPECT_EQ(f.stringForObjectValue(platform::Value(12)), "12 min");
    EXPECT_EQ(f.stringForObjectValue(platform::Value(999)), "999 min");
    for (const platform::Value& none : {platform::Value(0), platform::Value(1000), platform::Value(-3), platform::Value("12")})
        EXPECT_EQ(f.stringForObjectValue(none), std::nullopt);
    EXPECT_EQ(readValue(f, "12 min"), 12);
    EXPECT_EQ(readValue(f, ""), 0);
    EXPECT_EQ(readValue(f, "min"), 0);
    EXPECT_EQ(readValue(f, "1000"), std::nullopt);
    EXPECT_EQ(readValue(f, "99999999999999999999999"), std::nullopt) << "no overflow into a small value";
    expectPartials(f, {{"1", false, "1 min"},
                       {"12 min", false, "12 min"},
                       {"12 min3", false, "12 min"},
                       {"123 min", false, "123 min"},
                       {"1234 min", false, "999 min"},
                       {"1500", false, "999 min"},
                       {"0", false, ""},
                       {" min", false, ""},
                       {"x", false, ""}});
    // Too many minutes show as the most there may be: an alert in a 30-minute countdown.
    f.setMaxValue(30);
    expectPartials(f, {{"29", false, "29 min"}, {"45 min", false, "29 min"}, {"30", false, "29 min"}});
    f.setMaxValue(15);
    expectPartials(f, {{"14", false, "14 min"}, {"15", false, "14 min"}});
    EXPECT_EQ(f.stringForObjectValue(platform::Value(15)), std::nullopt);
}

TEST(MenuTimeFormatters, ClockFormatter) {
    PZMenuClockFormatter hour(PZMenuClockFormatter::kHourFormat), minute(PZMenuClockFormatter::kMinuteFormat);
    struct Shown {
        const PZMenuClockFormatter& f;
        platform::Value value;
        std::optional<std::string> text;
    };
    const Shown shown[] = {{hour, platform::Value(0), "12"},   {hour, platform::Value(13), "01"},  {hour, platform::Value(12), "12"},
                           {hour, platform::Value(7), "07"},   {hour, platform::Value(-1), ""},    {minute, platform::Value(5), "05"},
                           {minute, platform::Value(59), "59"}, {minute, platform::Value(-1), ""}, {minute, platform::Value("x"), std::nullopt}};
    for (const auto& s : shown) EXPECT_EQ(s.f.stringForObjectValue(s.value), s.text) << s.value.integerValue();
    EXPECT_EQ(readValue(hour, ""), -1);
    EXPECT_EQ(readValue(hour, "23"), 23);
    EXPECT_EQ(readValue(hour, "24"), std::nullopt);
    EXPECT_EQ(readValue(minute, "59"), 59);
    EXPECT_EQ(readValue(minute, "60"), std::nullopt);
    expectPartials(hour, {{"", true, std::nullopt},
                          {"12", true, std::nullopt},
                          {"13", false, std::nullopt},
                          {"1a", false, std::nullopt},
                          {"123", false, std::nullopt}});
    expectPartials(minute, {{"59", true, std::nullopt}, {"60", false, std::nullopt}});
    // Drawn white only while lit and not empty.
    minute.setActive(true);
    EXPECT_EQ(minute.attributedStringForObjectValue(platform::Value(5), {})->runs.at(0).attributes.color, platform::Color::grey(1, 1));
    EXPECT_EQ(minute.attributedStringForObjectValue(platform::Value(-1), {})->runs.at(0).attributes.color, vornCustomLabelColor());
}

TEST(MenuTimeFormatters, NumericFormatterAndIntegerFormats) {
    PZNumericFormatter f;
    EXPECT_EQ(f.stringForObjectValue(platform::Value(0)), "");
    EXPECT_EQ(f.stringForObjectValue(platform::Value(42)), "42");
    EXPECT_EQ(f.stringForObjectValue(platform::Value("as is")), "as is");
    EXPECT_EQ(readValue(f, ""), 0);
    EXPECT_EQ(readValue(f, "17"), 17);
    expectPartials(f, {{"", false, ""}, {"999", true, std::nullopt}, {"1000", false, std::nullopt}, {"1a", false, std::nullopt}});
    EXPECT_EQ(formatMenuInteger("%lu min left", 7), "7 min left");
    EXPECT_EQ(formatMenuInteger("%d MIN", 45), "45 MIN");
    EXPECT_EQ(formatMenuInteger("100%% %d", 3), "100% 3");
    EXPECT_EQ(formatMenuInteger("no number", 3), "no number");
}

namespace {

// A key window at the screen origin with the menu's field editor; one control at a time.
class MenuTimeControlTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        installApplicationBundle();
        platform::desktop::resetForTesting();
        ui::resetEventsForTesting();
        window = std::make_unique<ui::Window>(Rect{{0, 0}, 300, 200}, ui::Window::kBorderlessStyle,
                                              ui::Window::kBufferedBacking, false);
        window->setContentView(std::make_shared<ui::View>());
        usePZMenuTimerFieldEditor(*window);
        window->makeKeyAndOrderFront();
    }
    void TearDown() override {
        window.reset();
        ui::resetEventsForTesting();
        removeApplicationBundle();
        VirtualClockTest::TearDown();
    }
    template <class C>
    std::shared_ptr<C> makeControl() {
        auto c = std::make_shared<C>(Rect{{0, 0}, 300, 68});
        window->contentView()->addSubview(c);
        c->awakeFromNib();
        c->setAction([this](ui::Control& sender) {
            auto& control = dynamic_cast<PZVornMenuBaseControl&>(sender);
            std::int64_t v = 0;
            if (auto* t = dynamic_cast<PZVornMenuTimerControl*>(&sender)) v = std::int64_t(t->timeValue());
            if (auto* k = dynamic_cast<PZVornMenuClockControl*>(&sender)) v = k->timeValue();
            reports.push_back(control.activity() + " " + std::to_string(v));
        });
        return c;
    }
    static void clickAway(ui::Window& w) { w.makeFirstResponder(nullptr); }

    TempRoot root_;
    std::unique_ptr<ui::Window> window;
    std::vector<std::string> reports;
};

}  // namespace

TEST_F(MenuTimeControlTest, MinutesControlTypedSevenCommitsWithTwoReports) {
    auto c = makeControl<PZVornMenuTimerControl>();
    EXPECT_EQ(c->settingField()->stringValue(), "Click to edit");
    EXPECT_EQ(c->labelField()->stringValue(), "CUSTOM ALERT");
    ASSERT_TRUE(ui::clickView(*c));
    EXPECT_TRUE(c->editing());
    EXPECT_TRUE(c->labelField()->isHidden());
    EXPECT_FALSE(c->customTimeField()->isHidden());
    EXPECT_EQ(window->firstResponder(), c->customTimeField().get());
    ui::typeText("7");
    EXPECT_EQ(c->customTimeField()->displayedString(), "7 min");
    ui::typeText("\r");
    EXPECT_FALSE(c->editing());
    EXPECT_EQ(c->timeValue(), 7u);
    EXPECT_EQ(c->settingField()->stringValue(), "7 min left");
    EXPECT_FALSE(c->settingField()->isHidden());
    EXPECT_NE(window->firstResponder(), c->customTimeField().get());
    EXPECT_EQ(reports, (std::vector<std::string>{"ControlBeganEditing 0", "ControlEndedEditing 7"}));
    EXPECT_EQ(c->activity(), "");
}

TEST_F(MenuTimeControlTest, MinutesControlLimitsAndEmptyEntries) {
    auto c = makeControl<PZVornMenuTimerControl>();
    struct Case {
        std::string typed;
        std::uint64_t max, before, committed;
    };
    const Case cases[] = {
        {"9999", 1000, 15, 999},  // four digits show as the most there may be
        {"1500", 1000, 15, 999},  // a custom countdown: never cut to 150 unseen
        {"45", 30, 0, 29},        // an alert of a 30-minute countdown: never cut to 4 unseen
        {"0", 1000, 15, 15},      // 0 empties the field: the value from before stays
        {"", 1000, 15, 15},      {"3\x7f", 1000, 15, 15},
        {"1415", 15, 0, 14},  // an alert of a 15-minute countdown: 1 to 14
        {"", 15, 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        c->setMaxTimeValue(k.max);
        c->setTimeValue(k.before);
        ASSERT_TRUE(ui::clickView(*c));
        ASSERT_TRUE(c->editing());
        ui::typeText(k.typed);
        clickAway(*window);
        EXPECT_FALSE(c->editing());
        EXPECT_EQ(c->timeValue(), k.committed);
    }
    c->setMaxTimeValue(1000);
    c->setMaxTimeValue(5000);  // ignored
    EXPECT_EQ(c->maxTimeValue(), 1000u);
    c->setTimeValue(1000);
    EXPECT_EQ(c->timeValue(), 0u);
    EXPECT_EQ(c->settingField()->stringValue(), "Click to edit");
    // Deactivating ends an entry in progress with its commit.
    ASSERT_TRUE(c->beginEditingIfNil()) << "the last entry left the field empty";
    ui::typeText("25");
    c->setActive(false);
    EXPECT_FALSE(c->editing());
    EXPECT_EQ(c->timeValue(), 25u);
    EXPECT_FALSE(c->beginEditingIfNil()) << "the field holds 25 min";
}

TEST_F(MenuTimeControlTest, MinutesControlHoverAndActiveColour) {
    auto c = makeControl<PZVornMenuTimerControl>();
    c->setTimeValue(15);
    EXPECT_EQ(*c->settingField()->textColor(), vornCustomLabelColor());
    c->setActive(true);
    EXPECT_EQ(*c->settingField()->textColor(), platform::Color::grey(1, 1));
    ui::moveMouseToView(*c);
    EXPECT_TRUE(c->inControl());
    EXPECT_EQ(c->savedTimeValue(), 15u);
    EXPECT_EQ(c->settingField()->stringValue(), "Click to edit");
    ui::moveMouseTo({400, 400});
    EXPECT_FALSE(c->inControl());
    EXPECT_EQ(c->settingField()->stringValue(), "15 min left");
    // A disabled control does not start editing on a click.
    c->setEnabled(false);
    ui::clickView(*c);
    EXPECT_FALSE(c->editing());
    EXPECT_TRUE(reports.empty());
}

TEST_F(MenuTimeControlTest, ClockControlShowsTimesOnATwelveHourClock) {
    auto c = makeControl<PZVornMenuClockControl>();
    struct Case {
        std::int64_t value;
        std::string hour, minute;
        bool am;
        std::int64_t readBack;
    };
    const Case cases[] = {
        {0, "12", "00", true, 0},      {59, "12", "59", true, 59},      {60, "01", "00", true, 60},
        {719, "11", "59", true, 719},  {720, "12", "00", false, 720},   {779, "12", "59", false, 779},
        {780, "01", "00", false, 780}, {1439, "11", "59", false, 1439},
        {1440, "12", "00", true, 0},   // a day's end is midnight, not noon
        {2000, "12", "00", true, 0},   {-1, "", "", true, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.value);
        c->setTimeValue(k.value);
        EXPECT_EQ(c->hourTimeField()->stringValue(), k.hour);
        EXPECT_EQ(c->minuteTimeField()->stringValue(), k.minute);
        EXPECT_EQ(c->amPmButton()->state() == ui::kOnState, k.am);
        EXPECT_EQ(c->timeValue(), k.readBack);
    }
    for (std::int64_t v = 0; v < 1440; ++v) {
        c->setTimeValue(v);
        ASSERT_EQ(c->timeValue(), v);
    }
    EXPECT_TRUE(reports.empty()) << "setting a value reports nothing";
}

TEST_F(MenuTimeControlTest, ClockControlTypedTimeReportsOnlyWhenComplete) {
    auto c = makeControl<PZVornMenuClockControl>();
    c->setTimeValue(-1);
    c->amPmButton()->setState(ui::kOffState);  // PM
    c->setActive(true);
    EXPECT_EQ(window->firstResponder(), c->hourTimeField().get()) << "a lit empty control takes the focus";
    ui::typeText("73");  // 73 is no hour: the 3 is refused
    EXPECT_EQ(c->hourTimeField()->displayedString(), "7");
    ui::typeText("\t");
    EXPECT_EQ(window->firstResponder(), c->minuteTimeField().get());
    ui::typeText("5\r");
    EXPECT_EQ(reports, (std::vector<std::string>{"ControlBeganEditing -1", "ControlBeganEditing -1",
                                                 "ControlEndedEditing 1145"}));
    EXPECT_EQ(c->minuteTimeField()->stringValue(), "05");
    EXPECT_EQ(window->firstResponder(), window.get());

    // Refused digits: a minute of 60.
    reports.clear();
    window->makeFirstResponder(c->minuteTimeField().get());
    ui::typeText("\x7f\x7f" "60");
    EXPECT_EQ(c->minuteTimeField()->displayedString(), "6");

    // Clearing the hour clears the minutes and reports nothing; leaving the empty minutes reports -1.
    ui::typeText("\r");
    reports.clear();
    window->makeFirstResponder(c->hourTimeField().get());
    ui::typeText("\x7f\x7f\r");
    EXPECT_EQ(window->firstResponder(), c->minuteTimeField().get());
    EXPECT_EQ(c->minuteTimeField()->stringValue(), "");
    EXPECT_EQ(reports, (std::vector<std::string>{"ControlBeganEditing 1146", "ControlBeganEditing -1"}));
    ui::typeText("\r");
    EXPECT_EQ(reports.back(), "ControlEndedEditing -1");
}

TEST_F(MenuTimeControlTest, ClockControlAmPmAndDimming) {
    auto c = makeControl<PZVornMenuClockControl>();
    EXPECT_FALSE(c->amPmButton()->isEnabled()) << "dim after set-up";
    c->setTimeValue(-1);
    c->setActive(true);
    c->setupAttributedStrings();
    EXPECT_EQ(c->hourTimeField()->placeholderAttributedString()->string, "HH");
    clickAway(*window);
    reports.clear();
    // A click on AM/PM of an empty lit control reports the cleared time.
    ASSERT_TRUE(ui::clickView(*c->amPmButton()));
    EXPECT_EQ(c->amPmButton()->state(), ui::kOffState);
    EXPECT_EQ(reports, (std::vector<std::string>{"ControlEndedEditing -1"}));
    // Dimming a control with only an hour clears it; with a whole time it keeps it.
    window->makeFirstResponder(c->hourTimeField().get());
    ui::typeText("9");
    c->setActive(false);
    EXPECT_EQ(c->hourTimeField()->stringValue(), "");
    EXPECT_EQ(c->editingTextField(), nullptr);
    c->setTimeValue(545);
    c->setActive(false);
    EXPECT_EQ(c->timeValue(), 545);
    EXPECT_EQ(*c->hourTimeField()->textColor(), vornCustomLabelColor());
}

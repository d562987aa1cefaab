// The clock alert page driven as a user would: times typed into the time-of-day controls, the
// switches, the stored clock alerts read back, and the header clock on the virtual clock.
#include <gtest/gtest.h>

#include "MenuPageSupport.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZUserMenuTimerClockAlertViewController.h"
#include "platform/core/SystemInfo.h"
#include "platform/desktop/Events.h"

using platform::Value;
namespace ui = platform::ui;

namespace {

class MenuClockAlertPageTest : public MenuPageFixture {
  protected:
    void SetUp() override {
        MenuPageFixture::SetUp();
        page = std::make_shared<PZUserMenuTimerClockAlertViewController>(4, nullptr);
    }
    static Value alarm(std::uint64_t k, const char* key) {
        return PZSettings::sharedInstance().getClockAlertAtIndex(k, key);
    }
    static void setAlarm(std::uint64_t k, Value time, bool on) {
        PZSettings::sharedInstance().setClockAlertAtIndex(k, kClockAlertTimeKey, time);
        PZSettings::sharedInstance().setClockAlertAtIndex(k, kClockAlertEnabledKey, Value(on));
    }
    std::shared_ptr<PZUserMenuTimerClockAlertViewController> page;
};

}  // namespace

TEST_F(MenuClockAlertPageTest, AlertsWithoutATimeShowOffAndAreStoredOff) {
    setAlarm(0, Value(-1), true);
    setAlarm(1, Value(), true);
    setAlarm(2, Value(540), true);
    showPage(*page);
    for (int k : {0, 1}) {
        EXPECT_FALSE(page->clockButton(k).state());
        EXPECT_EQ(page->clockControl(k).timeValue(), -1);
        EXPECT_FALSE(alarm(std::uint64_t(k), kClockAlertEnabledKey).boolValue());
    }
    EXPECT_TRUE(page->clockButton(2).state());
    EXPECT_EQ(page->clockControl(2).hourTimeField()->stringValue(), "09");
    EXPECT_TRUE(page->clockControl(2).active());
}

TEST_F(MenuClockAlertPageTest, TimesTypedIntoTheControlsAreStored) {
    for (std::uint64_t k = 0; k < 3; ++k) setAlarm(k, Value(-1), false);
    showPage(*page);
    // A click into an empty hour field switches the alert on before any digit.
    ASSERT_TRUE(click(*page->clockControl(1).hourTimeField()));
    EXPECT_TRUE(page->clockButton(1).state());
    EXPECT_TRUE(alarm(1, kClockAlertEnabledKey).boolValue());
    // 7:05 PM (the toggle shows AM for an empty control: one click makes it PM).
    ui::typeText("7\t5\r");
    ASSERT_TRUE(click(*page->clockControl(1).amPmButton()));
    EXPECT_EQ(alarm(1, kClockAlertTimeKey), Value(1145));
    EXPECT_TRUE(alarm(1, kClockAlertEnabledKey).boolValue());
    // The 12 o'clock edges: 12:00 AM is midnight, 12:30 PM half past noon; a 13th hour is refused.
    struct Case {
        std::string typed;
        bool pm;
        std::int64_t stored;
    };
    for (const Case& c : {Case{"12\t00\r", false, 0}, Case{"12\t30\r", true, 750}, Case{"13\t1\r", false, 61}}) {
        SCOPED_TRACE(c.typed);
        auto& control = page->clockControl(0);
        control.setTimeValue(-1);
        control.amPmButton()->setState(c.pm ? ui::kOffState : ui::kOnState);
        ASSERT_TRUE(click(*control.hourTimeField()));
        ui::typeText(c.typed);
        EXPECT_EQ(alarm(0, kClockAlertTimeKey), Value(c.stored));
    }
    // Clearing a time stores -1 and switches the alert off.
    ASSERT_TRUE(click(*page->clockControl(0).hourTimeField()));
    ui::typeText("\x7f\x7f\r\r");
    EXPECT_EQ(alarm(0, kClockAlertTimeKey), Value(-1));
    EXPECT_FALSE(alarm(0, kClockAlertEnabledKey).boolValue());
    EXPECT_FALSE(page->clockButton(0).state());
}

// Tab and Shift-Tab into a digit field select its digits, so that what is typed replaces them; a
// click puts the insertion point after them, where a third digit is refused.
TEST_F(MenuClockAlertPageTest, TabIntoADigitFieldSelectsItsDigits) {
    struct Case {
        const char* name;
        bool clickMinute;  // the field clicked first (else the hour)
        std::uint64_t flags;
        std::string typed;
        std::int64_t stored;
    };
    const Case cases[] = {
        {"Tab to the minutes", false, 0, "30\r", 570},
        {"Shift-Tab to the hour", true, platform::desktop::EventFlag::Shift, "10\r\r", 600},
        {"no Tab: the digits stay", false, ~0ull, "3\r\r", 540},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setAlarm(2, Value(540), true);  // 09:00 AM
        showPage(*page);
        auto& control = page->clockControl(2);
        ASSERT_TRUE(click(c.clickMinute ? *control.minuteTimeField() : *control.hourTimeField()));
        if (c.flags != ~0ull) ui::postKeyDown(ui::KeyCode::Tab, "\t", c.flags);
        ui::typeText(c.typed);
        EXPECT_EQ(alarm(2, kClockAlertTimeKey), Value(c.stored));
        slideOut(*page);
    }
}

TEST_F(MenuClockAlertPageTest, SwitchingOffKeepsTheTime) {
    setAlarm(2, Value(1020), true);
    showPage(*page);
    ASSERT_TRUE(click(page->clockButton(2)));
    EXPECT_FALSE(alarm(2, kClockAlertEnabledKey).boolValue());
    EXPECT_FALSE(page->clockControl(2).active());
    ASSERT_TRUE(click(page->clockButton(2)));
    EXPECT_TRUE(alarm(2, kClockAlertEnabledKey).boolValue());
    EXPECT_EQ(alarm(2, kClockAlertTimeKey), Value(1020));
    EXPECT_EQ(page->clockControl(2).timeValue(), 1020);
    EXPECT_TRUE(page->clockControl(2).active());
}

TEST_F(MenuClockAlertPageTest, HeaderClockTicksWhileShownAndInformationFollowsTheModel) {
    EXPECT_EQ(PZUserMenuTimerClockAlertViewController::clockText(0, 5), "12:05 AM");
    EXPECT_EQ(PZUserMenuTimerClockAlertViewController::clockText(12, 0), "12:00 PM");
    EXPECT_EQ(PZUserMenuTimerClockAlertViewController::clockText(9, 7), "9:07 AM");
    EXPECT_EQ(PZUserMenuTimerClockAlertViewController::clockText(13, 30), "1:30 PM");
    showPage(*page);
    auto now = [] {
        const auto f = platform::localCalendarFields();
        return PZUserMenuTimerClockAlertViewController::clockText(f.hour, f.minute);
    };
    EXPECT_EQ(page->headerText().stringValue(), now());
    EXPECT_EQ(page->infoText().stringValue(), "Set the time(s) when you would like your device to vibrate");
    runFor(std::chrono::seconds(61));
    EXPECT_EQ(page->headerText().stringValue(), now());
    slideOut(*page);
    EXPECT_FALSE(page->clockRunning());
    makeCurrentRemote(false);
    page->menuWillSlideIn();
    EXPECT_TRUE(page->clockRunning());
    EXPECT_EQ(page->infoText().stringValue(),
              "Set the time(s) when you would like to see an alert on your laptop presenter screen");
}

TEST_F(MenuClockAlertPageTest, Picture) {
    setAlarm(0, Value(540), true);
    setAlarm(1, Value(1145), false);
    setAlarm(2, Value(-1), false);
    showPage(*page);
    page->headerText().setStringValue("10:27 AM");  // the picture does not follow the time zone
    EXPECT_EQ(comparePagePicture(*page, "menu-clock-alert-page"), "");
}

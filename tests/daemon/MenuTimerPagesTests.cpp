// The menu's timer page and timer alert page driven as a user would, with the user settings read
// back after each step.
#include <gtest/gtest.h>

#include "MenuPageSupport.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZUserMenuTimerAlertViewController.h"
#include "UI/PZUserMenuTimerViewController.h"
#include "platform/core/Log.h"

using platform::Value;
namespace ui = platform::ui;

namespace {

class MenuTimerPageTest : public MenuPageFixture {
  protected:
    void SetUp() override {
        MenuPageFixture::SetUp();
        // The template's choice and custom length are cleared: a first start without either.
        PZSettings::sharedInstance().userSettings()->removeObject(kTimerIndexKey);
        PZSettings::sharedInstance().setTimerAtIndex(3, kTimerRemainingTimeKey, Value(0));
        PZSettings::sharedInstance().userSettings()->setObject(kTimerEnabledKey, Value(true));
        timer = std::make_shared<PZUserMenuTimerViewController>(3, nullptr);
        showPage(*timer);
    }
    static Value custom(const char* key) { return PZSettings::sharedInstance().getTimerAtIndex(3, key); }
    static Value customAlert(std::uint64_t k, const char* key) {
        return PZSettings::sharedInstance().getTimerAlertAtTimerIndex(3, k, key);
    }
    std::vector<std::int64_t> marked() const {
        std::vector<std::int64_t> out;
        for (std::int64_t i : {std::int64_t(TimerIndexClock), std::int64_t(0), std::int64_t(1), std::int64_t(2),
                               std::int64_t(3)})
            if (timer->row(i).state()) out.push_back(i);
        return out;
    }
    std::shared_ptr<PZUserMenuTimerViewController> timer;
};

}  // namespace

TEST_F(MenuTimerPageTest, SwitchStoresAndDimsTheRows) {
    EXPECT_EQ(marked(), std::vector<std::int64_t>{TimerIndexClock}) << "no stored choice: the clock";
    const bool initially = timer->onOffButton().state();
    for (bool on : {!initially, initially}) {
        SCOPED_TRACE(on);
        ASSERT_TRUE(click(timer->onOffButton()));
        EXPECT_EQ(userSetting(kTimerEnabledKey).boolValue(), on);
        for (std::int64_t i : {std::int64_t(TimerIndexClock), std::int64_t(0), std::int64_t(3)}) {
            EXPECT_EQ(timer->row(i).isEnabled(), on);
            EXPECT_EQ(timer->caret(i).isEnabled(), on);
        }
        EXPECT_EQ(timer->customControl().isEnabled(), on);
        for (auto* v : {&timer->currentTimeView(), &timer->countdownView(), &timer->infoView()})
            EXPECT_EQ(v->alphaValue(), on ? 1.0 : 0.5);
    }
    // A change made elsewhere moves the switch only.
    PZSettings::sharedInstance().userSettings()->setObject(kTimerEnabledKey, Value(false));
    EXPECT_FALSE(timer->onOffButton().state());
}

TEST_F(MenuTimerPageTest, ChoosingACountdownAlwaysStoresIt) {
    ASSERT_TRUE(userSetting(kTimerIndexKey).isNull());
    ASSERT_TRUE(click(timer->row(0), platform::Point{100, 30}));
    EXPECT_EQ(userSetting(kTimerIndexKey), Value(0)) << "stored although nothing was stored before";
    EXPECT_EQ(marked(), std::vector<std::int64_t>{0});
    ASSERT_TRUE(click(timer->row(2), platform::Point{100, 30}));
    EXPECT_EQ(userSetting(kTimerIndexKey), Value(2));
    EXPECT_EQ(timer->previousTimerSelection(), 0);
    ASSERT_TRUE(click(timer->row(TimerIndexClock), platform::Point{100, 30}));
    EXPECT_EQ(userSetting(kTimerIndexKey), Value(TimerIndexClock));
}

TEST_F(MenuTimerPageTest, CustomLengthTypedOnThePage) {
    PZSettings::sharedInstance().userSettings()->setObject(kTimerIndexKey, Value(1));
    timer->menuDidSlideOut();
    timer->menuWillSlideIn();
    // No custom length yet: the custom row opens the minute entry and stores nothing.
    EXPECT_FALSE(timer->selectTimer(3));
    EXPECT_TRUE(timer->customControl().editing());
    EXPECT_EQ(userSetting(kTimerIndexKey), Value(1));
    EXPECT_EQ(timer->previousTimerSelection(), 1);
    // Leaving it empty stores nothing either.
    timer->mouseDownInWindow({});
    EXPECT_EQ(userSetting(kTimerIndexKey), Value(1));
    EXPECT_EQ(custom(kTimerRemainingTimeKey).integerValue(), 0);

    // 7 minutes: the custom timer is chosen, its length stored and its alerts cleared.
    PZSettings::sharedInstance().setTimerAlertAtTimerIndex(3, 0, kTimerAlertMinutesKey, Value(5));
    PZSettings::sharedInstance().setTimerAlertAtTimerIndex(3, 0, kTimerAlertEnabledKey, Value(true));
    ASSERT_TRUE(click(timer->customControl()));
    EXPECT_EQ(marked(), std::vector<std::int64_t>{3}) << "marked while typing, nothing stored yet";
    ui::typeText("7\r");
    EXPECT_EQ(userSetting(kTimerIndexKey), Value(3));
    EXPECT_EQ(custom(kTimerRemainingTimeKey).integerValue(), 7);
    EXPECT_EQ(timer->customControl().settingField()->stringValue(), "7 min");
    EXPECT_EQ(customAlert(0, kTimerAlertMinutesKey).integerValue(), 0);
    EXPECT_FALSE(customAlert(0, kTimerAlertEnabledKey).boolValue());

    // The same length again keeps the alerts; an empty entry keeps the length.
    PZSettings::sharedInstance().setTimerAlertAtTimerIndex(3, 1, kTimerAlertMinutesKey, Value(3));
    ASSERT_TRUE(click(timer->customControl()));
    ui::typeText("7\r");
    ASSERT_TRUE(click(timer->customControl()));
    ui::typeText("\r");
    EXPECT_EQ(custom(kTimerRemainingTimeKey).integerValue(), 7);
    EXPECT_EQ(customAlert(1, kTimerAlertMinutesKey).integerValue(), 3);
    EXPECT_TRUE(timer->selectTimer(3)) << "a stored length needs no typing";
}

// A new custom length clears all three of its alerts, in the bundled settings as in those an older
// version stored with two alerts per countdown, and logs no error on the way.
TEST_F(MenuTimerPageTest, ANewCustomLengthClearsAllThreeAlertsWithoutAnError) {
    struct Case {
        const char* name;
        std::size_t storedAlerts;  // what the settings hold before (0: as bundled)
    };
    for (const Case& c : {Case{"bundled", 0}, Case{"stored by an older version", 2}}) {
        SCOPED_TRACE(c.name);
        auto settings = PZSettings::sharedInstance().userSettings();
        if (c.storedAlerts) {
            Value timers = settings->objectForKey(kTimerValuesArrayKey);
            timers.mutableArray()[3].mutableDictionary()[kTimerAlertsKey].mutableArray().resize(c.storedAlerts);
            settings->setObject(kTimerValuesArrayKey, timers);
        }
        for (std::uint64_t k = 0; k < c.storedAlerts; ++k) {
            PZSettings::sharedInstance().setTimerAlertAtTimerIndex(3, k, kTimerAlertMinutesKey, Value(4));
            PZSettings::sharedInstance().setTimerAlertAtTimerIndex(3, k, kTimerAlertEnabledKey, Value(true));
        }
        std::vector<std::string> errors;
        platform::setLogSink([&](platform::LogLevel level, std::string_view line) {
            if (level >= platform::LogLevel::Warning) errors.emplace_back(line);
        });
        ASSERT_TRUE(click(timer->customControl()));
        ui::typeText(std::to_string(11 + c.storedAlerts) + "\r");
        platform::setLogSink({});
        EXPECT_EQ(errors, std::vector<std::string>{});
        EXPECT_EQ(custom(kTimerRemainingTimeKey).integerValue(), std::int64_t(11 + c.storedAlerts));
        const Value alerts = settings->objectForKey(kTimerValuesArrayKey).array()[3].dictionary().at(kTimerAlertsKey);
        ASSERT_EQ(alerts.array().size(), 3u);
        for (std::uint64_t k = 0; k < 3; ++k) {
            EXPECT_EQ(customAlert(k, kTimerAlertMinutesKey), Value(0)) << k;
            EXPECT_EQ(customAlert(k, kTimerAlertEnabledKey), Value(false)) << k;
        }
    }
}

TEST_F(MenuTimerPageTest, LeavingWithoutACustomLengthFallsBack) {
    struct Case {
        Value before;
        std::int64_t after;
    };
    for (const Case& c : {Case{Value(2), 2}, Case{Value(3), TimerIndexClock}}) {
        SCOPED_TRACE(c.after);
        PZSettings::sharedInstance().userSettings()->setObject(kTimerIndexKey, c.before);
        timer = std::make_shared<PZUserMenuTimerViewController>(3, nullptr);
        showPage(*timer);
        // The stored choice becomes the custom timer elsewhere (the settings window) without a length.
        PZSettings::sharedInstance().userSettings()->setObject(kTimerIndexKey, Value(3));
        slideOut(*timer);
        EXPECT_EQ(userSetting(kTimerIndexKey), Value(c.after));
        EXPECT_EQ(marked(), std::vector<std::int64_t>{c.after});
    }
}

// With a custom length stored, a click on the minutes control's caption or on its value opens the
// entry (the row behind it would only choose the custom timer).
TEST_F(MenuTimerPageTest, TheCaptionAndTheValueOfTheCustomRowOpenTheEntry) {
    PZSettings::sharedInstance().setTimerAtIndex(3, kTimerRemainingTimeKey, Value(7));
    PZSettings::sharedInstance().userSettings()->setObject(kTimerIndexKey, Value(1));
    timer->menuWillSlideIn();
    auto& control = timer->customControl();
    for (const auto* line : {control.labelField().get(), control.settingField().get()}) {
        SCOPED_TRACE(line->stringValue());
        const platform::Rect f = line->frame();
        ASSERT_TRUE(click(control, platform::Point{f.origin.x + f.width / 2, f.origin.y + f.height / 2}));
        EXPECT_TRUE(control.editing());
        timer->mouseDownInWindow({});
        EXPECT_FALSE(control.editing());
    }
    EXPECT_EQ(userSetting(kTimerIndexKey), Value(3)) << "the kept length chooses the custom timer";
    EXPECT_EQ(custom(kTimerRemainingTimeKey).integerValue(), 7);
}

TEST_F(MenuTimerPageTest, Picture) {
    PZSettings::sharedInstance().userSettings()->setObject(kTimerEnabledKey, Value(true));
    PZSettings::sharedInstance().setTimerAtIndex(3, kTimerRemainingTimeKey, Value(45));
    PZSettings::sharedInstance().userSettings()->setObject(kTimerIndexKey, Value(1));
    timer = std::make_shared<PZUserMenuTimerViewController>(3, nullptr);
    showPage(*timer);
    EXPECT_GT(timer->timerViewHeight(), 400);
    EXPECT_EQ(comparePagePicture(*timer, "menu-timer-page"), "");
}

namespace {

class MenuTimerAlertPageTest : public MenuPageFixture {
  protected:
    void SetUp() override {
        MenuPageFixture::SetUp();
        alerts = std::make_shared<PZUserMenuTimerAlertViewController>(4, nullptr);
    }
    void open(int tag) {
        alerts->prepareToShowViewWithTag(tag);
        if (pageWindow)
            alerts->menuWillSlideIn();
        else
            showPage(*alerts);
    }
    static Value alert(std::uint64_t timer, std::uint64_t k, const char* key) {
        return PZSettings::sharedInstance().getTimerAlertAtTimerIndex(timer, k, key);
    }
    static void setAlert(std::uint64_t timer, std::uint64_t k, std::int64_t minutes, bool on) {
        PZUserMenuTimerAlertViewController::ensureAlertEntries(timer);
        PZSettings::sharedInstance().setTimerAlertAtTimerIndex(timer, k, kTimerAlertMinutesKey, Value(minutes));
        PZSettings::sharedInstance().setTimerAlertAtTimerIndex(timer, k, kTimerAlertEnabledKey, Value(on));
    }
    std::shared_ptr<PZUserMenuTimerAlertViewController> alerts;
};

}  // namespace

TEST_F(MenuTimerAlertPageTest, AlertsOfTheFifteenMinuteCountdownTakeOneToFourteen) {
    open(0);  // the bundled settings: the first alert on at 5 minutes, the second off at 1, the third unset
    EXPECT_EQ(alerts->headerText().stringValue(), "15 MIN");
    // Typing minutes into an alert that was off switches it on; 15 and more show and store as 14.
    struct Case {
        int alert;
        std::string typed;
        std::int64_t stored;
        bool on;
    };
    const Case cases[] = {
        {0, "14", 14, true}, {1, "15", 14, true}, {2, "99", 14, true}, {1, "\x7f", 14, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(click(alerts->customTimer(c.alert)));
        ASSERT_TRUE(alerts->customTimer(c.alert).editing());
        EXPECT_TRUE(alerts->customButton(c.alert).state()) << "on as soon as typing starts";
        ui::typeText(c.typed + "\r");
        EXPECT_EQ(alert(0, std::uint64_t(c.alert), kTimerAlertMinutesKey).integerValue(), c.stored);
        EXPECT_EQ(alert(0, std::uint64_t(c.alert), kTimerAlertEnabledKey).boolValue(), c.on);
    }
    // The switch turns an alert off and on again; its minutes stay.
    ASSERT_TRUE(click(alerts->customButton(0)));
    EXPECT_FALSE(alert(0, 0, kTimerAlertEnabledKey).boolValue());
    EXPECT_FALSE(alerts->customTimer(0).active());
    ASSERT_TRUE(click(alerts->customButton(0)));
    EXPECT_TRUE(alert(0, 0, kTimerAlertEnabledKey).boolValue());
    EXPECT_EQ(alert(0, 0, kTimerAlertMinutesKey).integerValue(), 14);
}

TEST_F(MenuTimerAlertPageTest, AnAlertSwitchedOnWithoutMinutesEndsOff) {
    for (std::uint64_t k = 0; k < 3; ++k) setAlert(1, k, 0, false);
    open(1);
    // Switched on: the minute entry opens at once; left empty, the alert is off again.
    ASSERT_TRUE(click(alerts->customButton(2)));
    EXPECT_TRUE(alerts->customTimer(2).editing());
    EXPECT_TRUE(alert(1, 2, kTimerAlertEnabledKey).boolValue());
    alerts->mouseDownInWindow({});
    EXPECT_FALSE(alert(1, 2, kTimerAlertEnabledKey).boolValue());
    EXPECT_FALSE(alerts->customButton(2).state());
    // Switched on and the page left: stored as off.
    PZSettings::sharedInstance().setTimerAlertAtTimerIndex(1, 1, kTimerAlertEnabledKey, Value(true));
    slideOut(*alerts);
    EXPECT_FALSE(alert(1, 1, kTimerAlertEnabledKey).boolValue());
}

// An alert switched on shows the minutes it holds; only one without minutes opens its entry, so
// that they can be typed at once.
TEST_F(MenuTimerAlertPageTest, SwitchingOnAnAlertKeepsItsMinutesShownOrAsksForThem) {
    setAlert(0, 0, 5, false);
    setAlert(0, 1, 1, false);
    setAlert(0, 2, 0, false);
    open(0);
    struct Case {
        int alert;
        std::int64_t minutes;
        bool editing;
        const char* shown;
    } const cases[] = {{1, 1, false, "1 min left"}, {0, 5, false, "5 min left"}, {2, 0, true, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alert);
        auto& control = alerts->customTimer(c.alert);
        ASSERT_TRUE(click(alerts->customButton(c.alert)));
        EXPECT_TRUE(alerts->customButton(c.alert).state());
        EXPECT_TRUE(alert(0, std::uint64_t(c.alert), kTimerAlertEnabledKey).boolValue());
        EXPECT_EQ(control.editing(), c.editing);
        EXPECT_EQ(control.customTimeField()->isHidden(), !c.editing);
        EXPECT_EQ(control.settingField()->isHidden(), c.editing);
        if (!c.editing) {
            EXPECT_EQ(control.settingField()->stringValue(), c.shown);
        }
        EXPECT_EQ(control.timeValue(), std::uint64_t(c.minutes));
        EXPECT_EQ(alert(0, std::uint64_t(c.alert), kTimerAlertMinutesKey).integerValue(), c.minutes);
    }
}

TEST_F(MenuTimerAlertPageTest, EachCountdownShowsItsOwnAlertsAndInformation) {
    for (std::uint64_t k = 0; k < 3; ++k) {
        setAlert(0, k, 5, true);
        setAlert(2, k, 30, true);
    }
    PZSettings::sharedInstance().setTimerAtIndex(3, kTimerRemainingTimeKey, Value(45));
    setAlert(3, 0, 44, false);
    open(0);
    EXPECT_EQ(alerts->customTimer(1).timeValue(), 5u);
    EXPECT_EQ(alerts->infoText().stringValue(), "Set the time(s) when you would like your device to vibrate");
    open(2);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(alerts->customTimer(k).timeValue(), 30u);
        EXPECT_TRUE(alerts->customButton(k).state());
        EXPECT_EQ(alerts->customTimer(k).maxTimeValue(), 60u);
    }
    makeCurrentRemote(false);
    open(3);
    EXPECT_EQ(alerts->headerText().stringValue(), "45 MIN");
    EXPECT_EQ(alerts->customTimer(0).timeValue(), 44u);
    EXPECT_FALSE(alerts->customButton(0).state());
    EXPECT_EQ(alerts->infoText().stringValue(),
              "Set the time(s) when you would like to see an alert on your laptop presenter screen");
    EXPECT_EQ(comparePagePicture(*alerts, "menu-timer-alert-page"), "");
}

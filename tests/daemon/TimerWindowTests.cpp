// The presentation timer window on virtual time: arming at a presentation start, the first press,
// pause and resume, overtime and its end, the clock, reset, the alerts with the remote's vibration,
// the banners and the battery, placement on the presenter's screen and the full-screen animation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Devices/PZDeviceUIHooks.h"
#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZClearOfTimerWindow.h"
#include "UI/PZTimerWindow.h"
#include "UI/PZTimerWindowController.h"
#include "UI/PZUserNotification.h"
#include "UI/PZVornMenuButton.h"
#include "UIDeviceSupport.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Screen.h"
#include "simulator/RemoteProducts.h"
#include "support/PictureCompare.h"

using platform::Value;
using Controller = PZTimerWindowController;
namespace products = sim::products;

namespace {

struct TimerAnalytics : RecordingAnalytics {
    void onEventForWindow(const std::string& window, const std::string& status) override {
        events.push_back("window " + window + " " + status);
    }
    void onTimerResetEvent(std::int64_t minutes) override { events.push_back("reset " + std::to_string(minutes)); }
};

const platform::desktop::Screen kMainScreen{1, {{0, 0}, 1920, 1080}, {{0, 0}, 1920, 1055}, 1, 60};
const platform::desktop::Screen kPresenterScreen{2, {{1920, 0}, 1440, 900}, {{1920, 0}, 1440, 900}, 1, 60};

Value::Dictionary alertEntry(std::int64_t minutes, bool enabled) {
    return {{kTimerAlertMinutesKey, Value(minutes)}, {kTimerAlertEnabledKey, Value(enabled)}};
}

}  // namespace

class TimerWindowTest : public UIDeviceFixture {
  protected:
    void SetUp() override {
        UIDeviceFixture::SetUp();
        PZSettings::resetForTesting();
        PZDeviceUIRep::resetForTesting();
        Controller::resetForTesting();
        PZAnalyticsController::setSharedInstanceForTesting(&timerAnalytics_);
        PZUserNotificationCenter::sharedInstance().resetForTesting();
        platform::desktop::setScreens({kMainScreen, kPresenterScreen});
        Controller::connectedDevicesHook() = [this] { return connected_; };
        PZDeviceUIHooks::privateScreen() = [this]() -> std::optional<platform::desktop::Screen> {
            if (!presenterScreen_) return std::nullopt;
            return kPresenterScreen;
        };
        user()->setObject(kTimerEnabledKey, Value(true));
        user()->setObject(kTimerIndexKey, Value(std::int64_t{0}));
        resetToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            this, kPresentationModeUserResetTimer, nullptr, [this](const platform::Notification&) { ++resets_; });
        // Made at start-up, as the application does (the device registry is there by then here).
        PZDeviceUIRep::sharedInstance();
        timer();
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(resetToken_);
        Controller::resetForTesting();
        PZDeviceUIRep::resetForTesting();
        PZSettings::resetForTesting();
        PZUserNotificationCenter::sharedInstance().resetForTesting();
        platform::desktop::setScreens({});
        UIDeviceFixture::TearDown();
    }

    static PZSettings::LiveDictionary user() { return PZSettings::sharedInstance().userSettings(); }
    static Controller& timer() { return Controller::sharedInstance(); }
    // Sets the length (minutes) and alerts of the first timer entry.
    static void setFirstTimer(std::int64_t minutes, Value::Array alerts = {}) {
        Value timers = user()->objectForKey(kTimerValuesArrayKey);
        auto& entry = timers.mutableArray().at(0).mutableDictionary();
        entry[kTimerRemainingTimeKey] = Value(minutes);
        entry[kTimerAlertsKey] = Value(std::move(alerts));
        user()->setObject(kTimerValuesArrayKey, timers);
    }
    static void startPresentation() {
        platform::NotificationCenter::defaultCenter().post(kPresentationModeStartedNotification);
    }
    static void endPresentation() { platform::NotificationCenter::defaultCenter().post(kPresentationModeEndedNotification); }
    static void press() {
        auto& rep = PZDeviceUIRep::sharedInstance();
        rep.setKeyPressed(!rep.keyPressed());
    }
    void runSeconds(double s) {
        platform::RunLoop::main()->runFor(
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(s)));
    }
    // A connected Lumenor as the registry's last used device, time management on.
    std::shared_ptr<PZDevice> lumenor(std::int64_t battery = 80) {
        return remoteOfKind(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, battery);
    }
    std::shared_ptr<PZDevice> remoteOfKind(sim::RemoteKind kind, std::uint16_t pid, std::int64_t battery) {
        auto& r = addRemote(kind, pid, kind == sim::RemoteKind::Lumenor ? "sim:lumenor" : "sim:corvex");
        remote_ = &r;
        device_ = PZDevice::initWithIDevice(r.device);
        device_->updateConnectState();
        runSeconds(1);
        device_->settings()->setObject(kTimeManagementKey, Value(true));
        device_->setBatteryPercentage(battery);
        PZDeviceUIRep::sharedInstance().setLastUsedDevice(device_);
        return device_;
    }
    // For each level, the title bar's battery image and its text (the level itself).
    struct GaugeRow {
        std::int64_t level;
        const char* image;
    };
    static void expectGauge(PZDevice& device, const std::vector<GaugeRow>& rows) {
        for (const auto& r : rows) {
            SCOPED_TRACE(r.level);
            device.setBatteryPercentage(r.level);
            timer().updateBatteryImage();
            EXPECT_EQ(timer().smallBatteryImage(), r.image);
            EXPECT_EQ(timer().batteryLevelString(), std::to_string(r.level) + "%");
        }
    }
    // The vibration command reaches the simulated remote on its own thread: wait until the count the
    // caller expects has arrived (bounded, so a missing one fails instead of hanging), then count.
    std::size_t vibrations(std::size_t expected) {
        if (!remote_) return 0;
        pumpUntil([&] { return remote_->model->presenter().vibrations().size() >= expected; },
                  std::chrono::seconds(10));
        return remote_->model->presenter().vibrations().size();
    }
    std::vector<std::string> windowEvents() const {
        std::vector<std::string> out;
        for (const auto& e : timerAnalytics_.events)
            if (e.rfind("window ", 0) == 0 || e.rfind("reset ", 0) == 0) out.push_back(e);
        return out;
    }
    static PZUserNotificationCenter& notices() { return PZUserNotificationCenter::sharedInstance(); }
    bool shown() { return timer().isWindowLoaded() && timer().window()->isVisible(); }

    TimerAnalytics timerAnalytics_;
    int connected_ = 1;
    bool presenterScreen_ = true;
    int resets_ = 0;
    platform::ObserverToken resetToken_;
    Remote* remote_ = nullptr;
    std::shared_ptr<PZDevice> device_;
};

TEST_F(TimerWindowTest, APresentationArmsTheCountdownTheFirstPressStartsItAndPlayPausePausesAndResumes) {
    startPresentation();
    EXPECT_EQ(timer().state(), Controller::kStateReady);
    EXPECT_EQ(timer().remaining(), 15 * 60);
    EXPECT_EQ(timer().timeText(), "15:00");
    EXPECT_EQ(timer().menuText(), "15 MIN");
    EXPECT_TRUE(timer().waitingForStart());
    EXPECT_TRUE(shown());
    runSeconds(5);
    EXPECT_EQ(timer().remaining(), 15 * 60) << "nothing counts before the first press";

    press();
    EXPECT_EQ(timer().state(), Controller::kStateRunning);
    EXPECT_DOUBLE_EQ(timer().tickInterval(), 1.0);
    runSeconds(2);
    EXPECT_EQ(timer().timeText(), "14:58");
    press();  // a second press starts nothing again
    runSeconds(1);
    EXPECT_EQ(timer().timeText(), "14:57");

    timer().onPlayPause();
    EXPECT_EQ(timer().state(), Controller::kStatePaused);
    EXPECT_EQ(timer().playPauseImage(), "PlayDefault");
    press();  // a press while paused does not resume
    runSeconds(10);
    EXPECT_EQ(timer().timeText(), "14:57");
    timer().onPlayPause();
    EXPECT_EQ(timer().playPauseImage(), "PauseDefault");
    runSeconds(3);
    EXPECT_EQ(timer().timeText(), "14:54");

    endPresentation();
    EXPECT_EQ(timer().state(), Controller::kStateOff);
    EXPECT_FALSE(timer().isTicking());
    EXPECT_FALSE(shown());
}

// Detection learns of a slide show up to a cycle after it starts. A press while none is known asks for
// a cycle at once (once, however many presses follow), and for another when it finds none; when a cycle
// finds the slide show, the press starts the countdown, counted from the press. Two cycles that find
// none forget the press, and so does a show found too long after it. Once a slide show is known, a
// press asks nothing.
TEST_F(TimerWindowTest, AFirstPressBeforeDetectionKnowsOfTheSlideShowStartsTheCountdownFromThatPress) {
    std::vector<std::function<void()>> asked;
    PZDeviceUIHooks::detectPresentationNow() = [&](std::function<void()> done) {
        asked.push_back(std::move(done));
    };
    const auto down = [] { PZDeviceUIRep::sharedInstance().setKeyPressed(true); };
    const auto up = [] { PZDeviceUIRep::sharedInstance().setKeyPressed(false); };
    const auto finishCycle = [&](bool found) {
        ASSERT_EQ(asked.size(), 1u);
        auto done = std::move(asked.front());
        asked.clear();
        if (found) startPresentation();
        done();
    };

    // Forgotten: two asked cycles find nothing, or the show comes too long after the press. The
    // next start waits for a press.
    struct Forgotten {
        const char* how;
        int emptyCycles;
        double showAfter;
    } const forgotten[] = {{"two empty cycles", 2, 0}, {"a show found late", 1, 3.5}};
    for (const auto& f : forgotten) {
        SCOPED_TRACE(f.how);
        up();
        down();
        for (int i = 0; i < f.emptyCycles; ++i) finishCycle(false);
        runSeconds(f.showAfter);
        if (!asked.empty())
            finishCycle(true);
        else
            startPresentation();
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(timer().state(), Controller::kStateReady);
        endPresentation();
    }

    up();
    down();
    const auto pressed = clock_->now();
    runSeconds(0.4);  // the cycle takes its time
    up();
    down();  // another press: the first one asked already
    EXPECT_EQ(asked.size(), 1u);
    finishCycle(false);  // the first sighting of the show, not yet believed
    runSeconds(0.1);
    finishCycle(true);
    EXPECT_EQ(timer().state(), Controller::kStateRunning);
    ASSERT_TRUE(timer().countdownStart());
    EXPECT_EQ(*timer().countdownStart(), pressed);
    EXPECT_EQ(timer().timeText(), "15:00");
    runSeconds(0.6);  // a second after the press
    EXPECT_EQ(timer().timeText(), "14:59");
    runSeconds(1);
    EXPECT_EQ(timer().timeText(), "14:58");
    EXPECT_DOUBLE_EQ(timer().tickInterval(), 1.0);

    // Known: a press asks nothing. A detection slower than a tick owes the ticks since the press.
    up();
    down();
    EXPECT_TRUE(asked.empty());
    endPresentation();
    up();
    down();
    const auto pressedAgain = clock_->now();
    runSeconds(2.5);
    finishCycle(true);
    EXPECT_EQ(*timer().countdownStart(), pressedAgain);
    EXPECT_EQ(timer().timeText(), "14:58");
    runSeconds(0.5);
    EXPECT_EQ(timer().timeText(), "14:57");
}

// A show whose end detection doubted (the application was not heard) and that is found again within
// a few seconds keeps its countdown, running or paused, the seconds in between counted as the show
// went on; found later, or after an end the application itself told, it waits for a press at the full
// length again.
TEST_F(TimerWindowTest, AShowFoundAgainSoonAfterADoubtfulEndKeepsItsCountdown) {
    auto doubtful = std::make_shared<bool>(false);
    PZDeviceUIHooks::presentationEndDoubtful() = [doubtful] { return *doubtful; };
    struct Case {
        const char* what;
        bool doubtful, paused;
        double gap;
        const char* foundAgain;
        std::int32_t state;
        const char* aSecondLater;
    } const cases[] = {
        {"doubtful, running", true, false, 2.5, "14:48", Controller::kStateRunning, "14:47"},
        {"doubtful, paused", true, true, 2.5, "14:50", Controller::kStatePaused, "14:50"},
        {"doubtful, found late", true, false, 10.5, "15:00", Controller::kStateReady, "15:00"},
        {"told by the application", false, false, 2.5, "15:00", Controller::kStateReady, "15:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startPresentation();
        press();
        runSeconds(10.3);
        ASSERT_EQ(timer().timeText(), "14:50");
        if (c.paused) timer().onPlayPause();
        *doubtful = c.doubtful;
        endPresentation();
        EXPECT_EQ(timer().state(), Controller::kStateOff);
        EXPECT_FALSE(shown());
        runSeconds(c.gap);
        startPresentation();
        EXPECT_TRUE(shown());
        EXPECT_EQ(timer().timeText(), c.foundAgain);
        EXPECT_EQ(timer().state(), c.state);
        EXPECT_EQ(timer().waitingForStart(), c.state == Controller::kStateReady);
        runSeconds(c.paused ? 1 : 0.2);  // the next tick keeps the rhythm of the first press
        EXPECT_EQ(timer().timeText(), c.aSecondLater);
        *doubtful = false;
        endPresentation();
    }
}

// A busy main loop holds the tick timer back, and the run loop then fires it once: the countdown
// still shows what the clock says, whether the late tick or a click on play/pause is taken first when
// the loop turns again, the next tick keeps the rhythm of the press, and each alert time the late tick
// passed fires once, in order.
TEST_F(TimerWindowTest, SecondsTheMainLoopHeldBackAreCountedAndTheAlertsTheyPassedFireOnce) {
    lumenor();
    setFirstTimer(10, {Value(alertEntry(5, true)), Value(alertEntry(4, true)), Value(alertEntry(4, true))});
    std::vector<std::string> alerts;
    timer().setAlertObserver([&](const std::string& alert, bool) { alerts.push_back(alert); });
    struct Case {
        const char* what;
        double runFirst;  // after the press
        double held;      // the main loop does not turn
        bool pauseFirst;
        std::int32_t state;
        const char* woke;  // once the loop turned again
        const char* aMomentLater;
        std::vector<std::string> alerts;
    } const cases[] = {
        {"a late tick", 10.3, 7, false, Controller::kStateRunning, "09:43", "09:42", {}},
        {"a pause first", 10.3, 7, true, Controller::kStatePaused, "09:43", "09:43", {}},
        {"over two alert times",
         297.3,
         70,
         false,
         Controller::kStateRunning,
         "03:53",
         "03:52",
         {"5 MIN LEFT", "4 MIN LEFT"}},
        {"over zero",
         597.3,
         10,
         false,
         Controller::kStateRunning,
         "-00:07",
         "-00:08",
         {"5 MIN LEFT", "4 MIN LEFT", "TIME IS UP"}},
        {"past the end of overtime",
         597.3,
         3700,
         false,
         Controller::kStateOff,
         nullptr,
         nullptr,
         {"5 MIN LEFT", "4 MIN LEFT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alerts.clear();
        startPresentation();
        press();
        runSeconds(c.runFirst);
        clock_->advance(
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(c.held)));
        if (c.pauseFirst) timer().onPlayPause();
        runSeconds(0.01);
        EXPECT_EQ(timer().state(), c.state);
        if (c.woke) {
            EXPECT_EQ(timer().timeText(), c.woke);
            runSeconds(0.8);  // the next tick falls due 0.7 s after the loop turned again
            EXPECT_EQ(timer().timeText(), c.aMomentLater);
        }
        EXPECT_EQ(alerts, c.alerts);
        endPresentation();
    }
}

// Play/pause and reset are picture rows whose hover picture shows anywhere over them; a click acts.
TEST_F(TimerWindowTest, PlayPauseAndResetShowTheirHoverPicturesAndActOnAClick) {
    startPresentation();
    press();
    ASSERT_EQ(timer().state(), Controller::kStateRunning);
    auto& playPause = *timer().playPauseButton();
    auto& reset = *timer().resetButton();
    auto picture = [](const char* name) { return platform::ui::imageNamed(name)->rgba; };
    struct Case {
        PZVornMenuButton& button;
        const char *image, *hover;
    } const cases[] = {{playPause, "PauseDefault", "PauseHover"}, {reset, "ResetDefault", "ResetHover"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        EXPECT_EQ(c.button.type(), 6);
        EXPECT_TRUE(c.button.useAltImageInRect());
        EXPECT_FALSE(c.button.isHidden());
        ASSERT_TRUE(c.button.shownImage());
        EXPECT_EQ(c.button.shownImage()->rgba, picture(c.image));
        // Near a corner of the row, away from the picture's middle.
        ASSERT_TRUE(platform::ui::moveMouseToView(c.button, platform::Point{2, 2}));
        EXPECT_EQ(c.button.shownImage()->rgba, picture(c.hover));
        platform::ui::moveMouseTo({0, 0});
        EXPECT_EQ(c.button.shownImage()->rgba, picture(c.image));
    }
    ASSERT_TRUE(platform::ui::clickView(playPause));
    EXPECT_EQ(timer().state(), Controller::kStatePaused);
    EXPECT_EQ(playPause.btnImage()->rgba, picture("PlayDefault"));
    EXPECT_EQ(playPause.altImage()->rgba, picture("PlayHover"));
    ASSERT_TRUE(platform::ui::clickView(reset));
    EXPECT_EQ(resets_, 1);
    EXPECT_EQ(timer().state(), Controller::kStateReady);
}

// What a running countdown costs at rest: its read-out is drawn once a second, the rest of the window
// not at all.
TEST_F(TimerWindowTest, ARunningCountdownRedrawsItsReadOutOnceASecond) {
    startPresentation();
    press();
    runSeconds(1.5);  // past 15:00 -> 14:59, where the minutes change too
    auto draws = [] {
        std::size_t n = 0;
        for (const auto& v : timer().timerView()->subviews()) n += v->drawCount();
        return std::pair{n, timer().titleView()->drawCount()};
    };
    const auto before = draws();
    runSeconds(10);
    const auto after = draws();
    EXPECT_EQ(after.first - before.first, 10u) << "the seconds' digits, once a tick";
    EXPECT_EQ(after.second, before.second) << "the title bar stays as it is";
}

TEST_F(TimerWindowTest, TheAcceleratedSettingTicksFourTimesASecondButNotTheClock) {
    PZSettings::sharedInstance().setBool(true, Controller::kAcceleratedTimerKey);
    setFirstTimer(1);
    startPresentation();
    press();
    EXPECT_DOUBLE_EQ(timer().tickInterval(), 0.25);
    runSeconds(15);
    EXPECT_EQ(timer().timeText(), "00:00");

    user()->setObject(kTimerIndexKey, Value(TimerIndexClock));
    startPresentation();
    EXPECT_EQ(timer().state(), Controller::kStateClock);
    EXPECT_DOUBLE_EQ(timer().tickInterval(), 1.0);
}

TEST_F(TimerWindowTest, ZeroTurnsRedAndVibratesOnceOvertimeShowsDownToMinus5959AndTheNextTickCloses) {
    lumenor();
    setFirstTimer(1);
    startPresentation();
    press();
    runSeconds(59);
    EXPECT_EQ(timer().timeText(), "00:01");
    EXPECT_EQ(timer().timeColor(), platform::Color::rgba(1, 1, 1, 1));
    runSeconds(1);
    EXPECT_EQ(timer().timeText(), "00:00");
    EXPECT_EQ(timer().timeColor(), platform::Color::rgba(1, 0, 0, 1));
    EXPECT_EQ(vibrations(1), 1u);
    runSeconds(1);
    EXPECT_EQ(timer().timeText(), "-00:01");
    runSeconds(3598);
    EXPECT_EQ(timer().timeText(), "-59:59");
    EXPECT_EQ(timer().state(), Controller::kStateRunning);
    EXPECT_EQ(vibrations(1), 1u) << "one vibration per run";
    runSeconds(1);
    EXPECT_EQ(timer().state(), Controller::kStateOff);
    EXPECT_EQ(timer().remaining(), 0);
    EXPECT_FALSE(shown());
}

TEST_F(TimerWindowTest, AlertsFireOnceEachAtTheirMinuteWithOneVibrationAndABannerNeverWhilePaused) {
    lumenor();
    // The duplicate 5 fires once; the disabled 2 never; a 10 equal to the length never fires.
    setFirstTimer(10, {Value(alertEntry(10, true)), Value(alertEntry(5, true)), Value(alertEntry(5, true)),
                       Value(alertEntry(2, false)), Value(alertEntry(1, true))});
    startPresentation();
    press();
    runSeconds(5 * 60 - 1);
    EXPECT_EQ(vibrations(0), 0u);
    runSeconds(1);
    EXPECT_EQ(timer().timeText(), "05:00");
    EXPECT_EQ(timer().timeColor(), vornNeonYellowColor());
    EXPECT_EQ(vibrations(1), 1u);
    runSeconds(0.5);
    EXPECT_EQ(timer().warningType(), Controller::kWarningTimerAlert);
    EXPECT_EQ(timer().notificationLabelText(), "5 MIN LEFT");
    runSeconds(7);
    EXPECT_EQ(timer().warningType(), Controller::kWarningNone);
    EXPECT_EQ(timer().timerWindowTitleWarnMessage(), "LESS THAN 5 MIN");
    EXPECT_EQ(vibrations(1), 1u);

    runSeconds(4 * 60 - 7.5);  // at 1:00
    EXPECT_EQ(timer().timeText(), "01:00");
    EXPECT_EQ(vibrations(2), 2u);
    runSeconds(61);
    EXPECT_EQ(timer().timerWindowTitleWarnMessage(), "") << "overtime ends the alert's title";
    EXPECT_EQ(vibrations(3), 3u) << "and zero vibrates once";
}

TEST_F(TimerWindowTest, TheClockShowsTheTimeOfDayInTwelveHourFormAndItsAlertFiresOnce) {
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    user()->setObject(kTimerIndexKey, Value(TimerIndexClock));
    user()->setObject(kClockAlertsKey,
                      Value(Value::Array{Value(Value::Dictionary{{kClockAlertTimeKey, Value(std::int64_t{14 * 60 + 30})},
                                                                 {kClockAlertEnabledKey, Value(true)}})}));
    const std::int64_t midnight = 1767225600;  // 2026-01-01 00:00 UTC
    struct Case {
        int h, m;
        const char* text;
        bool am;
    } cases[] = {{0, 5, "12:05", true}, {11, 59, "11:59", true}, {12, 30, "12:30", false}, {13, 7, "01:07", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        clock_->setWallTime(std::chrono::system_clock::time_point{} + std::chrono::seconds(midnight + c.h * 3600 + c.m * 60));
        startPresentation();
        EXPECT_EQ(timer().state(), Controller::kStateClock);
        EXPECT_EQ(timer().timeText(), c.text);
        EXPECT_TRUE(timer().showAMPM());
        EXPECT_EQ(timer().amLit(), c.am);
    }
    clock_->setWallTime(std::chrono::system_clock::time_point{} + std::chrono::seconds(midnight + 14 * 3600 + 29 * 60 + 58));
    startPresentation();
    runSeconds(3);
    EXPECT_EQ(timer().warningType(), Controller::kWarningClockAlert);
    EXPECT_EQ(timer().notificationHighTimeDigits(), "02");
    EXPECT_EQ(timer().notificationLowTimeDigits(), "30");
    runSeconds(60);
    EXPECT_EQ(timer().warningType(), Controller::kWarningNone) << "fired once, the banner gone";
    EXPECT_TRUE(timer().clockAlerts()->empty());
    if (oldTz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(TimerWindowTest, ResetReArmsTheFullLengthWaitsForAPressAndPostsItsNotificationOnce) {
    startPresentation();
    press();
    runSeconds(30);
    timer().onResetAction();
    EXPECT_EQ(timer().state(), Controller::kStateReady);
    EXPECT_EQ(timer().timeText(), "15:00");
    EXPECT_TRUE(timer().waitingForStart());
    EXPECT_EQ(resets_, 1);
    EXPECT_NE(std::find(timerAnalytics_.events.begin(), timerAnalytics_.events.end(), "reset 15"),
              timerAnalytics_.events.end());
    runSeconds(5);
    EXPECT_EQ(timer().timeText(), "15:00");
    press();
    runSeconds(1);
    EXPECT_EQ(timer().timeText(), "14:59");
}

// Loading the window never turns the switched-off timer ready; an index outside the timer list
// counts down the first entry instead of a stale length.
TEST_F(TimerWindowTest, SwitchedOffStaysOffAndAnIndexOutsideTheListFallsBackToTheFirstTimer) {
    user()->setObject(kTimerEnabledKey, Value(false));
    startPresentation();
    timer().window();
    EXPECT_EQ(timer().state(), Controller::kStateOff);
    press();
    EXPECT_FALSE(timer().isTicking());
    EXPECT_FALSE(shown());

    user()->setObject(kTimerEnabledKey, Value(true));
    user()->setObject(kTimerIndexKey, Value(std::int64_t{1}));
    startPresentation();
    EXPECT_EQ(timer().timeText(), "30:00");
    for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{4}, std::int64_t{99}}) {
        SCOPED_TRACE(bad);
        user()->setObject(kTimerIndexKey, Value(bad));
        startPresentation();
        EXPECT_EQ(timer().state(), Controller::kStateReady);
        EXPECT_EQ(timer().timeText(), "15:00");
    }
}

TEST_F(TimerWindowTest, ThreeBannersPlayInTheOrderTheyCameAboutSevenSecondsEach) {
    startPresentation();
    timer().showWarningWithTitleWarnMessage("A", "a", Controller::kWarningTimerAlert);
    timer().showWarningWithTitleWarnMessage("", "", Controller::kWarningClockAlert);
    timer().showWarningWithTitleWarnMessage("C", "c", Controller::kWarningTimerAlert);
    EXPECT_EQ(timer().warningRequestsQueue().size(), 2u);
    std::vector<std::pair<double, std::string>> seen;
    std::string last = timer().notificationLabelText() + std::to_string(timer().warningType());
    seen.emplace_back(0, last);
    for (int i = 1; i <= 250; ++i) {
        runSeconds(0.1);
        const std::string now = timer().warningType() ? timer().notificationLabelText() + std::to_string(timer().warningType()) : "";
        if (now != last && !now.empty()) seen.emplace_back(i / 10.0, now);
        last = now;
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, "a2");
    EXPECT_EQ(seen[1].second, "a3");
    EXPECT_EQ(seen[2].second, "c2");
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NEAR(seen[i].first - seen[i - 1].first, 7.0, 0.25);
    EXPECT_EQ(timer().warningType(), Controller::kWarningNone);
}

TEST_F(TimerWindowTest, FallingBatteryWarnsOnceInTheWindowAndAHiddenWindowRaisesOneNotice) {
    auto device = lumenor(7);
    startPresentation();
    ASSERT_TRUE(timer().windowVisible());
    int batteryBanners = 0;
    for (std::int64_t level : {7, 5, 4, 3}) {
        device->setBatteryPercentage(level);
        if (timer().warningType() == Controller::kWarningBattery && timer().showingWarning()) ++batteryBanners;
        runSeconds(8);
    }
    EXPECT_EQ(batteryBanners, 1);
    EXPECT_EQ(timer().timerWindowTitleWarnMessage(), "BATTERY IS LOW");
    EXPECT_EQ(timer().smallBatteryImage(), "battery-no-battery");
    EXPECT_TRUE(timer().warningRequestsQueue().empty());
    device->setBatteryPercentage(60);
    EXPECT_FALSE(timer().showingWarning()) << "a charged battery ends the warning look";
    EXPECT_EQ(timer().batteryLevelString(), "60%");
    EXPECT_EQ(timer().smallBatteryImage(), "battery-half-full-white");

    endPresentation();
    for (std::int64_t level : {7, 5, 3, 5}) {
        device->setBatteryPercentage(level);
        runSeconds(2);
    }
    ASSERT_EQ(notices().submitted().size(), 1u);
    EXPECT_EQ(notices().submitted()[0]->messageText(), "LOW BATTERY");
    EXPECT_EQ(notices().submitted()[0]->timeoutTime(), 30);
    EXPECT_TRUE(notices().submitted()[0]->showWhenPresenting());
    device->setBatteryPercentage(20);
    device->setBatteryPercentage(4);
    runSeconds(2);
    EXPECT_EQ(notices().submitted().size(), 2u) << "a new low period raises a new notice";
}

namespace {
constexpr const char* kLumenorLowText = "We recommend you charge LUMENOR";
constexpr const char* kCorvexLowText = "The laser has been disabled to\nsave power on your Corvex";
}  // namespace

// A remote that is low when it connects is told of as one that becomes low, whichever order its
// level and its connection come in (a receiver's remote arrives with its level known, a direct one
// has it read after connecting), and whether or not it is the remote the timer shows.
TEST_F(TimerWindowTest, EveryRemoteLowWhenItConnectsOrBecomingLowGetsOneNoticeOfItsOwn) {
    enum class Order { LevelThenConnection, ConnectionThenLevel, FallsWhileConnected };
    const struct {
        const char* name;
        sim::RemoteKind kind;
        std::uint16_t pid;
        devio::BusType bus;
        Order order;
        bool lastUsed;
        const char* text;
    } cases[] = {
        {"Lumenor behind its receiver", sim::RemoteKind::Lumenor, products::kLumenorWirelessPid,
         devio::BusType::Receiver, Order::LevelThenConnection, true, kLumenorLowText},
        {"Lumenor direct", sim::RemoteKind::Lumenor, products::kLumenorBlePid, devio::BusType::Bluetooth,
         Order::ConnectionThenLevel, true, kLumenorLowText},
        {"Corvex behind its receiver, not the last used", sim::RemoteKind::Corvex,
         products::kCorvexWirelessPid, devio::BusType::Receiver, Order::LevelThenConnection, false,
         kCorvexLowText},
        {"Corvex direct, not the last used", sim::RemoteKind::Corvex, products::kCorvexBlePid,
         devio::BusType::Bluetooth, Order::ConnectionThenLevel, false, kCorvexLowText},
        {"Lumenor falling while connected", sim::RemoteKind::Lumenor, products::kLumenorWirelessPid,
         devio::BusType::Receiver, Order::FallsWhileConnected, true, kLumenorLowText},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices().resetForTesting();
        auto& rep = PZDeviceUIRep::sharedInstance();
        auto& r = addRemote(c.kind, c.pid, "sim:low" + std::to_string(n++), c.bus);
        auto device = rep.shinyNewDeviceForIDevice(r.device);
        if (c.lastUsed) rep.setLastUsedDevice(device);
        if (c.order == Order::LevelThenConnection) device->setBatteryPercentage(3);
        device->setConnectState(1);
        if (c.order == Order::ConnectionThenLevel) device->setBatteryPercentage(3);
        if (c.order == Order::FallsWhileConnected) {
            device->setBatteryPercentage(40);
            device->setBatteryPercentage(4);
        }
        runSeconds(2);
        ASSERT_EQ(notices().submitted().size(), 1u);
        EXPECT_EQ(notices().submitted()[0]->messageText(), "LOW BATTERY");
        EXPECT_EQ(notices().submitted()[0]->informativeText(), c.text);
        EXPECT_TRUE(timer().batteryNoticeRaised(*device));
        device->setBatteryPercentage(2);
        runSeconds(2);
        EXPECT_EQ(notices().submitted().size(), 1u) << "one notice per low period";
        device->setBatteryPercentage(60);
        device->setBatteryPercentage(5);
        runSeconds(2);
        EXPECT_EQ(notices().submitted().size(), 2u) << "a new low period, a new notice";
        // Gone for the next row.
        device->setConnectState(0);
        rep.removeDevice(device);
    }
    // Two of one model: each notice names its remote as the menu numbers it.
    notices().resetForTesting();
    auto& rep = PZDeviceUIRep::sharedInstance();
    for (std::uint32_t unit : {0xB2u, 0xA1u}) {
        auto device = rep.shinyNewDeviceForIDevice(
            addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid,
                      "sim:pair" + std::to_string(unit), devio::BusType::Receiver, unit)
                .device);
        device->setUnitId(unit);
        device->setConnectState(1);
    }
    for (const auto& device : rep.deviceArray()) device->setBatteryPercentage(3);
    runSeconds(2);
    ASSERT_EQ(notices().submitted().size(), 2u);
    EXPECT_EQ(notices().submitted()[0]->informativeText(), std::string(kLumenorLowText) + " 2");
    EXPECT_EQ(notices().submitted()[1]->informativeText(), std::string(kLumenorLowText) + " 1");
}

// The timer's window tells only of the remote it shows (the last used); another remote's low battery
// is that remote's notice, never a banner over the countdown.
TEST_F(TimerWindowTest, TheWindowWarnsOfItsOwnRemoteOnlyAndAnotherLowRemoteGetsANotice) {
    const struct {
        const char* name;
        bool corvexShownFirst;  // the low Corvex was the last used when the window opened
    } cases[] = {{"the Corvex falls while the Lumenor is shown", false},
                 {"the Lumenor is pressed while the Corvex's banner plays", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Controller::resetForTesting();
        Controller::connectedDevicesHook() = [] { return 2; };
        PZDeviceUIRep::resetForTesting();
        notices().resetForTesting();
        auto& rep = PZDeviceUIRep::sharedInstance();
        timer();
        auto lumenor = rep.shinyNewDeviceForIDevice(
            addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:shown-lumenor").device);
        auto corvex = rep.shinyNewDeviceForIDevice(addRemote(sim::RemoteKind::Corvex, products::kCorvexBlePid,
                                                             "sim:other-corvex", devio::BusType::Bluetooth)
                                                       .device);
        for (const auto& d : {lumenor, corvex}) d->settings()->setObject(kTimeManagementKey, Value(true));
        lumenor->setConnectState(1);
        lumenor->setBatteryPercentage(85);
        corvex->setConnectState(1);
        corvex->setBatteryPercentage(c.corvexShownFirst ? 4 : 60);
        rep.setLastUsedDevice(c.corvexShownFirst ? corvex : lumenor);
        runSeconds(2);
        startPresentation();
        ASSERT_TRUE(timer().windowVisible());
        if (c.corvexShownFirst) {
            runSeconds(2);
            ASSERT_EQ(timer().warningType(), Controller::kWarningBattery) << "the shown remote's own banner";
            rep.setLastUsedDevice(lumenor);
        } else {
            corvex->setBatteryPercentage(4);
        }
        EXPECT_EQ(timer().warningType(), Controller::kWarningNone);
        EXPECT_FALSE(timer().showingWarning());
        EXPECT_EQ(timer().timerWindowTitleWarnMessage(), "");
        EXPECT_EQ(timer().batteryLevelString(), "85%");
        runSeconds(8);
        EXPECT_EQ(timer().warningType(), Controller::kWarningNone) << "no banner comes later either";
        EXPECT_TRUE(timer().warningRequestsQueue().empty());
        // Before the slide show, or as it fell: once in either case.
        ASSERT_EQ(notices().submitted().size(), 1u);
        EXPECT_EQ(notices().submitted()[0]->informativeText(), kCorvexLowText);
        endPresentation();
    }
}

TEST_F(TimerWindowTest, TheSecondModelsGaugeFollowsItsBandsAndItsTextGivesTheLevelBelowThem) {
    auto device = remoteOfKind(sim::RemoteKind::Corvex, products::kCorvexWirelessPid, 80);
    expectGauge(*device, {{100, "Battery4Quillon-white"}, {90, "Battery4Quillon-white"}, {89, "Battery3Quillon-white"},
                          {50, "Battery3Quillon-white"},  {49, "Battery2Quillon-white"}, {20, "Battery2Quillon-white"},
                          {19, "battery-no-battery-white"}, {5, "battery-no-battery-white"}, {0, "battery-no-battery-white"}});
}

TEST_F(TimerWindowTest, TheFirstModelsGaugeFollowsItsBandsForEveryLevel) {
    auto device = lumenor();
    expectGauge(*device, {{100, "battery-full-white"},        {76, "battery-full-white"},  {75, "battery-half-full-white"},
                          {60, "battery-half-full-white"},    {50, "battery-half-white"},  {26, "battery-half-white"},
                          {25, "battery-low-battery-white"}, {6, "battery-low-battery-white"}, {5, "battery-no-battery-white"},
                          {1, "battery-no-battery-white"}});
}

TEST_F(TimerWindowTest, WarningsBeforeTheWindowLoadedPlayWhenItDoes) {
    timer().showWarningWithTitleWarnMessage("", "early", Controller::kWarningTimerAlert);
    EXPECT_FALSE(timer().isWindowLoaded());
    startPresentation();
    EXPECT_EQ(timer().warningType(), Controller::kWarningTimerAlert);
    EXPECT_EQ(timer().notificationLabelText(), "early");
}

TEST_F(TimerWindowTest, PlacementFollowsThePresenterScreenAndTheVisibilityRule) {
    startPresentation();
    auto& w = timer().timerWindow();
    // Top right, 20 pt in from the right and one title-bar height below the top.
    EXPECT_EQ(w.frame(), (platform::Rect{{1920 + 1440 - 340 - 20, 900 - 200 - 30}, 340, 200}));
    EXPECT_EQ(w.level(), Controller::kTimerWindowLevel);
    EXPECT_FALSE(w.canBecomeKeyWindow());
    EXPECT_TRUE(w.preventsActivation());
    // A place the user chose on the presenter screen stays.
    w.setFrameOrigin({2000, 100});
    startPresentation();
    EXPECT_EQ(w.frame().origin, (platform::Point{2000, 100}));

    // Without a presenter screen (a reset with no slide show) the main screen takes the window.
    presenterScreen_ = false;
    w.setFrameOrigin({-5000, -5000});
    timer().onResetAction();
    EXPECT_TRUE(shown());
    EXPECT_EQ(w.frame().origin, (platform::Point{1920 - 340 - 20, 1080 - 200 - 30}));
    presenterScreen_ = true;

    // No remote connected: hidden. One screen without the switch: hidden; with it: shown.
    connected_ = 0;
    timer().makeTimerInvisible();
    startPresentation();
    EXPECT_FALSE(shown());
    connected_ = 1;
    platform::desktop::setScreens({kMainScreen});
    startPresentation();
    EXPECT_FALSE(shown());
    PZSettings::sharedInstance().setBool(true, Controller::kVisibleWithOneScreenKey);
    startPresentation();
    EXPECT_TRUE(shown());
}

TEST_F(TimerWindowTest, AScreenChangeKeepsTheRunningCountdownAndUnpluggingHidesTheWindow) {
    startPresentation();
    press();
    runSeconds(10);
    platform::ui::changeScreenConfiguration({kMainScreen});
    EXPECT_FALSE(shown()) << "one screen without the switch";
    EXPECT_FALSE(timer().windowVisible());
    platform::ui::changeScreenConfiguration({kMainScreen, kPresenterScreen});
    runSeconds(0.5);
    EXPECT_FALSE(shown());
    runSeconds(0.5);
    EXPECT_TRUE(shown()) << "shown again a second later";
    EXPECT_EQ(timer().state(), Controller::kStateRunning);
    EXPECT_EQ(timer().timeText(), "14:49");

    // The window off screen while meant to be visible comes back without re-arming.
    timer().window()->orderOut();
    platform::ui::changeScreenConfiguration({kMainScreen, kPresenterScreen});
    EXPECT_TRUE(shown());
    EXPECT_EQ(timer().state(), Controller::kStateRunning);
    EXPECT_EQ(timer().timeText(), "14:49");
}

TEST_F(TimerWindowTest, FullScreenAnimatesAQuarterSecondAtThirtyFramesAndPresentationEndRestores) {
    startPresentation();
    auto& w = timer().timerWindow();
    const platform::Rect normal = w.frame();
    timer().onSwapFullScreen();
    EXPECT_EQ(w.level(), Controller::kFullScreenWindowLevel);
    std::vector<double> heights;
    for (int i = 0; i < 12; ++i) {
        runSeconds(1.0 / 30);
        if (heights.empty() || heights.back() != w.frame().height) heights.push_back(w.frame().height);
    }
    EXPECT_GE(heights.size(), 7u);
    EXPECT_LE(heights.size(), 9u);
    EXPECT_TRUE(timer().fullScreen());
    EXPECT_EQ(w.frame(), kPresenterScreen.frame);
    EXPECT_EQ(timer().bigTimeFont(), (platform::Font{"BrownPro-Regular", 450}));  // 100 x 900 / 200
    EXPECT_EQ(timer().heightConstraint(), 900 - 30);
    EXPECT_EQ(timer().notificationLabelWidthConstraint(), 1440);
    EXPECT_EQ(timer().fullScreenImage(), "timer-icon-mini-reducescreen-white");
    // No drag while the window fills its screen.
    platform::ui::dragFrom({2500, 500}, {2400, 400});
    EXPECT_EQ(w.frame(), kPresenterScreen.frame);

    endPresentation();
    EXPECT_FALSE(timer().fullScreen());
    EXPECT_EQ(w.frame(), normal);
    EXPECT_EQ(w.level(), Controller::kTimerWindowLevel);
    const auto events = windowEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "window Timer full screen"), events.end());
    EXPECT_EQ(events.back(), "window Timer restore");
}

// A window over the timer (the settings where the timer covers them) stands at the timer's level, and
// follows it up and down as full screen goes on and off.
TEST_F(TimerWindowTest, AWindowOverTheTimerFollowsItsLevelAsFullScreenGoesOnAndOff) {
    startPresentation();
    auto& w = timer().timerWindow();
    platform::ui::Window over(w.frame(), platform::ui::Window::kTitledStyle,
                              platform::ui::Window::kBufferedBacking, false);
    PZClearOfTimerWindow clear(over, PZClearOfTimerWindow::Way::WhereCovered);
    over.orderFront();
    clear.update();
    for (const bool full : {true, false, true, false}) {
        SCOPED_TRACE(full);
        timer().onSwapFullScreen();
        runSeconds(0.5);
        ASSERT_EQ(timer().fullScreen(), full);
        EXPECT_EQ(over.level(), w.level());
        EXPECT_EQ(over.level(), full ? Controller::kFullScreenWindowLevel : Controller::kTimerWindowLevel);
    }
    // The presenter drags the timer (by its uncovered right part) over the window: dropped there, the
    // timer stays in front of it, to be seen and grabbed again.
    const platform::Rect t = w.frame();
    over.setFrameOrigin({t.origin.x - 150, t.origin.y});
    ASSERT_EQ(platform::ui::Window::orderedWindows().front(), &over);
    const platform::Point grip{t.maxX() - 20, t.origin.y + t.height / 2};
    ASSERT_EQ(platform::ui::windowAtPoint(grip), &w);
    platform::ui::dragFrom(grip, {grip.x - 100, grip.y}, 4);
    ASSERT_EQ(w.frame().origin.x, t.origin.x - 100);
    EXPECT_EQ(platform::ui::windowAtPoint({t.origin.x - 20, grip.y}), &w) << "the dropped timer went under";
}

TEST_F(TimerWindowTest, TheWindowIsDraggedByItsBodyButNeverAboveTheMenuBar) {
    startPresentation();
    auto& w = timer().timerWindow();
    w.setFrameOrigin({500, 500});
    platform::ui::dragFrom({600, 540}, {650, 500});
    EXPECT_EQ(w.frame().origin, (platform::Point{550, 460}));
    platform::ui::dragFrom({600, 500}, {600, 1500});
    EXPECT_EQ(w.frame().maxY(), 1055) << "the top stops at the main screen's visible frame";
}

// Pictures of the window: ready, running, in overtime, and full screen (at a quarter of its size).
// Text drawn by the font library may differ by a little antialiasing between machines.
TEST_F(TimerWindowTest, Pictures) {
    lumenor(75);
    setFirstTimer(1);
    startPresentation();
    timer().updateBatteryLevel();
    EXPECT_EQ(picture_compare::compareWithReference(timer().window()->picture(1), "daemon", "timer-ready", 48, 400), "");
    press();
    runSeconds(18);
    EXPECT_EQ(picture_compare::compareWithReference(timer().window()->picture(1), "daemon", "timer-running", 48, 400), "");
    runSeconds(45);
    EXPECT_EQ(picture_compare::compareWithReference(timer().window()->picture(1), "daemon", "timer-overtime", 48, 400), "");
    timer().onSwapFullScreen();
    runSeconds(0.5);
    EXPECT_EQ(picture_compare::compareWithReference(timer().window()->picture(0.25), "daemon", "timer-full-screen", 48, 400),
              "");
}

// The banners once they have slid in: a timer alert, a clock alert and the low battery.
TEST_F(TimerWindowTest, PicturesOfTheBanners) {
    lumenor(75);
    startPresentation();
    timer().showWarningWithTitleWarnMessage("LESS THAN 5 MIN", "5 MIN LEFT", Controller::kWarningTimerAlert);
    runSeconds(1.5);
    EXPECT_EQ(picture_compare::compareWithReference(timer().window()->picture(1), "daemon", "timer-banner-alert", 48, 400),
              "");
    runSeconds(7);
    EXPECT_EQ(picture_compare::compareWithReference(timer().window()->picture(1), "daemon", "timer-alert-title", 48, 400),
              "");
    device_->setBatteryPercentage(4);
    runSeconds(1.5);
    EXPECT_EQ(picture_compare::compareWithReference(timer().window()->picture(1), "daemon", "timer-banner-battery", 48, 400),
              "");
}

// The window is made at the origin, which lies inside the main screen: its first showing there still
// takes the top-right corner.
TEST_F(TimerWindowTest, TheFirstShowingOnTheMainScreenTakesTheTopRightCorner) {
    presenterScreen_ = false;
    platform::desktop::setScreens({kMainScreen});
    PZSettings::sharedInstance().setBool(true, Controller::kVisibleWithOneScreenKey);
    timer().onResetAction();
    ASSERT_TRUE(shown());
    auto& w = timer().timerWindow();
    EXPECT_EQ(w.frame().origin, (platform::Point{1920 - 340 - 20, 1080 - 200 - 30}));
    // From then on a place the user chose on that screen stays.
    w.setFrameOrigin({0, 0});
    timer().onResetAction();
    EXPECT_EQ(w.frame().origin, (platform::Point{0, 0}));
}

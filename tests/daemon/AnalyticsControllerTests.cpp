#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "Actions/HIDUtils.h"
#include "Analytics/PZAnalyticsController.h"
#include "AnalyticsSupport.h"
#include "ApplicationBundleSupport.h"
#include "Devices/PZDeviceUIHooks.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "support/TempRoot.h"

using platform::Value;

namespace {

// The real controller with its real bridge, writing to the stand-in agent.
class AnalyticsControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock_);
        platform::RunLoop::main()->resetForTesting();
        installApplicationBundle();
        controller_ = std::make_unique<PZAnalyticsController>();
        controller_->initOnce();
    }
    void TearDown() override {
        platform::setLogSink(nullptr);
        controller_.reset();
        platform::RunLoop::main()->resetForTesting();
        removeApplicationBundle();
        platform::setClock(nullptr);
    }
    static void allow(bool on) { PZSettings::sharedInstance().setBool(on, kAllowDataCollectionKey); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& line : agent_.lines()) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            out.push_back(j.is_object() ? j["evname"].get<std::string>() + (j["evdata"] == "" ? "" : "=" + j["evdata"].get<std::string>())
                                        : line);
        }
        return out;
    }
    void present(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }
    // The analytics lines logged, each with whether it was logged above the debug level (seen in a
    // run's default log).
    std::vector<std::pair<std::string, bool>> eventLines() const {
        std::lock_guard lock(logMutex_);
        return eventLines_;
    }
    void captureEventLines() {
        platform::setLogSink([this](platform::LogLevel level, std::string_view line) {
            if (line.rfind("analytics : ", 0) != 0) return;
            std::lock_guard lock(logMutex_);
            eventLines_.emplace_back(std::string(line.substr(0, line.find(','))),
                                     level > platform::LogLevel::Debug);
        });
    }
    mutable std::mutex logMutex_;
    std::vector<std::pair<std::string, bool>> eventLines_;

    TempRoot root_;
    ScriptAgent agent_{root_.path() + "/bin"};
    std::shared_ptr<platform::VirtualClock> clock_;
    std::unique_ptr<PZAnalyticsController> controller_;
};

}  // namespace

// Without consent nothing is sent, and the events reach only the debug level of the log.
TEST_F(AnalyticsControllerTest, WithoutConsentNothingStartsAndEventsOnlyReachTheDebugLog) {
    captureEventLines();
    EXPECT_FALSE(controller_->launchApp());
    controller_->onAppStarted();
    controller_->onEventForWindow("Main menu", openStatusKey);
    EXPECT_EQ(controller_->analytics(), nullptr);
    platform::RunLoop::main()->runFor(std::chrono::seconds(2));
    EXPECT_TRUE(agent_.starts().empty());
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/bin/lines"));
    EXPECT_EQ(eventLines(), (std::vector<std::pair<std::string, bool>>{{"analytics : {evcat = app", false},
                                                                       {"analytics : {evcat = ui", false}}));
}

TEST_F(AnalyticsControllerTest, ConsentStartsTheAgentAndItsWithdrawalIsTheLastThingSent) {
    controller_->onUserOptedIn(true);
    EXPECT_TRUE(PZSettings::sharedInstance().boolForKey(kAllowDataCollectionKey));
    ASSERT_NE(controller_->analytics(), nullptr);
    // A settings switch the controller observes.
    PZSettings::sharedInstance().setBool(true, kSoftwareAutoUpdateKey);
    auto bridge = controller_->analytics();
    controller_->onUserOptedIn(false);
    EXPECT_FALSE(PZSettings::sharedInstance().boolForKey(kAllowDataCollectionKey));
    EXPECT_EQ(controller_->analytics(), nullptr);
    EXPECT_EQ(controller_->retiringBridgeCount(), 1u);
    captureEventLines();
    controller_->onAppQuit();  // after the withdrawal: the debug log only
    ASSERT_TRUE(agent_.waitForLines(4));
    EXPECT_EQ(names(), (std::vector<std::string>{"collect_anonymous_data=true", "sw_auto_update=true",
                                                 "collect_anonymous_data=false", ".OFF"}));
    EXPECT_EQ(eventLines(), (std::vector<std::pair<std::string, bool>>{{"analytics : {evcat = app", false}}));
    // The retired bridge goes a second after its agent ended.
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !bridge->isAgentRunning(); }));
    bridge.reset();
    EXPECT_EQ(controller_->retiringBridgeCount(), 1u);
    platform::RunLoop::main()->runFor(std::chrono::seconds(1));
    EXPECT_EQ(controller_->retiringBridgeCount(), 0u);
    EXPECT_EQ(agent_.starts().size(), 1u);
}

// The settings window's consent goes through the layers' reports interface: to the controller in
// place, else to the one the application's maker brings into being; with neither, nowhere.
TEST_F(AnalyticsControllerTest, TheSettingsWindowsConsentReachesTheControllerInPlaceOrTheOneMade) {
    struct Row {
        const char* name;
        bool inPlace, maker, reached;
    };
    for (Row row : {Row{"in place", true, false, true}, Row{"made", false, true, true},
                    Row{"neither", false, false, false}}) {
        SCOPED_TRACE(row.name);
        allow(false);
        PZAnalyticsController::setSharedInstanceForTesting(row.inPlace ? controller_.get() : nullptr);
        int made = 0;
        if (row.maker)
            PZAnalyticsReports::make() = [&]() -> PZAnalyticsReports& {
                ++made;
                PZAnalyticsController::setSharedInstanceForTesting(controller_.get());
                return *controller_;
            };
        PZAnalyticsReports::userOptedIn(true);
        EXPECT_EQ(PZSettings::sharedInstance().boolForKey(kAllowDataCollectionKey), row.reached);
        EXPECT_EQ(made, row.maker ? 1 : 0);
        EXPECT_EQ(PZAnalyticsReports::shared(), row.reached ? controller_.get() : nullptr);
        if (row.reached) controller_->onUserOptedIn(false);
        PZAnalyticsReports::make() = nullptr;
        PZAnalyticsController::setSharedInstanceForTesting(nullptr);
    }
}

// A controller in place that goes takes itself out of both slots: a report sent afterwards, such
// as the settings window's consent, goes nowhere instead of to the object that has ended.
TEST_F(AnalyticsControllerTest, AControllerThatGoesLeavesNeitherSlotToIt) {
    auto standIn = std::make_unique<PZAnalyticsController>();
    PZAnalyticsController::setSharedInstanceForTesting(standIn.get());
    ASSERT_EQ(PZAnalyticsReports::shared(), standIn.get());
    standIn.reset();
    // Asserted: a report through a slot left to it would reach freed memory.
    ASSERT_EQ(PZAnalyticsController::sharedInstance(), nullptr);
    ASSERT_EQ(PZAnalyticsReports::shared(), nullptr);
    allow(false);
    PZAnalyticsReports::userOptedIn(true);
    EXPECT_FALSE(PZSettings::sharedInstance().boolForKey(kAllowDataCollectionKey));
    // One that is not in place leaves the one that is.
    PZAnalyticsController::setSharedInstanceForTesting(controller_.get());
    std::make_unique<PZAnalyticsController>().reset();
    EXPECT_EQ(PZAnalyticsReports::shared(), controller_.get());
    EXPECT_EQ(PZAnalyticsController::sharedInstance(), controller_.get());
    PZAnalyticsController::setSharedInstanceForTesting(nullptr);
}

TEST_F(AnalyticsControllerTest, QuitWritesTheQuitEventThenEndOfInput) {
    allow(true);
    ASSERT_TRUE(controller_->launchApp());
    controller_->onAppStarted();
    controller_->onAppQuit();
    controller_->closeAnalytics();
    ASSERT_TRUE(agent_.waitForLines(3));
    EXPECT_EQ(names(), (std::vector<std::string>{"open", "close", ".EOF"}));
}

TEST_F(AnalyticsControllerTest, ACrashedAgentsBridgeIsDroppedASecondLaterAndTheNextEventStartsAnother) {
    allow(true);
    controller_->onAppStarted();
    auto first = controller_->analytics();
    first->flush();
    ASSERT_GT(first->agentProcessIdentifier(), 0);
    ::kill(first->agentProcessIdentifier(), SIGKILL);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !first->isAgentRunning(); }));
    EXPECT_EQ(controller_->analytics(), first);
    platform::RunLoop::main()->runFor(std::chrono::seconds(1));
    EXPECT_EQ(controller_->analytics(), nullptr);
    controller_->onAppQuit();
    ASSERT_NE(controller_->analytics(), nullptr);
    EXPECT_NE(controller_->analytics(), first);
    controller_->closeAnalytics();
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] {
        auto n = names();
        return !n.empty() && n.back() == ".EOF";
    }));
    EXPECT_EQ(names().back(), ".EOF");
    EXPECT_EQ(names()[names().size() - 2], "close");
}

namespace {

// Runs `step` on a thread of its own and tells whether it ended within a guard of real time; a step
// that hangs on the agent `pid` is freed by ending that agent (no further one starts), so the
// test reports the hang instead of hanging.
bool endsWithoutWaitingForTheAgent(const std::function<void()>& step, int pid) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
    PZAnalytics::setAgentPathForTesting("/nonexistent/vaclient");
    ::kill(pid, SIGKILL);
    done.wait();
    return false;
}

PZAnalyticsEvent bulkyEvent(const std::string& name, int i, std::size_t bytes) {
    return {{categoryAnalyticsKey, "test"}, {nameAnalyticsKey, name}, {dataAnalyticsKey, std::to_string(i)},
            {extraAnalyticsKey, std::string(bytes, 'x')}};
}

}  // namespace

TEST_F(AnalyticsControllerTest, AnAgentThatStopsReadingHoldsUpNeitherItsProducersNorTheQuit) {
    ScriptAgent hung(root_.path() + "/hung", ScriptAgent::Reads::Never);
    allow(true);
    controller_->onAppStarted();
    auto bridge = controller_->analytics();
    ASSERT_NE(bridge, nullptr);
    bridge->flush();
    const int pid = bridge->agentProcessIdentifier();
    ASSERT_GT(pid, 0);
    // Far more than the pipe and the lines waiting for it hold.
    for (int i = 0; i < 40; ++i) bridge->addEventWithDictionary(bulkyEvent("fill", i, 10000));
    EXPECT_TRUE(endsWithoutWaitingForTheAgent([&] { bridge->flush(); }, pid));
    EXPECT_TRUE(bridge->isAgentRunning());
    // The quit as the application runs it: the last events, then the agents' end (no grace: the
    // agent is not what is measured).
    EXPECT_TRUE(endsWithoutWaitingForTheAgent(
        [&] {
            controller_->onAppQuit();
            controller_->closeAnalytics();
            controller_->endAgents(std::chrono::milliseconds(0));
        },
        pid));
    EXPECT_NE(::kill(pid, 0), 0);  // the hung agent does not outlive the quit
}

TEST_F(AnalyticsControllerTest, LinesASlowAgentHasNoRoomForYetReachItLaterInOrder) {
    allow(true);
    controller_->onAppStarted();
    auto bridge = controller_->analytics();
    ASSERT_TRUE(agent_.waitForLines(1));
    const int pid = bridge->agentProcessIdentifier();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // More than the pipe holds: the rest waits while the agent reads nothing.
    std::vector<std::string> expected{"open"};
    for (int i = 0; i < 12; ++i) {
        bridge->addEventWithDictionary(bulkyEvent("slow", i, 8000));
        expected.push_back("slow=" + std::to_string(i));
    }
    const bool flushed = endsWithoutWaitingForTheAgent([&] { bridge->flush(); }, pid);
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(flushed);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] {
        clock_->advance(std::chrono::milliseconds(100));  // the waiting lines are offered again
        return agent_.lines().size() >= expected.size();
    }, std::chrono::seconds(30)));
    EXPECT_EQ(names(), expected);
}

namespace {

// Records what the controller would send.
class CatalogueRecorder : public PZAnalyticsController {
  public:
    void sendAnalyticsWithDictionary(const PZAnalyticsEvent& event) override { events.push_back(event); }
    std::vector<PZAnalyticsEvent> events;
};

// gcc 12 at -O2 and above reports the values moved into the list below as possibly uninitialised (a
// false report inside the standard library's variant).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Value::Dictionary timerEntry(bool editable, int minutes, std::vector<std::pair<int, bool>> alerts) {
    Value::Array list;
    for (auto [m, on] : alerts)
        list.push_back(Value(Value::Dictionary{{kTimerAlertMinutesKey, Value(m)}, {kTimerAlertEnabledKey, Value(on)}}));
    return {{kTimerIsEditableKey, Value(editable)}, {kTimerRemainingTimeKey, Value(minutes)}, {kTimerAlertsKey, Value(list)}};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

class AnalyticsCatalogueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock_);
        installApplicationBundle();
        Value::Array clocks;
        for (auto [m, on] : std::vector<std::pair<int, bool>>{{0, true}, {785, false}, {1439, true}})
            clocks.push_back(Value(Value::Dictionary{{kClockAlertTimeKey, Value(m)}, {kClockAlertEnabledKey, Value(on)}}));
        auto settings = PZSettings::sharedInstance().userSettings();
        settings->setObject(kClockAlertsKey, Value(clocks));
        settings->setObject(kTimerValuesArrayKey, Value(Value::Array{Value(timerEntry(false, 15, {{5, true}, {1, false}})),
                                                                      Value(timerEntry(true, 42, {{10, true}}))}));
        settings->setObject(kTimerIndexKey, Value(0));
        settings->setObject(kTimerEnabledKey, Value(true));
    }
    void TearDown() override {
        removeApplicationBundle();
        platform::setClock(nullptr);
    }
    TempRoot root_;
    std::shared_ptr<platform::VirtualClock> clock_;
    CatalogueRecorder c_;
};

}  // namespace

TEST_F(AnalyticsCatalogueTest, EveryEventWithItsFields) {
    struct Row {
        const char* what;
        std::function<void(CatalogueRecorder&)> act;
        PZAnalyticsEvent expected;  // of the last event sent
    };
    const Value::Dictionary timerSettings{{kTimerIndexKey, Value(1)}, {kTimerEnabledKey, Value(true)}};
    const Value::Dictionary keySettings{{kHoldNextKeystrokeKey, Value(4)}, {kHoldNextKeystrokeModifiersKey, Value(Value::Array{})}};
    const std::vector<Row> rows = {
        {"start", [](auto& c) { c.onAppStarted(); }, {{"evcat", "app"}, {"evname", "open"}}},
        {"quit", [](auto& c) { c.onAppQuit(); }, {{"evcat", "app"}, {"evname", "close"}}},
        {"silent run", [](auto& c) { c.onSilentRunWithFirstTimeRun(true); },
         {{"evcat", "app"}, {"evname", "silent_run"}, {"evstatus", "true"},
          {"evextra", R"({"allow_updates":"false","start_on_login":"false"})"}}},
        {"timer choice", [&](auto& c) { c.reportEventForKey(kTimerIndexKey, Value(1), timerSettings); },
         {{"evcat", "settings"}, {"evname", "timer_value"}, {"evdata", "30 min"}, {"evstatus", "on"}}},
        {"timer choice, nothing set", [](auto& c) { c.reportEventForKey(kTimerEnabledKey, Value(false), {}); },
         {{"evcat", "settings"}, {"evname", "timer_value"}, {"evdata", "15 min"}, {"evstatus", "off"}}},
        {"vignette switched on", [](auto& c) { c.reportEventForKey(kHighlightVignetteOnKey, "4c2e1,id", Value(true), {}); },
         {{"evcat", "settings"}, {"evname", "lumenor_on"}, {"evdata", "true"}, {"evdata2", "4c2e1,id"}}},
        {"size", [](auto& c) { c.reportEventForKey(kHighlightCircleDiameterKey, "u", Value(12), {}); },
         {{"evcat", "settings"}, {"evname", "circle_size"}, {"evdata", "12"}, {"evdata2", "u"}}},
        {"hold next pan", [](auto& c) { c.reportEventForKey(kHoldNextActionKey, "u", Value(kHoldActionPan), {}); },
         {{"evcat", "settings"}, {"evname", "holdnext_action"}, {"evdata", "no_action"}, {"evdata2", "u"}}},
        {"hold back fast", [](auto& c) { c.reportEventForKey(kHoldBackActionKey, "u", Value(kHoldActionFast), {}); },
         {{"evcat", "settings"}, {"evname", "holdback_action"}, {"evdata", "fast_backward"}, {"evdata2", "u"}}},
        {"custom key", [&](auto& c) { c.reportEventForKey(kHoldNextKeystrokeModifiersKey, "u", Value(Value::Array{}), keySettings); },
         {{"evcat", "settings"}, {"evname", "holdnext_custom_key"},
          {"evdata", HIDUtils::getDisplayedKeyCombinationWithModifiers(Value(Value::Array{}), 4)}, {"evdata2", "u"}}},
        {"clock alert 0", [](auto& c) { c.reportClockAlertAtIndex(0); },
         {{"evcat", "settings"}, {"evname", "clock_alert"}, {"evdata", "00:00 am"}, {"evstatus", "on"}}},
        {"clock alert 785", [](auto& c) { c.reportClockAlertAtIndex(1); },
         {{"evcat", "settings"}, {"evname", "clock_alert"}, {"evdata", "13:05 pm"}, {"evstatus", "off"}}},
        {"timer entry", [](auto& c) { c.reportTimerAtIndex(1); },
         {{"evcat", "settings"}, {"evname", "timer_custom_value"}, {"evdata", "42"}}},
        {"timer alert", [](auto& c) { c.reportTimerAlertAtTimerIndex(0, 0); },
         {{"evcat", "settings"}, {"evname", "countdown_timer_alert"}, {"evdata", "5"}, {"evstatus", "on"}, {"evextra", "15 min"}}},
        {"custom timer alert", [](auto& c) { c.reportTimerAlertAtTimerIndex(1, 0); },
         {{"evcat", "settings"}, {"evname", "countdown_timer_alert"}, {"evdata", "10"}, {"evstatus", "on"}, {"evextra", "custom"}}},
        {"window", [](auto& c) { c.onEventForWindow("Timer", fullScreenStatusKey); },
         {{"evcat", "ui"}, {"evname", "window"}, {"evdata", "Timer"}, {"evstatus", "full screen"}}},
        {"pane", [](auto& c) { c.onEventForPane("Pointer", "Main menu", openStatusKey); },
         {{"evcat", "ui"}, {"evname", "pane"}, {"evdata", "Main menu:Pointer"}, {"evstatus", "open"}}},
        {"timer reset", [](auto& c) { c.onTimerResetEvent(12); }, {{"evcat", "ui"}, {"evname", "timer_reset"}, {"evdata", "12"}}},
        {"onboarding", [](auto& c) { c.onboardingClosedEvent("POCorvallePairingState"); },
         {{"evcat", "app"}, {"evname", "onboarding"}, {"evdata", "turn_on_bluetooth_state"}, {"evstatus", "close"}}},
        {"onboarding, unknown state", [](auto& c) { c.onboardingClosedEvent("Other"); },
         {{"evcat", "app"}, {"evname", "onboarding"}, {"evdata", ""}, {"evstatus", "close"}}},
        {"software update", [](auto& c) { c.onSoftwareUpdateCurrentVersion("1.60", "1.70"); },
         {{"evcat", "app"}, {"evname", "software_update"}, {"evdata", "1.70"}, {"evstatus", "1.60"}}},
        {"timer status, clock", [](auto& c) {
             auto s = PZSettings::sharedInstance().userSettings();
             s->setObject(kTimerIndexKey, Value(100));
             s->setObject(kTimerEnabledKey, Value(false));
             c.reportTimersAndClockAlerts();
         },
         {{"evcat", "action"}, {"evname", "presentation_timer_status"}, {"evdata", "clock"}, {"evstatus", "off"}, {"evgroup", "0"},
          {"evextra", R"({"clock_alerts":["00:00","23:59"],"countdown_alerts":[]})"}}},
        {"timer status, first timer", [](auto& c) {
             auto s = PZSettings::sharedInstance().userSettings();
             s->setObject(kTimerIndexKey, Value(0));
             s->setObject(kTimerEnabledKey, Value(true));
             c.reportTimersAndClockAlerts();
         },
         {{"evcat", "action"}, {"evname", "presentation_timer_status"}, {"evdata", "15 min"}, {"evstatus", "on"}, {"evgroup", "0"},
          {"evextra", R"({"clock_alerts":[],"countdown_alerts":["5"]})"}}},
    };
    for (const auto& row : rows) {
        c_.events.clear();
        row.act(c_);
        ASSERT_FALSE(c_.events.empty()) << row.what;
        EXPECT_EQ(c_.events.back(), row.expected) << row.what;
    }
    // Keys outside the table, and indexes outside the stored arrays, send nothing.
    c_.events.clear();
    c_.reportEventForKey(kHighlightCircleDotDiameterKey, "u", Value(3), {});
    c_.reportEventForKey(kHighlightVignetteColorKey, "u", Value("not a colour"), {});
    c_.reportEventForKey("kSomethingElse", Value(1), {});
    c_.reportClockAlertAtIndex(9);
    c_.reportTimerAlertAtTimerIndex(0, 9);
    EXPECT_TRUE(c_.events.empty());
}

TEST_F(AnalyticsCatalogueTest, TextsOfTheCatalogue) {
    EXPECT_EQ(PZAnalyticsController::clockAlertText(720), "12:00 pm");
    EXPECT_EQ(PZAnalyticsController::clockAlertText(1439), "23:59 pm");
    EXPECT_EQ(PZAnalyticsController::timerChoiceText(3), "custom");
    EXPECT_EQ(PZAnalyticsController::timerChoiceText(7), "");
    EXPECT_EQ(PZAnalyticsController::busTypeName(2), "Omnira");
    EXPECT_EQ(PZAnalyticsController::busTypeName(4), "OmniraReady");
    EXPECT_EQ(PZAnalyticsController::stringForHoldValue(kHoldActionPresentation, false), "back_to_presentation");
    EXPECT_EQ(PZAnalyticsController::stringForRect(platform::Rect{{0, 0}, 1920, 1080}),
              R"({"originx":"0.000000","originy":"0.000000","screenheight":"1080.000000","screenwidth":"1920.000000"})");
}

TEST_F(AnalyticsCatalogueTest, APresentationSendsItsStartAndEndEventsWithOneGroup) {
    clock_->setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
    c_.initOnce();
    Value::Array screens{Value(Value::Dictionary{{"x", Value(0.0)}, {"y", Value(0.0)}, {"width", Value(1440.0)}, {"height", Value(900.0)}}),
                         Value(Value::Dictionary{{"x", Value(1440.0)}, {"y", Value(0.0)}, {"width", Value(1920.0)}, {"height", Value(1080.0)}})};
    platform::Notification start;
    start.name = kPresentationModeStartedNotification;
    start.userInfo = Value(Value::Dictionary{{PZPresentationInfoKeys::browserTitle, Value("Chrome")},
                                             {PZPresentationInfoKeys::browserVersion, Value("120")},
                                             {PZPresentationInfoKeys::presentationScreenIndex, Value(1)},
                                             {PZPresentationInfoKeys::screens, Value(screens)}});
    platform::NotificationCenter::defaultCenter().post(start);
    c_.onKeystrokeReceived(0, nullptr);  // next long press
    c_.onKeystrokeReceived(7, nullptr);
    c_.onKeystrokeReceived(7, nullptr);
    c_.onKeystrokeReceived(5, nullptr);  // pointer down: nothing
    platform::NotificationCenter::defaultCenter().post(kPresentationModeEndedNotification);
    c_.onKeystrokeReceived(1, nullptr);  // outside the show: not counted
    std::vector<std::string> seen;
    for (auto& e : c_.events) {
        EXPECT_EQ(e["evgroup"], "1800000000") << e["evname"];
        seen.push_back(e["evname"] + " " + e["evdata"] + " " + e["evstatus"]);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"presentation_start Chrome 120", "screen_count 2 ", "screen_size primary ",
                                              "screen_size presentation ", "presentation_timer_status 15 min on",
                                              "presentation_end  end", "key_usage_count longpress_next_count 1",
                                              "key_usage_count next_key_click_count 2"}));
    EXPECT_EQ(c_.events[0]["evextra"], R"({"browser":"Chrome","version":"120"})");
    EXPECT_EQ(c_.events[3]["evextra"], PZAnalyticsController::stringForRect(platform::Rect{{1440, 0}, 1920, 1080}));

    // A start without presentation information begins a group but sends nothing.
    c_.events.clear();
    platform::NotificationCenter::defaultCenter().post(kPresentationModeStartedNotification);
    EXPECT_TRUE(c_.events.empty());
    EXPECT_TRUE(c_.presentationRunning());
    platform::NotificationCenter::defaultCenter().post(kPresentationModeEndedNotification);
}

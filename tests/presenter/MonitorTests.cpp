#include "Presentation/BrowserContexts.h"
#include "Presentation/KeynoteContext.h"
#include "Presentation/PFPresentationDetector.h"
#include "Presentation/PowerPoint2011Context.h"
#include "PresentationTestSupport.h"

namespace {

constexpr const char* kStarted = kPresentationModeStartedNotification;
constexpr const char* kEnded = kPresentationModeEndedNotification;
constexpr const char* kSwapped = kPResentationDisplaySwappedNotification;


class MonitorTest : public PresentationTest {
  protected:
    int startPowerPoint() {
        return launchInFront("com.microsoft.Powerpoint", "Microsoft PowerPoint",
                             {{"CFBundleGetInfoString", Value("16.16 (180812)")}});
    }
    // PowerPoint's windows: its document, and the slide show on a screen (with the presenter view on the
    // other when there are two).
    void showPowerPoint(int pid, std::optional<Rect> slideShow,
                        std::optional<Rect> presenterView = std::nullopt) {
        std::vector<desktop::WindowInfo> windows;
        if (slideShow) windows.push_back(windowOf(pid, "PowerPoint Slide Show - Deck", *slideShow));
        if (presenterView)
            windows.push_back(windowOf(pid, "PowerPoint Presenter View - Deck", *presenterView));
        windows.push_back(windowOf(pid, "Deck", rect(100, 100, 800, 600)));
        windows.push_back(windowOf(pid, "", rect(0, 0, 1920, 22)));  // menu strip
        desktop::setWindowList(windows);
    }
    // Safari in front, monitored; the first cycle's question to it hangs until released.
    int safariHangingInTheFirstCycle() {
        const int pid = launchInFront("com.apple.Safari", "Safari");
        scripting::setApplication(pid, {.windows = {{.id = 1, .name = "News", .tab = {"News", ""}}}});
        startMonitoring();
        scripting::updateApplication(pid, [](scripting::Model& m) { m.fault = scripting::Fault::Hang; });
        clock_->advance(std::chrono::seconds(1));
        EXPECT_TRUE(settle([] { return scripting::hungCallCount() > 0; })) << "Safari's question hangs";
        return pid;
    }
};

TEST_F(MonitorTest, WithoutAPresentationApplicationCyclesRepeatEverySecondAndPostNothing) {
    launchInFront("com.example.editor", "Editor");
    startMonitoring();
    EXPECT_EQ(monitor().slideshowState(), PFPresentationMonitor::kStateNoSlideshow);
    const auto start = clock_->now();
    for (int i = 0; i < 3; ++i) runCycle();
    EXPECT_EQ(clock_->now() - start, std::chrono::seconds(3));
    EXPECT_EQ(monitor().completedCycles(), 3u);
    EXPECT_EQ(monitor().audienceScreenIndex(), -1);
    EXPECT_EQ(monitor().detector().currentAppOrTabInFocus(), kAppOrTabNone);
    EXPECT_TRUE(posted.empty());
    // Less than a second after a cycle nothing runs.
    clock_->advance(std::chrono::milliseconds(999));
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(monitor().completedCycles(), 3u);
}

TEST_F(MonitorTest, ASecondStartDoesNotStartASecondChainOfCycles) {
    startMonitoring();
    monitor().startMonitoring();
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(3500));
    EXPECT_EQ(monitor().completedCycles(), 3u);
}

TEST_F(MonitorTest, CreatingTheMonitorOtherThanThroughInstanceFails) {
    try {
        PFPresentationMonitor other;
        FAIL() << "created";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(
            e.what(),
            "Improper use of PFPresentationMonitor class. Use [PFPresentationMonitor instance] instead");
    }
    EXPECT_EQ(&PFPresentationMonitor::instance(), &PFPresentationMonitor::instance());
}

TEST_F(MonitorTest, StartFoundByACyclePostsSwapThenStartAndEndsAfterTheGraceCycles) {
    const int pid = startPowerPoint();
    showPowerPoint(pid, std::nullopt);
    startMonitoring();
    EXPECT_EQ(monitor().detector().currentAppOrTabInFocus(), 3);

    showPowerPoint(pid, kScreen0);
    runCycle();
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{kSwapped, 0, "Microsoft PowerPoint"},
                                                 {kStarted, 0, "Microsoft PowerPoint"}}));
    EXPECT_TRUE(monitor().isPresentationMode());
    EXPECT_EQ(monitor().timeAfterUnpause(), 2);

    // The slide show stops at once; three grace cycles keep it, the fourth ends it.
    showPowerPoint(pid, std::nullopt);
    for (int i = 0; i < 3; ++i) {
        runCycle();
        EXPECT_TRUE(monitor().isPresentationMode()) << "grace cycle " << i;
        EXPECT_EQ(monitor().audienceScreenIndex(), -1);
    }
    EXPECT_TRUE(posted.empty());
    runCycle();
    EXPECT_FALSE(monitor().isPresentationMode());
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{kEnded, -1, "Microsoft PowerPoint"}}));
}

TEST_F(MonitorTest, GraceCycleThatMissesTheSlideShowDropsTheIndexAndTheNextFindingPostsASwap) {
    const int pid = startPowerPoint();
    showPowerPoint(pid, std::nullopt);
    startMonitoring();
    showPowerPoint(pid, kScreen0);
    runCycle();
    takePosted();
    showPowerPoint(pid, std::nullopt);
    runCycle();
    EXPECT_EQ(monitor().audienceScreenIndex(), -1);
    EXPECT_TRUE(monitor().isPresentationMode());
    showPowerPoint(pid, kScreen0);
    runCycle();
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{kSwapped, 0, "Microsoft PowerPoint"}}));
}

TEST_F(MonitorTest, FirstCheckThatFindsASlideShowPostsTheStartWithThePreviousIndex) {
    setScreens({kScreen0, kScreen1});
    const int pid = startPowerPoint();
    showPowerPoint(pid, kScreen1, kScreen0);
    startMonitoring();
    EXPECT_TRUE(monitor().isPresentationMode());
    EXPECT_EQ(monitor().audienceScreenIndex(), 1);
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{kStarted, -1, "Microsoft PowerPoint"}}));
    EXPECT_EQ(monitor().timeAfterUnpause(), 0);
}

TEST_F(MonitorTest, SlideShowMovedToTheOtherScreenPostsOneSwapOnly) {
    setScreens({kScreen0, kScreen1});
    const int pid = startPowerPoint();
    showPowerPoint(pid, std::nullopt);
    startMonitoring();
    showPowerPoint(pid, kScreen0, kScreen1);
    runCycle();
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{kSwapped, 0, "Microsoft PowerPoint"},
                                                 {kStarted, 0, "Microsoft PowerPoint"}}));
    showPowerPoint(pid, kScreen1, kScreen0);
    runCycle();
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{kSwapped, 1, "Microsoft PowerPoint"}}));
}

TEST_F(MonitorTest, WhileASlideShowRunsAnotherApplicationInFrontChangesNothing) {
    const int pid = startPowerPoint();
    showPowerPoint(pid, std::nullopt);
    startMonitoring();
    showPowerPoint(pid, kScreen0);
    runCycle();
    launchInFront("com.example.editor", "Editor");
    for (int i = 0; i < 5; ++i) runCycle();
    EXPECT_TRUE(monitor().isPresentationMode());
    EXPECT_EQ(monitor().detector().currentAppOrTabInFocus(), 3);
    EXPECT_EQ(monitor().frontMostApp()->bundleIdentifier, "com.microsoft.Powerpoint");
}

TEST_F(MonitorTest, AudienceIndexOfAWindowThatCoversNoScreenIsAGuessByScreenCount) {
    struct Case {
        std::vector<Rect> screens;
        Rect window;
        long index;
    } cases[] = {
        {{kScreen0}, rect(10, 10, 500, 500), 0},
        {{kScreen0, kScreen1}, rect(10, 10, 500, 500), 1},
        {{kScreen0, kScreen1, rect(-1920, 0, 1920, 1080)}, rect(0, 0, 0, 0), 1},
        {{kScreen0, kScreen1}, kScreen1, 1},
        {{kScreen0, kScreen1}, kScreen0, 0},
        // A screen above the main one: window-list y = 1080 - 1080 - 1200 = -1200.
        {{kScreen0, rect(0, 1080, 1600, 1200)}, rect(0, -1200, 1600, 1200), 1},
    };
    for (const auto& c : cases) {
        setScreens(c.screens);
        EXPECT_EQ(monitor().screenIndexByCoordsSpecial(c.window), c.index);
    }
}

TEST_F(MonitorTest, ContextsAreCachedUntilTheirApplicationQuits) {
    const int first = launch("com.apple.Safari", "Safari");
    scripting::setApplication(first, {});
    auto context = monitor().safariContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(monitor().safariContext(), context);
    desktop::Workspace::shared().terminateApplication(first);
    EXPECT_FALSE(context->valid());
    EXPECT_FALSE(monitor().safariContext());
    const int second = launch("com.apple.Safari", "Safari");
    auto fresh = monitor().safariContext();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->processId(), second);
    // The termination of another process leaves a context valid.
    desktop::Workspace::shared().terminateApplication(launch("com.example.editor", "Editor"));
    EXPECT_TRUE(fresh->valid());
    // Programs without scripting get no context.
    scripting::setApplication(launch("com.google.Chrome", "Google Chrome"), {.scriptable = false});
    EXPECT_FALSE(monitor().chromeContext());
    EXPECT_FALSE(monitor().keynoteContext());
}

TEST_F(MonitorTest, NextCycleStartsOneSecondAfterTheStartOfTheLastOne) {
    const int pid = safariHangingInTheFirstCycle();
    // Safari answers (with an error) after 0.3 s: the next cycle follows 0.7 s later.
    clock_->advance(std::chrono::milliseconds(300));
    scripting::updateApplication(pid, [](scripting::Model& m) { m.fault = scripting::Fault::None; });
    scripting::releaseHungCalls();
    ASSERT_TRUE(settle([&] { return monitor().completedCycles() == 1; })) << "the answered cycle completes";
    clock_->advance(std::chrono::milliseconds(699));
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(monitor().completedCycles(), 1u);
    clock_->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(settle([&] { return monitor().completedCycles() == 2; })) << "the next cycle comes 1 s after";
}

// A cycle asked for at once (a remote's press while no slide show is known): it runs now when one is
// pending, or right after the one in progress; its block runs once that cycle has posted what it found.
// Before monitoring starts no cycle will come, and the block runs at once.
TEST_F(MonitorTest, ACycleAskedRightAwayRunsNowOrRightAfterTheOneInProgressAndThenTellsItsAsker) {
    bool early = false;
    monitor().cycleRightAway([&] { early = true; });
    EXPECT_TRUE(early) << "no monitoring, no cycle to wait for";

    const int pid = startPowerPoint();
    showPowerPoint(pid, std::nullopt);
    startMonitoring();
    clock_->advance(std::chrono::milliseconds(300));
    platform::RunLoop::main()->runOnce();
    showPowerPoint(pid, kScreen0);
    std::vector<std::string> answers;
    monitor().cycleRightAway([&] { answers.push_back(monitor().isPresentationMode() ? "found" : "none"); });
    ASSERT_TRUE(settle([&] { return !answers.empty(); })) << "the asked cycle tells its asker";
    EXPECT_EQ(answers, std::vector<std::string>{"found"});
    EXPECT_EQ(monitor().completedCycles(), 1u);
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{kSwapped, 0, "Microsoft PowerPoint"},
                                                 {kStarted, 0, "Microsoft PowerPoint"}}));
    // The rhythm goes on from that cycle.
    clock_->advance(std::chrono::milliseconds(999));
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(monitor().completedCycles(), 1u);
    clock_->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(settle([&] { return monitor().completedCycles() == 2; })) << "the next cycle comes 1 s after";
    EXPECT_EQ(answers.size(), 1u) << "told once";
}

TEST_F(MonitorTest, ACycleAskedWhileOneIsInProgressRunsRightAfterIt) {
    const int pid = safariHangingInTheFirstCycle();
    ASSERT_TRUE(monitor().monitoringCycleInProgress());
    std::vector<std::uint64_t> toldAfter;
    monitor().cycleRightAway([&] { toldAfter.push_back(monitor().completedCycles()); });
    scripting::updateApplication(pid, [](scripting::Model& m) { m.fault = scripting::Fault::None; });
    scripting::releaseHungCalls();
    ASSERT_TRUE(settle([&] { return monitor().completedCycles() == 1; }))
        << "the cycle in progress completes";
    EXPECT_TRUE(toldAfter.empty()) << "the cycle in progress may have looked before the asking";
    // No time passes: the asked cycle follows at once.
    ASSERT_TRUE(settle([&] { return !toldAfter.empty(); }))
        << "the asked cycle follows at once and tells its asker";
    EXPECT_EQ(toldAfter, std::vector<std::uint64_t>{2});
}

TEST_F(MonitorTest, PowerPoint2011AudienceScreenComesFromItsScriptingAndAHungPowerPointEndsNothing) {
    // The second screen is not aligned with the main one (window-list y = 900 - 100 - 1080).
    setScreens({rect(0, 0, 1440, 900), rect(1440, 100, 1920, 1080)});
    const int pid = launchInFront("com.microsoft.Powerpoint", "Microsoft PowerPoint",
                                  {{"CFBundleGetInfoString", Value("14.7.7")}});
    scripting::setApplication(
        pid, {.presentations = {{.name = "Deck", .slideShowWindow = scripting::SlideShowWindow{1920, 1080}}},
              .activePresentation = 0});
    desktop::setWindowList({windowOf(pid, "PowerPoint Slide Show - Deck", rect(1440, -280, 1920, 1080)),
                            windowOf(pid, "Deck", rect(100, 100, 800, 600)),
                            windowOf(pid, "Notes", rect(100, 100, 400, 300))});
    startMonitoring();
    EXPECT_TRUE(monitor().isPresentationMode());
    EXPECT_EQ(monitor().detector().currentAppOrTabInFocus(), 2);
    EXPECT_EQ(monitor().audienceScreenIndex(), 1);
    takePosted();

    scripting::updateApplication(pid, [](scripting::Model& m) { m.fault = scripting::Fault::Hang; });
    runHungCycle();
    // PowerPoint not heard: the slide show goes on where it was.
    EXPECT_EQ(monitor().audienceScreenIndex(), 1);
    // Still hung: the next cycle, at once, is not held up, and a cycle that cannot ask ends nothing.
    const auto before = monitor().completedCycles();
    ASSERT_TRUE(settle([&] { return monitor().completedCycles() > before; }))
        << "the next cycle is not held up";
    EXPECT_TRUE(monitor().isPresentationMode());
    EXPECT_EQ(takePosted(), std::vector<Posted>{});

    scripting::updateApplication(pid, [](scripting::Model& m) { m.fault = scripting::Fault::None; });
    scripting::releaseHungCalls();
    ASSERT_TRUE(settle([&] { return !monitor().powerPoint2011Context()->scanInProgress(); }))
        << "the released scan ends";
    runCycle();
    EXPECT_TRUE(monitor().isPresentationMode());
    EXPECT_EQ(monitor().audienceScreenIndex(), 1);
    EXPECT_EQ(takePosted(), std::vector<Posted>{});
}

}  // namespace

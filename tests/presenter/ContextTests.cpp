#include <thread>

#include "Devices/PZDeviceUIHooks.h"
#include "PFDaemonHooks.h"
#include "Presentation/BrowserContexts.h"
#include "Presentation/KeynoteContext.h"
#include "Presentation/PFPresentationDetector.h"
#include "Presentation/PFPresentationLauncher.h"
#include "Presentation/PowerPoint2011Context.h"
#include "PresentationTestSupport.h"
#include "UI/PZTimerWindowController.h"
#include "daemon/ApplicationBundleSupport.h"
#include "platform/core/Log.h"

namespace {


struct Detection {
    AppOrTabCode code = -1;
    std::optional<WindowDescription> window;
    std::optional<WindowDescription> presenter;
    int answers = 0;
};

class ContextTest : public PresentationTest {
  protected:
    // Runs one detection and waits for its answer (exactly one).
    template <class C>
    Detection detect(const std::shared_ptr<C>& context) {
        auto d = std::make_shared<Detection>();
        context->detectPresentation(
            [d](AppOrTabCode code, std::optional<WindowDescription> w, std::optional<WindowDescription> p) {
                d->code = code;
                d->window = std::move(w);
                d->presenter = std::move(p);
                ++d->answers;
            });
        EXPECT_TRUE(settle([&] { return d->answers > 0; }));
        platform::RunLoop::main()->runOnce();
        EXPECT_EQ(d->answers, 1);
        return *d;
    }
    static long boundsIndex(const std::optional<WindowDescription>& w) {
        if (!w) return -2;
        return PFPresentationMonitor::instance().screenIndexByCoordsSpecial(
            convertDictToRect(&w->at(desktop::kCGWindowBounds)));
    }
};

// Keynote: window 10 the document, 11 the audience window (raised, on screen 1), 12 the presenter window
// (raised less, on screen 0).
class KeynoteTest : public ContextTest {
  protected:
    void SetUp() override {
        ContextTest::SetUp();
        setScreens({kScreen0, kScreen1});
        pid_ = launchInFront("com.apple.iWork.Keynote", "Keynote");
        scripting::Model model;
        model.documents = {{.name = "Deck", .slideCount = 12, .currentSlide = 5}};
        scripting::setApplication(pid_, model);
        show(false);
    }
    void show(bool playing, bool presenterWindow = true) {
        std::vector<desktop::WindowInfo> list;
        std::vector<scripting::Window> windows;
        auto add = [&](std::uint32_t id, const char* name, Rect bounds, int layer) {
            auto w = windowOf(pid_, name, bounds, 1.0, true, layer);
            w.number = id;
            list.push_back(w);
            windows.push_back({.id = id, .bounds = bounds, .name = name});
        };
        if (playing) add(11, "Deck", kScreen1, 3);
        if (playing && presenterWindow) add(12, "Presenter", kScreen0, 1);
        add(10, "Deck", rect(200, 100, 900, 700), 0);
        add(13, "Inspector", rect(1200, 100, 300, 700), 0);
        desktop::setWindowList(list);
        scripting::updateApplication(pid_, [&](scripting::Model& m) { m.windows = windows; });
    }
    // Keynote's scripting answers hang (its questions wait) or come as usual.
    void slow(bool hangs) {
        scripting::updateApplication(pid_, [&](scripting::Model& m) {
            m.fault = hangs ? scripting::Fault::Hang : scripting::Fault::None;
        });
    }
    // Lets the hung questions answer and waits for their scan, and for the cycle that came at once
    // behind the hung question (the next one is a second away).
    ::testing::AssertionResult lateAnswerCame() {
        scripting::releaseHungCalls();
        return settle([&] {
            return !monitor().keynoteContext()->scanInProgress() && !monitor().monitoringCycleInProgress();
        });
    }
    int pid_ = 0;
};

TEST_F(KeynoteTest, PlayWindowsCountAfterTwoDetectionsAndAreRemembered) {
    auto keynote = monitor().keynoteContext();
    ASSERT_TRUE(keynote);
    show(true);
    auto first = detect(keynote);
    EXPECT_EQ(first.code, kAppOrTabNone);
    EXPECT_EQ(keynote->detectionThreshold(), 1);
    auto second = detect(keynote);
    EXPECT_EQ(second.code, KeynoteContext::kKeynotePresenting);
    ASSERT_TRUE(second.window && second.presenter);
    EXPECT_EQ(second.window->at(desktop::kCGWindowNumber).integer(), 11);
    EXPECT_EQ(second.presenter->at(desktop::kCGWindowNumber).integer(), 12);
}

TEST_F(KeynoteTest, ALonePlayWindowOnTwoScreensIsThePresenterWindowOnly) {
    auto keynote = monitor().keynoteContext();
    show(true, false);
    detect(keynote);
    auto d = detect(keynote);
    EXPECT_EQ(d.code, kAppOrTabNone);
    EXPECT_EQ(keynote->detectionThreshold(), -1);
    // One screen: the same window is both.
    setScreens({kScreen0});
    desktop::WindowInfo w = windowOf(pid_, "Deck", kScreen0, 1.0, true, 3);
    w.number = 11;
    desktop::setWindowList({w, windowOf(pid_, "Deck", rect(1, 1, 50, 50))});
    scripting::updateApplication(
        pid_, [](scripting::Model& m) { m.windows = {{.id = 11, .bounds = kScreen0, .name = "Deck"}}; });
    detect(keynote);
    d = detect(keynote);
    EXPECT_EQ(d.code, KeynoteContext::kKeynotePresenting);
    EXPECT_EQ(d.window, d.presenter);
}

TEST_F(KeynoteTest, WindowsThatAreNoPlayWindows) {
    struct Case {
        const char* what;
        int layer;
        const char* name;
        bool onScreen;
    } cases[] = {{"level 0", 0, "Deck", true}, {"empty name", 3, "", true}, {"off screen", 3, "Deck", false}};
    setScreens({kScreen0});
    for (const auto& c : cases) {
        PFPresentationMonitor::resetForTesting();
        auto w = windowOf(pid_, c.name, kScreen0, 1.0, c.onScreen, c.layer);
        w.number = 11;
        desktop::setWindowList({w, windowOf(pid_, "Deck", rect(1, 1, 50, 50))});
        scripting::updateApplication(
            pid_, [&](scripting::Model& m) { m.windows = {{.id = 11, .bounds = kScreen0, .name = c.name}}; });
        auto keynote = monitor().keynoteContext();
        detect(keynote);
        EXPECT_EQ(detect(keynote).code, kAppOrTabNone) << c.what;
    }
}

TEST_F(KeynoteTest, NoMoreWindowsThanScreensAnswersAtOnceWithoutScripting) {
    auto keynote = monitor().keynoteContext();
    desktop::setWindowList({windowOf(pid_, "Deck", rect(1, 1, 50, 50))});
    scripting::updateApplication(pid_, [](scripting::Model& m) { m.fault = scripting::Fault::Hang; });
    int answers = 0;
    keynote->detectPresentation([&](AppOrTabCode code, auto, auto presenter) {
        EXPECT_EQ(code, kAppOrTabNone);
        EXPECT_FALSE(presenter);
        ++answers;
    });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(scripting::hungCallCount(), 0u);
}

TEST_F(KeynoteTest, PresentationRunsThroughTwoMissesAndEndsAtTheThird) {
    show(false);
    startMonitoring();
    show(true);
    runCycle();
    EXPECT_TRUE(posted.empty());
    runCycle();
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{kPResentationDisplaySwappedNotification, 1, "Keynote"},
                                                 {kPresentationModeStartedNotification, 1, "Keynote"}}));
    auto keynote = monitor().keynoteContext();
    show(false);
    // Grace cycles of the monitor; Keynote keeps presenting with its remembered windows for two misses.
    for (int i = 0; i < 3; ++i) runCycle();
    EXPECT_EQ(keynote->detectionThreshold(), -1);
    EXPECT_FALSE(keynote->currentDetectedWindow());
    runCycle();
    EXPECT_EQ(takePosted().back(), (Posted{kPresentationModeEndedNotification, -1, "Keynote"}));
    EXPECT_FALSE(monitor().lastEndDoubtful()) << "Keynote itself said the play windows are gone";
}

// A cycle that does not hear Keynote (its question held back past the time-out) tells nothing about
// the slide show: the show goes on where it was, nothing is announced, and the cycles that come at
// once while the question still runs count for nothing. Heard again, Keynote still shows it. Only
// two such cycles in a row end the show, and that end is marked doubtful: found again, it starts anew.
TEST_F(KeynoteTest, ACycleThatDoesNotHearKeynoteNeverEndsTheShowAlone) {
    startMonitoring();
    show(true);
    runCycle();
    runCycle();
    ASSERT_TRUE(monitor().isPresentationMode());
    for (int i = 0; i < 3; ++i) runCycle();  // the grace cycles of a start
    takePosted();

    slow(true);
    runHungCycle();
    auto cycles = monitor().completedCycles();
    ASSERT_TRUE(settle([&] { return monitor().completedCycles() > cycles; }))
        << "the cycle after comes at once";
    runCycle();
    EXPECT_TRUE(monitor().isPresentationMode());
    EXPECT_EQ(monitor().audienceScreenIndex(), 1);
    slow(false);
    ASSERT_TRUE(lateAnswerCame());
    runCycle();
    EXPECT_TRUE(monitor().isPresentationMode());
    EXPECT_EQ(takePosted(), std::vector<Posted>{}) << "no end, no new start, no screen change";

    // Keynote slow twice in a row: its first late answer comes, the next question is late again.
    slow(true);
    runHungCycle();
    cycles = monitor().completedCycles();
    ASSERT_TRUE(settle([&] { return monitor().completedCycles() > cycles; }));
    EXPECT_TRUE(monitor().isPresentationMode());
    ASSERT_TRUE(lateAnswerCame());
    runHungCycle();
    EXPECT_FALSE(monitor().isPresentationMode());
    EXPECT_TRUE(monitor().lastEndDoubtful());
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{kPresentationModeEndedNotification, -1, "Keynote"}}));
    slow(false);
    ASSERT_TRUE(lateAnswerCame());
    runCycle();
    EXPECT_EQ(takePosted(), (std::vector<Posted>{{kPResentationDisplaySwappedNotification, 1, "Keynote"},
                                                 {kPresentationModeStartedNotification, 1, "Keynote"}}));
}

// The countdown of the presentation timer through Keynote's slow cycles: one held back neither ends
// the show nor starts the countdown again; two in a row end it as doubtful, and the show found again
// a second later goes on counting from where the countdown stood, the seconds between counted.
TEST_F(KeynoteTest, AHeldBackCycleNeitherEndsTheShowNorRestartsItsCountdown) {
    struct Cleanup {
        ~Cleanup() {
            PZTimerWindowController::resetForTesting();
            removeApplicationBundle();
            PZDeviceUIHooks::reset();
        }
    } cleanup;
    PFInstallDaemonHooks();
    installApplicationBundle();
    PZTimerWindowController::connectedDevicesHook() = [] { return 1; };
    ASSERT_TRUE(PZSettings::sharedInstance().userSettings());
    PZSettings::sharedInstance().userSettings()->setObject(kTimerEnabledKey, Value(true));
    PZSettings::sharedInstance().userSettings()->setObject(kTimerIndexKey, Value(std::int64_t{0}));
    auto& timer = PZTimerWindowController::sharedInstance();
    const auto nextCycleAtOnce = [&] {
        const auto cycles = monitor().completedCycles();
        return settle([&] { return monitor().completedCycles() > cycles; });
    };
    startMonitoring();
    show(true);
    runCycle();
    runCycle();
    ASSERT_EQ(timer.state(), PZTimerWindowController::kStateReady);
    const auto length = timer.remaining();
    timer.onPlayPause();  // the countdown starts with the show, as at the first press
    for (int i = 0; i < 3; ++i) runCycle();
    takePosted();

    slow(true);
    runHungCycle();
    ASSERT_TRUE(nextCycleAtOnce());
    slow(false);
    ASSERT_TRUE(lateAnswerCame());
    runCycle();
    EXPECT_EQ(takePosted(), std::vector<Posted>{}) << "the show neither ended nor started again";
    EXPECT_EQ(timer.state(), PZTimerWindowController::kStateRunning);
    EXPECT_LE(timer.remaining(), length - 6) << timer.timeText();

    const auto before = timer.remaining();
    slow(true);
    runHungCycle();
    ASSERT_TRUE(nextCycleAtOnce());
    ASSERT_TRUE(lateAnswerCame());
    runHungCycle();
    ASSERT_FALSE(monitor().isPresentationMode()) << "two cycles in a row without Keynote end the show";
    EXPECT_EQ(timer.state(), PZTimerWindowController::kStateOff);
    slow(false);
    ASSERT_TRUE(lateAnswerCame());
    runCycle();
    ASSERT_TRUE(monitor().isPresentationMode());
    // Counting on from where it stood (its ticks on the way included), not waiting at the full length.
    EXPECT_EQ(timer.state(), PZTimerWindowController::kStateRunning);
    EXPECT_LE(timer.remaining(), before - 5) << timer.timeText();
    EXPECT_GE(timer.remaining(), before - 7) << timer.timeText();
}

// The main loop came late (a busy machine) while Keynote answered in time: the answer waiting on the
// main queue is Keynote's, not a question that timed out.
TEST_F(KeynoteTest, AnAnswerThatWaitsForALateMainLoopIsHeard) {
    startMonitoring();
    show(true);
    runCycle();
    runCycle();
    for (int i = 0; i < 3; ++i) runCycle();
    takePosted();
    ASSERT_TRUE(monitor().isPresentationMode());
    const auto before = monitor().completedCycles();
    clock_->advance(std::chrono::seconds(1));
    platform::RunLoop::main()->runOnce();
    ASSERT_TRUE(monitor().monitoringCycleInProgress());
    // The scan ends on its thread while the main loop does nothing; then the loop comes back late.
    for (int i = 0; i < 5000 && monitor().keynoteContext()->scanInProgress(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(monitor().keynoteContext()->scanInProgress());
    clock_->advance(ScriptingBridgeContext::kScanTimeout);
    ASSERT_TRUE(settle([&] { return monitor().completedCycles() > before; }));
    EXPECT_EQ(monitor().detector().answerMissing(), ScriptingBridgeContext::MissingAnswer::None);
    EXPECT_TRUE(monitor().isPresentationMode());
    EXPECT_EQ(takePosted(), std::vector<Posted>{});
}

TEST_F(KeynoteTest, AHungKeynoteMakesEachCycleAnswerNoPresentationAndMonitoringGoesOn) {
    startMonitoring();
    show(true);
    scripting::updateApplication(pid_, [](scripting::Model& m) { m.fault = scripting::Fault::Hang; });
    runHungCycle();
    EXPECT_EQ(monitor().audienceScreenIndex(), -1);
    // The cycle that took longer than a second is followed at once; the scan still hangs, so it is skipped.
    const auto before = monitor().completedCycles();
    ASSERT_TRUE(settle([&] { return monitor().completedCycles() > before; }));
    EXPECT_EQ(scripting::hungCallCount(), 1u) << "no second scan queued behind the hung one";
    for (int i = 0; i < 3; ++i) runCycle();
    EXPECT_FALSE(monitor().isPresentationMode());
    // Keynote answers again: the presentation is found.
    scripting::updateApplication(pid_, [](scripting::Model& m) { m.fault = scripting::Fault::None; });
    scripting::releaseHungCalls();
    ASSERT_TRUE(settle([&] { return !monitor().keynoteContext()->scanInProgress(); }));
    runCycle();
    runCycle();
    EXPECT_TRUE(monitor().isPresentationMode());
}

TEST_F(KeynoteTest, AFailingKeynoteDecidesFromTheWindowsFoundBeforeTheFailure) {
    auto keynote = monitor().keynoteContext();
    show(true);
    scripting::updateApplication(pid_, [](scripting::Model& m) { m.fault = scripting::Fault::Fail; });
    auto d = detect(keynote);
    EXPECT_EQ(d.code, kAppOrTabNone);
    EXPECT_EQ(keynote->detectionThreshold(), -1) << "a scan without windows counts as a miss";
}

TEST_F(KeynoteTest, StartsFromTheCurrentSlideAndWithoutADocumentStartsNothing) {
    auto keynote = monitor().keynoteContext();
    std::optional<bool> started;
    keynote->startPresentationFromCurrentSlide([&](bool s) { started = s; });
    ASSERT_TRUE(settle([&] { return started.has_value(); }));
    EXPECT_TRUE(*started);
    EXPECT_TRUE(scripting::application(pid_)->playing);
    EXPECT_EQ(scripting::application(pid_)->playingFromSlide, 5);

    scripting::updateApplication(pid_, [](scripting::Model& m) {
        m.documents.clear();
        m.playing = false;
    });
    std::vector<std::string> warnings;
    platform::setLogSink([&](platform::LogLevel level, std::string_view line) {
        if (level == platform::LogLevel::Warning) warnings.emplace_back(line);
    });
    started.reset();
    keynote->startPresentationFromCurrentSlide([&](bool s) { started = s; });
    ASSERT_TRUE(settle([&] { return started.has_value(); }));
    platform::setLogSink({});
    EXPECT_FALSE(*started);
    EXPECT_FALSE(scripting::application(pid_)->playing);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.front().find("no open document"), std::string::npos);
}

// Browsers: window-list entries and scripting windows per case.
struct BrowserCase {
    const char* what;
    BrowserContext::Kind kind;
    bool presentationMode;
    std::vector<scripting::Window> windows;  // scripting windows, front first
    std::vector<desktop::WindowInfo> list;   // window-list entries (owner filled in)
    AppOrTabCode code;
    long windowIndex;  // audience screen of the reported window; -2 none
};

desktop::WindowInfo entry(std::optional<std::string> name, Rect bounds, std::optional<double> alpha,
                          std::optional<bool> onScreen) {
    desktop::WindowInfo w;
    w.name = std::move(name);
    w.bounds = bounds;
    w.alpha = alpha;
    w.onScreen = onScreen;
    w.layer = 0;
    return w;
}

scripting::Window tab(const char* title, const char* url = "", Rect bounds = rect(100, 100, 800, 600),
                      bool visible = true) {
    return {.id = 1, .bounds = bounds, .name = title, .visible = visible, .tab = {title, url}};
}

class BrowserTest : public ContextTest {};

TEST_F(BrowserTest, DetectionByTitleAddressAndFullScreenWindow) {
    using K = BrowserContext::Kind;
    const auto slides = "Deck - Google Slides";
    const BrowserCase cases[] = {
        {"Safari slides, front entries opaque",
         K::Safari,
         false,
         {tab(slides)},
         {entry("", kScreen1, 1.0, true), entry(slides, kScreen1, 1.0, true)},
         9,
         -2},
        {"Safari slides full screen on screen 1",
         K::Safari,
         false,
         {tab(slides, "", kScreen1)},
         {entry("", kScreen1, 0.0, true), entry(slides, kScreen1, 1.0, true)},
         9,
         1},
        {"Safari ordinary second window keeps the code",
         K::Safari,
         false,
         {tab(slides), tab("News")},
         {entry("", kScreen1, 1.0, true), entry(slides, rect(100, 100, 800, 600), 1.0, true)},
         9,
         -2},
        {"Safari hidden windows only",
         K::Safari,
         false,
         {tab(slides, "", kScreen0, false)},
         {},
         kAppOrTabNone,
         -2},
        {"Chrome front page only without presentation",
         K::Chrome,
         false,
         {tab("News"), tab(slides)},
         {entry("", kScreen1, 1.0, true), entry(slides, kScreen1, 1.0, true)},
         kAppOrTabNone,
         -2},
        {"Chrome second window while presenting",
         K::Chrome,
         true,
         {tab("News"), tab(slides)},
         {entry("", kScreen1, 1.0, true), entry(slides, kScreen1, 1.0, true)},
         10,
         1},
        {"Chrome full screen at 1920x1080",
         K::Chrome,
         false,
         {tab(slides)},
         {entry("", kScreen0, 0.05, std::nullopt), entry(slides, kScreen0, 1.0, true)},
         10,
         0},
        {"Chrome one point short",
         K::Chrome,
         false,
         {tab(slides)},
         {entry("", kScreen0, 1.0, true), entry(slides, rect(0, 0, 1920, 1079), 1.0, true)},
         10,
         -2},
        {"Chrome Prezi viewer by address",
         K::Chrome,
         false,
         {tab("Talk", "https://prezi.com/view/abc")},
         {entry("", kScreen0, 1.0, true), entry("Talk", kScreen0, 1.0, true)},
         19,
         0},
        {"Chrome PowerPoint Online",
         K::Chrome,
         false,
         {tab("Deck.pptx Microsoft PowerPoint Online")},
         {},
         5,
         -2},
        {"Firefox Prezi tab never full screen",
         K::Firefox,
         false,
         {tab("Talk | Prezi")},
         {entry("Talk | Prezi", kScreen0, 1.0, true)},
         kAppOrTabNone,
         -2},
        {"Firefox slides full screen",
         K::Firefox,
         false,
         {tab(slides)},
         {entry(slides, kScreen1, 1.0, true)},
         11,
         1},
        {"Firefox PowerPoint Online not opaque",
         K::Firefox,
         false,
         {tab("Deck Microsoft PowerPoint Online")},
         {entry("Deck Microsoft PowerPoint Online", kScreen0, 0.5, false)},
         6,
         0},
        {"Firefox without window-list entries", K::Firefox, false, {tab(slides)}, {}, kAppOrTabNone, -2},
        {"Firefox on Prezi Next in a window",
         K::Firefox,
         false,
         {tab("Talk on Prezi Next")},
         {entry("Talk on Prezi Next", rect(100, 100, 800, 600), 1.0, true)},
         20,
         -2},
    };
    const char* ids[] = {"com.apple.Safari", "com.google.Chrome", "org.mozilla.firefox"};
    setScreens({kScreen0, kScreen1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        desktop::Workspace::shared().resetForTesting();
        PFPresentationMonitor::resetForTesting();
        const int pid = launchInFront(ids[static_cast<int>(c.kind)], "Browser");
        // A slide show found by the first check puts the monitor in presentation mode.
        if (c.presentationMode)
            scripting::setApplication(pid, {.windows = {c.windows.back()}});
        else
            scripting::setApplication(pid, {.windows = c.windows});
        auto list = c.list;
        for (auto& w : list) w.ownerPid = pid;
        desktop::setWindowList(list);
        std::shared_ptr<BrowserContext> context;
        switch (c.kind) {
            case BrowserContext::Kind::Safari:
                context = monitor().safariContext();
                break;
            case BrowserContext::Kind::Chrome:
                context = monitor().chromeContext();
                break;
            default:
                context = monitor().firefoxContext();
                break;
        }
        ASSERT_TRUE(context);
        if (c.presentationMode) {
            monitor().startMonitoring();
            settle([&] { return monitor().slideshowState() != 0; });
            ASSERT_TRUE(monitor().isPresentationMode());
            scripting::setApplication(pid, {.windows = c.windows});
        }
        auto d = detect(context);
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(boundsIndex(d.window), c.windowIndex);
        EXPECT_FALSE(d.presenter);
    }
}

TEST_F(BrowserTest, SafariFullScreenOnAScreenBelowTheMainOneIsRecordedInTheWindowListSpace) {
    // The second screen reaches above the main one: in the window-list space it starts at y = 900 - (-100) -
    // 1080.
    setScreens({rect(0, 0, 1440, 900), rect(1440, -100, 1920, 1080)});
    const Rect secondTopLeft = rect(1440, -80, 1920, 1080);
    const int pid = launchInFront("com.apple.Safari", "Safari");
    scripting::setApplication(pid, {.windows = {tab("Deck - Google Slides", "", secondTopLeft)}});
    std::vector<desktop::WindowInfo> list = {entry("", secondTopLeft, 0.0, true),
                                             entry("Deck - Google Slides", secondTopLeft, 1.0, true)};
    for (auto& w : list) w.ownerPid = pid;
    desktop::setWindowList(list);
    auto d = detect(monitor().safariContext());
    ASSERT_TRUE(d.window);
    EXPECT_EQ(convertDictToRect(&d.window->at(desktop::kCGWindowBounds)), secondTopLeft);
    EXPECT_EQ(boundsIndex(d.window), 1);
}

TEST_F(BrowserTest, FailingOrHungBrowserAnswersNothingFoundOnce) {
    const int pid = launchInFront("com.google.Chrome", "Google Chrome");
    scripting::setApplication(pid,
                              {.windows = {tab("Deck - Google Slides")}, .fault = scripting::Fault::Fail});
    auto chrome = monitor().chromeContext();
    auto failed = detect(chrome);
    EXPECT_EQ(failed.code, kAppOrTabNone);

    scripting::updateApplication(pid, [](scripting::Model& m) { m.fault = scripting::Fault::Hang; });
    int answers = 0;
    AppOrTabCode code = -1;
    chrome->detectPresentation([&](AppOrTabCode c, auto, auto) {
        code = c;
        ++answers;
    });
    ASSERT_TRUE(settle([] { return scripting::hungCallCount() == 1; }));
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(answers, 0);
    clock_->advance(ScriptingBridgeContext::kScanTimeout);
    ASSERT_TRUE(settle([&] { return answers > 0; }));
    EXPECT_EQ(code, kAppOrTabNone);
    // The late end of the hung scan answers nobody a second time.
    scripting::releaseHungCalls();
    ASSERT_TRUE(settle([] { return scripting::hungCallCount() == 0; }));
    platform::RunLoop::main()->runFor(std::chrono::seconds(5));
    EXPECT_EQ(answers, 1);
}

TEST_F(ContextTest, TitleAndAddressRules) {
    struct Case {
        const char* title;
        bool slides;
    } titles[] = {{"Deck - Google Slides", true},
                  {"Deck - Google\u00A0Slides", true},
                  {"Deck - Google Slides - Work", true},
                  {"Google Slides", false},
                  {"Plan - Presentazioni Google", true},
                  {"Deck - Google スライド", true},
                  {"", false}};
    for (const auto& c : titles)
        EXPECT_EQ(ScriptingBridgeContext::titleHasSlidesSubstring(c.title), c.slides) << c.title;

    struct Url {
        const char* url;
        int browser;
        AppOrTabCode code;
    } urls[] = {{"https://prezi.com/view/x", 2, 19},    {"https://prezi.com/view/x", 3, 18},
                {"https://prezi.com/view/x", 4, 20},    {"https://prezi.com/view/x", 5, 21},
                {"https://prezi.com/p/x/edit/", 2, 16}, {"https://prezi.com/p/x/edit/", 3, 15},
                {"https://prezi.com/p/x/edit/", 4, 17}, {"https://example.com/view/x", 2, 21},
                {"http://prezi.com/view/x", 2, 21},     {"https://prezi.com/p/x/", 2, 21}};
    for (const auto& u : urls)
        EXPECT_EQ(ScriptingBridgeContext::canTabPresentWithUrl(u.url, u.browser), u.code) << u.url;
}

TEST_F(ContextTest, PowerPoint2011AudienceScreenIsTheLastScreenOfTheSlideShowSize) {
    const ScreenFrames screens = {kScreen0, rect(1920, 0, 1280, 800), rect(-1280, 0, 1280, 800)};
    EXPECT_EQ(PowerPoint2011Context::screenWithSize(1280, 800, screens), screens[2]);
    EXPECT_EQ(PowerPoint2011Context::screenWithSize(1000, 700, screens), Rect{});

    setScreens(screens);
    const int pid = launch("com.microsoft.Powerpoint", "Microsoft PowerPoint");
    scripting::setApplication(
        pid, {.presentations = {{.name = "Deck", .slideShowWindow = scripting::SlideShowWindow{1280, 800}}},
              .activePresentation = 0});
    auto context = monitor().powerPoint2011Context();
    ASSERT_TRUE(context);
    std::optional<std::optional<Rect>> bounds;
    context->audienceScreenBounds([&](std::optional<Rect> b) { bounds = b; });
    ASSERT_TRUE(settle([&] { return bounds.has_value(); }));
    EXPECT_EQ(*bounds, std::optional<Rect>(screens[2]));

    scripting::updateApplication(pid, [](scripting::Model& m) { m.activePresentation.reset(); });
    bounds.reset();
    context->audienceScreenBounds([&](std::optional<Rect> b) { bounds = b; });
    ASSERT_TRUE(settle([&] { return bounds.has_value(); }));
    EXPECT_EQ(*bounds, std::optional<Rect>(Rect{})) << "no slide show window";

    scripting::updateApplication(pid, [](scripting::Model& m) { m.fault = scripting::Fault::Fail; });
    bounds.reset();
    context->audienceScreenBounds([&](std::optional<Rect> b) { bounds = b; });
    ASSERT_TRUE(settle([&] { return bounds.has_value(); }));
    EXPECT_FALSE(bounds->has_value()) << "a failure is told apart from no screen";
}

}  // namespace

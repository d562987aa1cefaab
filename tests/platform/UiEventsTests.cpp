#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Bundle.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PropertyList.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Scripting.h"
#include "platform/desktop/Workspace.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

using platform::Point;
using platform::Rect;
namespace ui = platform::ui;
namespace T = platform::ui::EventType;

namespace {

// A view that writes each event it takes as "<name> <kind> x,y" (x, y in its own coordinates).
class LoggingView : public ui::View {
public:
    LoggingView(Rect frame, std::string name, std::vector<std::string>& log, bool handles = true)
        : View(frame), name_(std::move(name)), log_(log), handles_(handles) {}
    bool focusable = false;
    bool refusesToResign = false;
    bool flipped = false;

    bool acceptsFirstResponder() const override { return focusable; }
    bool resignFirstResponder() override { return !refusesToResign; }
    bool isFlipped() const override { return flipped; }
    void mouseDown(const ui::Event& e) override {
        if (note("down", e)) Responder::mouseDown(e);
    }
    void mouseDragged(const ui::Event& e) override {
        if (note("dragged", e)) Responder::mouseDragged(e);
    }
    void mouseUp(const ui::Event& e) override {
        if (note("up", e)) Responder::mouseUp(e);
    }
    void mouseMoved(const ui::Event& e) override {
        if (note("moved", e)) Responder::mouseMoved(e);
    }
    void mouseEntered(const ui::Event& e) override { note("entered", e); }
    void mouseExited(const ui::Event& e) override { note("exited", e); }
    void scrollWheel(const ui::Event& e) override {
        if (note("scroll", e)) Responder::scrollWheel(e);
    }
    void keyDown(const ui::Event& e) override {
        log_.push_back(name_ + " key " + e.characters);
        if (!handles_) Responder::keyDown(e);
    }

private:
    // True when the event is to go on up the chain.
    bool note(const char* kind, const ui::Event& e) {
        const Point p = convertPointFromWindow(e.locationInWindow);
        log_.push_back(name_ + " " + kind + " " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
        return !handles_;
    }
    std::string name_;
    std::vector<std::string>& log_;
    bool handles_;
};

class LoggingWindow : public ui::Window {
public:
    LoggingWindow(Rect frame, std::vector<std::string>& log, std::string name = "window")
        : Window(frame, kBorderlessStyle, kBufferedBacking, false), log_(log), name_(std::move(name)) {}
    bool keyable = true;
    bool canBecomeKeyWindow() const override { return keyable; }
    void mouseDown(const ui::Event&) override { log_.push_back(name_ + " down"); }
    void keyDown(const ui::Event& e) override { log_.push_back(name_ + " key " + e.characters); }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

class UiEventsTest : public VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::desktop::resetForTesting();
        ui::resetEventsForTesting();
    }
    void TearDown() override {
        ui::resetEventsForTesting();
        VirtualClockTest::TearDown();
    }
    // A window at (100, 100), 200 x 100, whose content view is "content" with a child "child" at
    // (10, 10) 50 x 30.
    std::unique_ptr<LoggingWindow> makeWindow(bool childHandles = true) {
        auto w = std::make_unique<LoggingWindow>(Rect{{100, 100}, 200, 100}, log);
        content = std::make_shared<LoggingView>(Rect{}, "content", log);
        child = std::make_shared<LoggingView>(Rect{{10, 10}, 50, 30}, "child", log, childHandles);
        content->addSubview(child);
        w->setContentView(content);
        w->orderFront();
        return w;
    }
    // Makes the main bundle one with the identifier "com.example.own" in the folder.
    static bool ownBundle(const TempRoot& root) {
        const std::string app = root.path() + "/Own.app/Contents";
        std::filesystem::create_directories(app);
        if (!platform::writePropertyList(
                app + "/Info.plist",
                platform::Value(platform::Value::Dictionary{{"CFBundleIdentifier", "com.example.own"}})))
            return false;
        platform::Bundle::setMain(platform::Bundle::atPath(root.path() + "/Own.app"));
        return true;
    }
    std::vector<std::string> log;
    std::shared_ptr<LoggingView> content;
    std::shared_ptr<LoggingView> child;
};

TEST_F(UiEventsTest, MouseEventsGoToTheViewThatTookTheDown) {
    auto w = makeWindow();
    ui::postMouseEvent(T::LeftMouseDown, {115, 115});
    ui::postMouseEvent(T::LeftMouseDragged, {250, 180});  // outside the child: still its drag
    ui::postMouseEvent(T::LeftMouseUp, {260, 150});
    ui::postMouseEvent(T::LeftMouseDown, {200, 180});
    ui::postScrollEvent({120, 120}, 0, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"child down 5,5", "child dragged 140,70", "child up 150,40",
                                             "content down 100,80", "child scroll 10,10"}));
}

TEST_F(UiEventsTest, UnhandledEventsClimbTheResponderChainToTheWindow) {
    auto w = makeWindow(false);
    content = nullptr;  // the window keeps its views
    ui::postMouseEvent(T::LeftMouseDown, {115, 115});
    EXPECT_EQ(log, (std::vector<std::string>{"child down 5,5", "content down 15,15"}));
    log.clear();
    child->focusable = true;
    ASSERT_TRUE(w->makeFirstResponder(child.get()));
    ui::postKeyDown(0, "a");
    EXPECT_EQ(log, (std::vector<std::string>{"child key a", "content key a"}));
    log.clear();
    // Without a handling view, the window takes the key itself.
    auto bare = std::make_unique<LoggingWindow>(Rect{{500, 500}, 10, 10}, log, "bare");
    bare->makeKeyAndOrderFront();
    ui::postKeyDown(0, "b");
    EXPECT_EQ(log, (std::vector<std::string>{"bare key b"}));
}

TEST_F(UiEventsTest, MouseEventsFindTheirWindowByLevelThenOrder) {
    std::vector<std::string> ignored;
    auto low = std::make_unique<LoggingWindow>(Rect{{0, 0}, 100, 100}, log, "low");
    auto high = std::make_unique<LoggingWindow>(Rect{{50, 50}, 100, 100}, log, "high");
    auto glass = std::make_unique<LoggingWindow>(Rect{{0, 0}, 200, 200}, log, "glass");
    high->setLevel(ui::Window::kFloatingLevel);
    glass->setLevel(2147483631);
    glass->setIgnoresMouseEvents(true);
    high->orderFront();
    low->orderFront();
    glass->orderFront();
    EXPECT_EQ(ui::Window::orderedWindows(), (std::vector<ui::Window*>{glass.get(), high.get(), low.get()}));
    ui::clickAt({75, 75});
    ui::clickAt({25, 25});
    high->setLevel(ui::Window::kNormalLevel);
    high->orderBack();
    ui::clickAt({75, 75});
    high->orderOut();
    ui::clickAt({120, 120});  // nothing there now
    EXPECT_EQ(log, (std::vector<std::string>{"high down", "low down", "low down"}));
}

// A window the presenter drags comes to the front, even over a window raised above it (the settings
// over the timer), and stays in front of those of its level once dropped.
TEST_F(UiEventsTest, AWindowBeingDraggedComesToTheFront) {
    class Movable : public ui::Window {
      public:
        using Window::Window;
        void mouseDragged(const ui::Event& e) override { setFrameOrigin({e.screenLocation.x - 10, 0}); }
    };
    Movable timer({{0, 0}, 100, 100}, ui::Window::kBorderlessStyle, ui::Window::kBufferedBacking, false);
    ui::Window settings({{60, 0}, 200, 100}, ui::Window::kTitledStyle, ui::Window::kBufferedBacking, false);
    ui::Window raised({{300, 0}, 100, 100}, ui::Window::kTitledStyle, ui::Window::kBufferedBacking, false);
    timer.setLevel(14);
    settings.setLevel(14);
    raised.setLevel(20);
    timer.orderFront();
    settings.orderFront();
    raised.orderFront();
    ui::moveMouseTo({10, 10});
    ui::postMouseEvent(T::LeftMouseDown, {10, 10});
    ui::postMouseEvent(T::LeftMouseDragged, {80, 10});
    ui::postMouseEvent(T::LeftMouseDragged, {310, 10});
    EXPECT_EQ(ui::Window::orderedWindows(), (std::vector<ui::Window*>{&timer, &raised, &settings}));
    ui::postMouseEvent(T::LeftMouseDragged, {80, 10});
    ui::postMouseEvent(T::LeftMouseUp, {80, 10});
    EXPECT_EQ(ui::Window::orderedWindows(), (std::vector<ui::Window*>{&raised, &timer, &settings}));
    EXPECT_EQ(ui::windowAtPoint({100, 50}), &timer);
}

TEST_F(UiEventsTest, ClickingMakesAWindowKeyWhenItCanBe) {
    auto a = std::make_unique<LoggingWindow>(Rect{{0, 0}, 100, 100}, log, "a");
    auto b = std::make_unique<LoggingWindow>(Rect{{200, 0}, 100, 100}, log, "b");
    b->keyable = false;
    a->orderFront();
    b->orderFront();
    EXPECT_EQ(ui::Window::keyWindow(), nullptr);
    ui::clickAt({50, 50});
    EXPECT_TRUE(a->isKeyWindow());
    EXPECT_TRUE(a->isMainWindow());
    ui::clickAt({250, 50});
    EXPECT_TRUE(a->isKeyWindow()) << "a window that cannot be key leaves the key window as it is";

    int closes = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        nullptr, ui::kWindowWillCloseNotification, a.get(), [&](const platform::Notification&) {
            ++closes;
            EXPECT_TRUE(a->isVisible()) << "told before it goes";
        });
    a->close();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(a->isVisible());
    EXPECT_EQ(ui::Window::keyWindow(), nullptr);
    ui::postKeyDown(0, "x");  // no key window: dropped
    EXPECT_EQ(log, (std::vector<std::string>{"a down", "b down"}));
}

TEST_F(UiEventsTest, FocusMovesOnlyWhereAccepted) {
    auto w = makeWindow();
    auto second = std::make_shared<LoggingView>(Rect{{100, 10}, 50, 30}, "second", log);
    auto hidden = std::make_shared<LoggingView>(Rect{{160, 10}, 20, 20}, "hidden", log);
    content->addSubview(second);
    content->addSubview(hidden);
    hidden->focusable = true;
    hidden->setHidden(true);
    EXPECT_FALSE(w->makeFirstResponder(child.get())) << "the child does not accept the focus";
    child->focusable = true;
    second->focusable = true;
    ui::clickAt({115, 115});
    EXPECT_EQ(w->firstResponder(), child.get()) << "a click focuses a view that accepts";
    w->selectNextKeyView();
    EXPECT_EQ(w->firstResponder(), second.get());
    w->selectNextKeyView();
    EXPECT_EQ(w->firstResponder(), child.get()) << "hidden views are skipped, the order wraps";
    w->selectPreviousKeyView();
    EXPECT_EQ(w->firstResponder(), second.get());
    second->setNextKeyView(child.get());
    second->refusesToResign = true;
    EXPECT_FALSE(w->makeFirstResponder(nullptr));
    EXPECT_EQ(w->firstResponder(), second.get());
    second->refusesToResign = false;
    EXPECT_TRUE(w->makeFirstResponder(nullptr));
    EXPECT_EQ(w->firstResponder(), w.get());
    LoggingWindow other({{0, 0}, 10, 10}, log);
    EXPECT_FALSE(other.makeFirstResponder(child.get())) << "a view of another window";
}

TEST_F(UiEventsTest, TrackingAreasReportEnteringLeavingAndMoving) {
    auto w = makeWindow();
    using namespace ui::TrackingOption;
    child->addTrackingArea({{0, 0}, 25, 30}, MouseEnteredAndExited | ActiveAlways, 1);
    child->addTrackingArea({{25, 0}, 25, 30}, MouseEnteredAndExited | MouseMoved | ActiveAlways, 2);
    content->addTrackingArea({}, MouseEnteredAndExited | ActiveInKeyWindow | InVisibleRect);
    ui::moveMouseTo({112, 112});  // left half of the child; the window is not key
    ui::moveMouseTo({140, 112});  // right half
    ui::moveMouseTo({142, 113});
    ui::moveMouseTo({0, 0});      // out of the window
    EXPECT_EQ(log, (std::vector<std::string>{"child entered 2,2", "child exited 30,2", "child entered 30,2",
                                             "child moved 30,2", "child moved 32,3", "child exited -110,-110"}));
    log.clear();
    w->makeKeyWindow();
    w->setFrame({{100, 100}, 300, 100}, false);  // the visible-rect area grows with the view
    ui::moveMouseTo({350, 150});
    child->setHidden(true);
    ui::moveMouseTo({351, 150});
    EXPECT_EQ(log, (std::vector<std::string>{"content entered 250,50"}));
}

TEST_F(UiEventsTest, HoverInAreasWaitsForTheEndOfADrag) {
    auto w = makeWindow();
    using namespace ui::TrackingOption;
    content->addTrackingArea({{100, 0}, 100, 100}, MouseEnteredAndExited | ActiveAlways);
    child->addTrackingArea({}, MouseEnteredAndExited | ActiveAlways | InVisibleRect | EnabledDuringMouseDrag);
    ui::dragFrom({250, 150}, {115, 115}, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"content entered 150,50", "content down 150,50", "content dragged 15,15",
                                             "child entered 5,5", "content up 15,15", "content exited 15,15"}))
        << "only the child's area follows the drag; the content's hears of the exit after the up";
}

TEST_F(UiEventsTest, LocalMonitorsSeeEventsFirst) {
    auto w = makeWindow();
    std::vector<std::uint32_t> seen;
    const auto swallow = ui::addLocalMonitorForEvents(ui::eventMask(T::LeftMouseDown), [&](const ui::Event& e) {
        seen.push_back(e.type);
        EXPECT_EQ(e.window, w.get()) << "the event names its window";
        EXPECT_EQ(e.locationInWindow, (Point{15, 15}));
        return std::optional<ui::Event>();
    });
    std::vector<Point> elsewhere;
    const auto global = ui::addGlobalMonitorForEvents(ui::eventMask(T::LeftMouseDown), [&](const ui::Event& e) {
        EXPECT_EQ(e.window, nullptr);
        elsewhere.push_back(e.screenLocation);
    });
    const auto retype = ui::addLocalMonitorForEvents(ui::eventMask(T::KeyDown), [&](const ui::Event& e) {
        seen.push_back(e.type);
        auto changed = e;
        changed.characters = "z";
        return std::optional<ui::Event>(changed);
    });
    ui::clickAt({115, 115});
    EXPECT_TRUE(log.empty()) << "the down was swallowed, so the up has no view and ends at the window";
    w->makeKeyWindow();
    ui::postKeyDown(0, "a");
    ui::clickAt({500, 500});  // another application's window: the global monitor hears of it
    ui::removeMonitor(swallow);
    ui::removeMonitor(retype);
    ui::removeMonitor(global);
    ui::clickAt({500, 500});
    EXPECT_EQ(elsewhere, (std::vector<Point>{{500, 500}}));
    ui::clickAt({115, 115});
    ui::postKeyDown(0, "b");
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{T::LeftMouseDown, T::KeyDown}));
    EXPECT_EQ(log, (std::vector<std::string>{"window key z", "child down 5,5", "child up 5,5",
                                             "window key b"}));
}

TEST_F(UiEventsTest, CursorRectsAndFlippedViews) {
    auto w = makeWindow();
    content->flipped = true;  // the child's frame now counts from the top
    content->addCursorRect({{0, 0}, 200, 100}, ui::Cursor::IBeam);
    child->addCursorRect({{0, 0}, 10, 10}, ui::Cursor::PointingHand);
    ui::moveMouseTo({112, 162});  // 2,2 in the child, which is not flipped itself
    EXPECT_EQ(ui::currentCursor(), ui::Cursor::PointingHand);
    ui::moveMouseTo({150, 188});
    EXPECT_EQ(ui::currentCursor(), ui::Cursor::IBeam);
    ui::moveMouseTo({50, 50});
    EXPECT_EQ(ui::currentCursor(), ui::Cursor::Arrow);
    ui::clickAt({112, 162});
    EXPECT_EQ(log.front(), "child down 2,2");
    EXPECT_EQ(child->convertPointToScreen({0, 0}), (Point{110, 160}));
    EXPECT_EQ(*ui::screenPointOfView(*child), (Point{135, 175}));
}

TEST_F(UiEventsTest, AModalWindowAnswersWhileTheMainLoopGoesOn) {
    auto background = makeWindow();
    class AnsweringView : public ui::View {
    public:
        using View::View;
        void mouseUp(const ui::Event&) override { ui::stopModalWithCode(ui::kAlertSecondButtonReturn); }
    };
    ui::Window box({{500, 500}, 100, 50}, ui::Window::kTitledStyle, ui::Window::kBufferedBacking, false);
    auto answer = std::make_shared<AnsweringView>(Rect{});
    box.setContentView(answer);
    int ticks = 0;
    auto loop = platform::RunLoop::main();
    const auto ticker = loop->addTimer(std::chrono::milliseconds(100), [&] { ++ticks; },
                                       std::chrono::milliseconds(100));
    loop->addTimer(std::chrono::seconds(1), [&] {
        ui::clickAt({115, 115});  // another window: dropped while the box is up
        ui::clickView(*answer);
    });
    EXPECT_EQ(ui::runModalForWindow(box), ui::kAlertSecondButtonReturn);
    loop->cancelTimer(ticker);
    EXPECT_GE(ticks, 9);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ui::modalWindow(), nullptr);
    EXPECT_TRUE(box.isKeyWindow());
    ui::clickAt({115, 115});
    EXPECT_EQ(log.size(), 2u) << "input reaches other windows again";
}

}  // namespace

namespace {

TEST_F(UiEventsTest, ClicksActivateTheApplicationUnlessTheWindowPreventsIt) {
    TempRoot root;
    ASSERT_TRUE(ownBundle(root));
    auto timer = std::make_unique<LoggingWindow>(Rect{{0, 0}, 100, 100}, log, "timer");
    auto settings = std::make_unique<LoggingWindow>(Rect{{200, 0}, 100, 100}, log, "settings");
    timer->setPreventsActivation(true);
    timer->orderFront();
    settings->orderFront();
    platform::desktop::setFrontmostApplication("com.example.slides");
    ui::clickAt({50, 50});
    EXPECT_EQ(platform::desktop::frontmostApplicationBundleIdentifier(), "com.example.slides");
    EXPECT_FALSE(ui::isApplicationActive());
    ui::clickAt({250, 50});
    EXPECT_EQ(platform::desktop::frontmostApplicationBundleIdentifier(), "com.example.own");
    EXPECT_TRUE(ui::isApplicationActive());
    platform::desktop::setFrontmostApplication("com.example.slides");
    ui::activateIgnoringOtherApps(true);
    EXPECT_TRUE(ui::isApplicationActive());
    platform::Bundle::setMain(nullptr);
}

// The front as a desktop hands it on: the application that took it gives it back to the one before at
// a press outside its windows (which the desktop's global monitors hear of too), and a slide show
// that starts brings its application to the front.
TEST_F(UiEventsTest, APressAwayGivesTheFrontBackAndAStartingSlideShowTakesIt) {
    namespace desktop = platform::desktop;
    TempRoot root;
    ASSERT_TRUE(ownBundle(root));
    desktop::RunningApplication slides;
    slides.bundleIdentifier = "com.example.slides";
    const int pid = desktop::Workspace::shared().launchApplication(slides);
    desktop::scripting::setApplication(pid, {});
    desktop::setFrontmostApplication("com.example.slides");
    std::vector<std::uint32_t> heard;
    desktop::addGlobalMonitor(desktop::eventMaskBit(desktop::EventType::LeftMouseDown) |
                                  desktop::eventMaskBit(desktop::EventType::LeftMouseUp) |
                                  desktop::eventMaskBit(desktop::EventType::RightMouseDown),
                              [&](const desktop::Event& e) { heard.push_back(e.type); });
    ui::activateIgnoringOtherApps(true);
    struct Step {
        std::uint32_t type;
        const char* front;
    } const steps[] = {
        {ui::EventType::LeftMouseUp, "com.example.own"},  // not a press
        {ui::EventType::RightMouseDown, "com.example.slides"},
        {ui::EventType::LeftMouseDown, "com.example.slides"},  // no longer in front: nothing to give back
    };
    for (const auto& step : steps) {
        ui::Event e;
        e.type = step.type;
        e.screenLocation = {500, 500};
        ui::postEventOutsideApplication(e);
        EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), step.front) << step.type;
    }
    EXPECT_EQ(heard, (std::vector<std::uint32_t>{ui::EventType::LeftMouseUp, ui::EventType::RightMouseDown,
                                                 ui::EventType::LeftMouseDown}));

    ui::activateIgnoringOtherApps(true);
    auto play = [pid](bool playing) {
        desktop::scripting::updateApplication(
            pid, [playing](desktop::scripting::Model& m) { m.playing = playing; });
    };
    play(true);
    EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), "com.example.slides");
    ui::activateIgnoringOtherApps(true);
    play(true);
    EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), "com.example.own")
        << "only the start takes it";
    play(false);
    EXPECT_THROW(desktop::scripting::ScriptedApplication(pid).startFrom(0, 1),
                 desktop::scripting::ScriptingError);
    EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), "com.example.own") << "no document: no show";
    desktop::scripting::updateApplication(
        pid, [](desktop::scripting::Model& m) { m.documents = {{.name = "Talk"}}; });
    desktop::scripting::ScriptedApplication(pid).startFrom(0, 1);
    EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), "com.example.slides");

    desktop::scripting::resetForTesting();
    desktop::Workspace::shared().resetForTesting();
    platform::Bundle::setMain(nullptr);
}

TEST_F(UiEventsTest, AControllerLoadsItsWindowOnFirstUse) {
    class Controller : public ui::WindowController {
    public:
        explicit Controller(int& loads)
            : WindowController([&loads] {
                  ++loads;
                  return std::make_unique<ui::Window>(Rect{{0, 0}, 10, 10}, ui::Window::kBorderlessStyle,
                                                      ui::Window::kBufferedBacking, false);
              }) {}
        int didLoad = 0;
        void windowDidLoad() override {
            ++didLoad;
            EXPECT_TRUE(isWindowLoaded());
        }
    };
    int loads = 0;
    Controller controller(loads);
    EXPECT_FALSE(controller.isWindowLoaded());
    controller.close();  // nothing loaded for a close
    EXPECT_EQ(loads, 0);
    controller.showWindow();
    ASSERT_TRUE(controller.window());
    EXPECT_TRUE(controller.window()->isKeyWindow());
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(controller.didLoad, 1);
    controller.close();
    EXPECT_FALSE(controller.window()->isVisible());
}

}  // namespace

// A tool tip shows once the pointer has rested on its view for the delay (the innermost view with
// one wins), stays while the pointer moves within it, and goes with a click or a move elsewhere.
TEST_F(UiEventsTest, ToolTipsShowAfterTheHoverDelayAndGoWithTheNextClick) {
    auto w = makeWindow();
    content->setToolTip("Whole window");
    child->setToolTip("Spot size");
    auto run = [](std::chrono::milliseconds span) { platform::RunLoop::main()->runFor(span); };
    ui::moveMouseTo({115, 115});
    run(ui::kToolTipDelay - std::chrono::milliseconds(100));
    EXPECT_EQ(ui::shownToolTip(), std::nullopt);
    ui::moveMouseTo({118, 116});  // within the same view: the wait goes on
    run(std::chrono::milliseconds(200));
    EXPECT_EQ(ui::shownToolTip(), std::optional<std::string>("Spot size"));
    // Shown under the pointer, above the window, whole on the screen.
    ui::Window* tip = nullptr;
    for (ui::Window* each : ui::Window::orderedWindows())
        if (each->snapshotName() == "ToolTip") tip = each;
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_LT(tip->frame().maxY(), 116);
    EXPECT_EQ(ui::Window::orderedWindows().front(), tip);
    ui::postMouseEvent(T::LeftMouseDown, {118, 116});
    EXPECT_EQ(ui::shownToolTip(), std::nullopt);
    ui::postMouseEvent(T::LeftMouseUp, {118, 116});
    // Onto the content: its own tip after its own wait.
    ui::moveMouseTo({250, 180});
    run(ui::kToolTipDelay);
    EXPECT_EQ(ui::shownToolTip(), std::optional<std::string>("Whole window"));
    // Off the window: gone, and no tip comes.
    ui::moveMouseTo({600, 600});
    EXPECT_EQ(ui::shownToolTip(), std::nullopt);
    run(ui::kToolTipDelay * 2);
    EXPECT_EQ(ui::shownToolTip(), std::nullopt);
}

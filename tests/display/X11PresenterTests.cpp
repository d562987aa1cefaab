// Windows on a real X server: every test here runs against an Xvfb server that the suite starts
// itself and ends by its process id, so no other suite needs an X server.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/XServerFixture.h"
#include "platform/core/Clock.h"
#include "platform/core/Process.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/DisplayCapture.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/HotKeys.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/X11Presenter.h"
#include "support/Gate.h"
#include "support/LogCapture.h"
#include "support/PrivateSessionBus.h"

using platform::Point;
using platform::Rect;
using platform::RunLoop;
namespace ui = platform::ui;

namespace {

constexpr int kServerWidth = kXvfbWidth;
constexpr int kServerHeight = kXvfbHeight;

// A window of a few controls, as the application's own windows are made.
struct ControlsWindow {
    std::unique_ptr<ui::Window> window;
    std::shared_ptr<ui::Button> button;
    std::shared_ptr<ui::Button> checkBox;
    std::shared_ptr<ui::TextField> field;
    int clicks = 0;

    explicit ControlsWindow(Rect frame) {
        window = std::make_unique<ui::Window>(frame, ui::Window::kTitledStyle, ui::Window::kBufferedBacking, false);
        auto content = std::make_shared<ui::View>(Rect{{0, 0}, frame.width, frame.height});
        content->addSubview(ui::TextField::label({{12, 120}, 200, 20}, "Timer settings"));
        button = std::make_shared<ui::Button>(Rect{{12, 80}, 96, 28});
        button->setTitle("Start");
        button->setAction([this](ui::Control&) { ++clicks; });
        content->addSubview(button);
        checkBox = ui::Button::checkBox({{120, 84}, 100, 20}, "Vibrate");
        content->addSubview(checkBox);
        field = std::make_shared<ui::TextField>(Rect{{12, 30}, 200, 24});
        content->addSubview(field);
        window->setContentView(content);
    }
};

class X11PresenterTest : public XServerFixture<> {
  protected:
    void SetUp() override {
        RunLoop::main()->resetForTesting();
        platform::desktop::resetForTesting();
        ui::resetEventsForTesting();
        connectToServer();
    }
    void TearDown() override {
        disconnectFromServer();
        ui::resetEventsForTesting();
        RunLoop::main()->resetForTesting();
        // A test on the virtual clock that ended early leaves the real one to the next.
        platform::setClock(nullptr);
    }
    // Shows the window as the key window and lets the server draw it.
    void show(ui::Window& window) {
        window.makeKeyAndOrderFront();
        sync();
    }
};

TEST_F(X11PresenterTest, TheScreensAreTheServers) {
    const auto screens = ui::screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (Rect{{0, 0}, kServerWidth, kServerHeight}));
    EXPECT_EQ(screens[0].scale, 1.0);
}

TEST_F(X11PresenterTest, AWindowOnTheServerLooksAsItsOffScreenPicture) {
    ControlsWindow w({{40, 200}, 240, 160});
    w.checkBox->setState(1);
    w.field->setStringValue("25:00");
    show(*w.window);
    const auto id = presenter_->xWindowOf(*w.window);
    ASSERT_NE(id, 0u);
    // Placed where the frame says, counted from the top of the screen.
    EXPECT_EQ(user_->geometry(id), (std::vector<int>{40, kServerHeight - 200 - 160, 240, 160}));
    EXPECT_FALSE(user_->isOverrideRedirect(id));

    const auto shot = presenter_->screenshot(*w.window);
    ASSERT_TRUE(shot);
    const auto picture = w.window->picture(1.0);
    ASSERT_EQ(shot->width, picture.width);
    ASSERT_EQ(shot->height, picture.height);
    // Opaque pixels go through unchanged: at most one step per channel from rounding.
    int worst = 0;
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
        for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(int(shot->rgba[i + ch]) - int(picture.rgba[i + ch])));
    EXPECT_LE(worst, 1);
    if (worst > 1) {
        ui::writePNG(*shot, "x11-window-server.png");
        ui::writePNG(picture, "x11-window-offscreen.png");
    }
}

TEST_F(X11PresenterTest, AClickThroughTheServerRunsTheButtonOnceEvenUnderAnOverlay) {
    ControlsWindow w({{40, 200}, 240, 160});
    // An overlay above everything that lets the mouse through, as the effects' windows do.
    ui::Window overlay({{0, 0}, kServerWidth, kServerHeight}, ui::Window::kBorderlessStyle,
                       ui::Window::kBufferedBacking, false);
    overlay.setLevel(2147483631);
    overlay.setOpaque(false);
    overlay.setBackgroundColor(platform::Color::rgba(0, 0, 0, 0.3));
    overlay.setIgnoresMouseEvents(true);
    show(*w.window);
    overlay.orderFront();
    ASSERT_TRUE(presenter_->sync());
    const auto stack = user_->stacking();
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ(stack.back(), presenter_->xWindowOf(overlay));
    EXPECT_TRUE(user_->isOverrideRedirect(presenter_->xWindowOf(overlay)));

    user_->clickAt(*ui::screenPointOfView(*w.button));
    EXPECT_TRUE(waitFor([&] { return w.clicks > 0; }));
    ASSERT_TRUE(presenter_->sync());
    EXPECT_EQ(w.clicks, 1);
}

TEST_F(X11PresenterTest, KeysTypedAtTheServerReachTheField) {
    ControlsWindow w({{40, 200}, 240, 160});
    show(*w.window);
    ASSERT_TRUE(w.window->makeFirstResponder(w.field.get()));
    ASSERT_TRUE(user_->typeSymbol('h', true));
    ASSERT_TRUE(user_->typeSymbol('i'));
    ASSERT_TRUE(user_->typeSymbol('2'));
    ASSERT_TRUE(user_->typeSymbol(0xff0d));  // Return commits the text
    EXPECT_TRUE(waitFor([&] { return w.field->stringValue() == "Hi2"; })) << w.field->stringValue();
}

TEST_F(X11PresenterTest, HiddenAndDestroyedWindowsLeaveTheServer) {
    auto w = std::make_unique<ControlsWindow>(Rect{{40, 200}, 240, 160});
    show(*w->window);
    const auto id = presenter_->xWindowOf(*w->window);
    const auto shown = user_->stacking();
    EXPECT_NE(std::find(shown.begin(), shown.end(), id), shown.end());
    w->window->orderOut();
    w->window->setFrame({{10, 10}, 120, 80}, true);
    ASSERT_TRUE(presenter_->sync());
    w->window->orderFront();
    ASSERT_TRUE(presenter_->sync());
    EXPECT_EQ(user_->geometry(id), (std::vector<int>{10, kServerHeight - 10 - 80, 120, 80}));
    w.reset();
    ASSERT_TRUE(presenter_->sync());
    const auto after = user_->stacking();
    EXPECT_EQ(std::find(after.begin(), after.end(), id), after.end());
}

// A view that shows frames made elsewhere, as the effect views show their OpenGL frames.
class FrameView : public ui::View {
public:
    using ui::View::View;
    std::optional<ui::Image> presentedContents() const override { return frame; }
    // A frame of one colour with a clear band across its top quarter.
    void showFrame(int width, int height, std::uint32_t rgba) {
        frame = ui::Image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
        for (int y = height / 4; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &frame->rgba[(std::size_t(y) * width + x) * 4];
                p[0] = std::uint8_t(rgba >> 24), p[1] = std::uint8_t(rgba >> 16), p[2] = std::uint8_t(rgba >> 8);
                p[3] = std::uint8_t(rgba);
            }
        display();
    }
    std::optional<ui::Image> frame;
};

// An effect's overlay: borderless, clear, at the overlay level, letting the mouse through, its
// content a FrameView of its size.
std::unique_ptr<ui::Window> overlayWindow(Rect frame) {
    auto overlay =
        std::make_unique<ui::Window>(frame, ui::Window::kBorderlessStyle, ui::Window::kBufferedBacking, false);
    overlay->setLevel(2147483631);
    overlay->setOpaque(false);
    overlay->setBackgroundColor(platform::Color::rgba(0, 0, 0, 0));
    overlay->setIgnoresMouseEvents(true);
    overlay->setContentView(std::make_shared<FrameView>(Rect{{0, 0}, frame.width, frame.height}));
    return overlay;
}

// A compositing manager runs while it lives (its selection is owned): overlays are not cut to their
// pictures, and a window holds all that was put on it.
struct CompositorRunning {
    explicit CompositorRunning(XUser& user) : user(user) { user.claimCompositorSelection(true); }
    ~CompositorRunning() { user.claimCompositorSelection(false); }
    XUser& user;
};

// An effect's overlay: a borderless, translucent window at the overlay level over a screen, showing
// the frames its view is given, each new frame once it is drawn. Without a compositing manager (as
// here) the server cannot blend, so the overlay's clear parts leave what is below it in sight.
TEST_F(X11PresenterTest, AnOverlayShowsItsFramesOnTheServer) {
    ui::Window below({{0, 0}, 200, 200}, ui::Window::kTitledStyle, ui::Window::kBufferedBacking, false);
    below.setBackgroundColor(platform::Color::rgba(1, 1, 1, 1));
    show(below);
    auto overlayOwned = overlayWindow({{0, 0}, 160, 120});
    ui::Window& overlay = *overlayOwned;
    auto view = std::static_pointer_cast<FrameView>(overlay.contentView());
    view->showFrame(160, 120, 0xFF0000FF);
    overlay.orderFront();
    // The second turn draws what the overlay's cut laid bare.
    ASSERT_TRUE(presenter_->sync());
    ASSERT_TRUE(presenter_->sync());
    const auto id = presenter_->xWindowOf(overlay);
    EXPECT_TRUE(user_->isOverrideRedirect(id));
    EXPECT_EQ(user_->geometry(id), (std::vector<int>{0, kServerHeight - 120, 160, 120}));
    auto shot = presenter_->screenshot(overlay);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixel(80, 100), 0xFF0000FFu);
    // On the screen: red where the frame is, the white window below where it is clear.
    EXPECT_EQ(user_->screenPixel(80, kServerHeight - 20), 0xFF0000FFu);
    EXPECT_EQ(user_->screenPixel(80, kServerHeight - 110), 0xFFFFFFFFu);

    view->showFrame(160, 120, 0x00FF00FF);
    ASSERT_TRUE(presenter_->sync());
    shot = presenter_->screenshot(overlay);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixel(80, 100), 0x00FF00FFu);

    // Laid on with an opacity (a fade's frame), the one frame shows that much of its colour; so
    // faint that it rounds to clear, it is cut away and what is below shows.
    struct Faded {
        double alpha;
        std::uint32_t onScreen;
    } fades[] = {{0.5, 0x008000FFu}, {0.001, 0xFFFFFFFFu}, {1, 0x00FF00FFu}};
    for (const auto& fade : fades) {
        SCOPED_TRACE(fade.alpha);
        view->setAlphaValue(fade.alpha);
        overlay.contentDidChange();
        ASSERT_TRUE(presenter_->sync());
        ASSERT_TRUE(presenter_->sync());
        EXPECT_EQ(user_->screenPixel(80, kServerHeight - 20), fade.onScreen);
    }
}

// Shows a 160x120 overlay red on the server and checks its picture there.
void showRed(ui::X11Presenter& presenter, ui::Window& overlay) {
    static_cast<FrameView&>(*overlay.contentView()).showFrame(160, 120, 0xFF0000FF);
    overlay.orderFront();
    ASSERT_TRUE(presenter.sync());
    ASSERT_TRUE(presenter.sync());
    const auto red = presenter.screenshot(overlay);
    ASSERT_TRUE(red);
    ASSERT_EQ(red->pixel(80, 100), 0xFF0000FFu);
}

// The drawing thread keeps a conversion surface for each size of overlay it was told may come, and
// an overlay whose view has shown nothing yet (an effect's view waiting for its drawable) is put on
// the server clear: not what the last overlay of that size showed through that surface. A
// compositing manager runs here (its selection is owned), so the overlays are not cut to their
// pictures and the window holds all that was put on it.
TEST_F(X11PresenterTest, AnOverlayWithNothingShownYetIsClearWhateverTheLastOverlayShowed) {
    CompositorRunning compositor(*user_);
    presenter_->prepareOverlayPictures({{160, 120}});
    ui::Window below({{0, 0}, 200, 200}, ui::Window::kTitledStyle, ui::Window::kBufferedBacking, false);
    below.setBackgroundColor(platform::Color::rgba(1, 1, 1, 1));
    show(below);
    const auto makeOverlay = [] { return overlayWindow({{0, 0}, 160, 120}); };
    auto first = makeOverlay();
    ASSERT_NO_FATAL_FAILURE(showRed(*presenter_, *first));
    first.reset();
    auto waiting = makeOverlay();
    waiting->orderFront();
    ASSERT_TRUE(presenter_->sync());
    ASSERT_TRUE(presenter_->sync());
    const auto shot = presenter_->screenshot(*waiting);
    ASSERT_TRUE(shot);
    for (const auto& [x, y] : {std::pair{80, 100}, std::pair{5, 5}, std::pair{155, 115}})
        EXPECT_EQ(shot->pixel(x, y), 0x000000FFu) << "clear (shown opaque here) at " << x << ", " << y;
}

// A destroyed overlay's X window stands by, away from the screen, for the next overlay of its size,
// and is cleared as soon as the overlay goes: the next one comes onto the screen showing nothing of
// the last, even before its own first picture is laid on (the drawing thread held here).
TEST_F(X11PresenterTest, AStandingOverlayWindowComesBackShowingNothingOfTheLastOverlay) {
    CompositorRunning compositor(*user_);
    presenter_->prepareOverlayPictures({{160, 120}});
    const auto makeOverlay = [] { return overlayWindow({{0, 0}, 160, 120}); };
    auto first = makeOverlay();
    ASSERT_NO_FATAL_FAILURE(showRed(*presenter_, *first));
    const auto id = presenter_->xWindowOf(*first);
    first.reset();
    ASSERT_TRUE(runClockUntil([&] { return presenter_->destroyedOverlaysClearedForTesting(); }))
        << "the destroyed overlay's window is never cleared";
    presenter_->holdDrawingForTesting(true);
    struct Release {
        ui::X11Presenter& presenter;
        ~Release() { presenter.holdDrawingForTesting(false); }
    } release{*presenter_};
    auto next = makeOverlay();
    static_cast<FrameView&>(*next->contentView()).showFrame(160, 120, 0x00FF00FF);
    next->orderFront();
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(20));
    ASSERT_EQ(presenter_->xWindowOf(*next), id) << "the standing window is not the one taken";
    const auto shot = presenter_->screenshot(*next);
    ASSERT_TRUE(shot);
    EXPECT_NE(shot->pixel(80, 100), 0xFF0000FFu) << "the last overlay's picture shows again";
}

// An overlay at a fractional place covers a pixel more each way than its picture has: the picture
// is not converted through the band kept for the window's size, whose rows would read past the
// picture's end, and shows as it is, the rest of the window clear.
TEST_F(X11PresenterTest, AnOverlayLargerThanItsPictureShowsThePictureAndClearBeyond) {
    CompositorRunning compositor(*user_);
    presenter_->prepareOverlayPictures({{161, 121}});
    auto overlayOwned = overlayWindow({{0.5, 0.5}, 160, 120});
    ui::Window& overlay = *overlayOwned;
    static_cast<FrameView&>(*overlay.contentView()).showFrame(160, 120, 0xFF0000FF);
    overlay.orderFront();
    ASSERT_TRUE(presenter_->sync());
    ASSERT_TRUE(presenter_->sync());
    const auto id = presenter_->xWindowOf(overlay);
    ASSERT_EQ(user_->geometry(id), (std::vector<int>{0, kServerHeight - 121, 161, 121}));
    const auto shot = presenter_->screenshot(overlay);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixel(80, 100), 0xFF0000FFu);
    EXPECT_EQ(shot->pixel(159, 119), 0xFF0000FFu);
    for (const auto& [x, y] : {std::pair{160, 100}, std::pair{80, 120}, std::pair{160, 120}})
        EXPECT_EQ(shot->pixel(x, y), 0x000000FFu) << "clear (shown opaque here) at " << x << ", " << y;
}

// A fade is worked out when the picture is drawn: the server's window follows it frame by frame
// (on the virtual clock here) and stops being drawn once it is over.
TEST_F(X11PresenterTest, FadesShowFrameByFrameOnTheServer) {
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::setClock(clock);
    ui::Window w({{20, 20}, 100, 60}, ui::Window::kTitledStyle, ui::Window::kBufferedBacking, false);
    w.setBackgroundColor(platform::Color::rgba(1, 1, 1, 1));
    auto content = std::make_shared<ui::View>(Rect{{0, 0}, 100, 60});
    content->setWantsLayer(true);
    content->setLayerBackgroundColor(platform::Color::rgba(0, 0, 0, 1));
    content->setAlphaValue(0);
    w.setContentView(content);
    show(w);
    auto red = [&] { return presenter_->screenshot(w)->pixel(50, 30) >> 24; };
    EXPECT_EQ(red(), 255u);
    ui::AnimationContext::runAnimationGroup(
        [&](ui::AnimationContext& context) {
            context.setDuration(1.0);
            context.animateAlphaValue(*content, 1);
        },
        nullptr);
    w.contentDidChange();
    ASSERT_TRUE(presenter_->sync());
    RunLoop::main()->runFor(std::chrono::milliseconds(500));
    ASSERT_TRUE(presenter_->sync());
    EXPECT_NEAR(double(red()), 128, 12);
    RunLoop::main()->runFor(std::chrono::milliseconds(600));
    ASSERT_TRUE(presenter_->sync());
    EXPECT_EQ(red(), 0u);
    platform::setClock(nullptr);
}

// The status item without a tray: its own always-on-top button at the top right of the screen; a
// tray's Activate over the bus runs its action with the item placed at the given point.
TEST_F(X11PresenterTest, TheStatusItemStandsAloneAndAnswersActivateOnTheBus) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    int activations = 0;
    auto item = ui::StatusBar::systemStatusBar().statusItemWithLength(ui::kVariableStatusItemLength);
    item->setTitle("VP");
    item->button().setAction([&](ui::Control&) { ++activations; });
    ASSERT_TRUE(presenter_->sync());
    const auto id = presenter_->xWindowOf(item->window());
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(user_->isOverrideRedirect(id));
    const auto geometry = user_->geometry(id);
    ASSERT_EQ(geometry.size(), 4u);
    EXPECT_EQ(geometry[0] + geometry[2], kServerWidth - ui::StatusBar::kRightInset);
    EXPECT_EQ(geometry[1], 0);

    const auto name = presenter_->statusItemBusName(*item);
    ASSERT_TRUE(name);
    platform::Process send("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=" + *name,
                                                  "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                                                  "int32:100", "int32:50"});
    send.setStandardOutput(platform::Process::Stream::Null);
    ASSERT_TRUE(send.launch());
    EXPECT_TRUE(waitFor([&] { return activations > 0 && !send.isRunning(); }));
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(send.termination()->status, 0);
    // The menu opens below the point: the item's window ends there.
    EXPECT_EQ(item->window().frame().origin, (Point{100, kServerHeight - 50}));

    // A call of the wrong shape is refused and runs nothing.
    platform::Process bad("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=" + *name,
                                                 "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate",
                                                 "string:x"});
    bad.setStandardOutput(platform::Process::Stream::Null);
    bad.setStandardError(platform::Process::Stream::Null);
    ASSERT_TRUE(bad.launch());
    EXPECT_TRUE(waitFor([&] { return !bad.isRunning(); }));
    EXPECT_NE(bad.termination()->status, 0);
    EXPECT_EQ(activations, 1);
    item.reset();
}

// A status-bar glyph as the application's: a template ring, clear inside and around it.
ui::Image ringGlyph() {
    ui::Image glyph{18, 18, std::vector<std::uint8_t>(18 * 18 * 4, 0), true};
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x) {
            const double r = std::hypot(x - 8.5, y - 8.5);
            if (r > 6 && r < 8) glyph.rgba[std::size_t(y * 18 + x) * 4 + 3] = 255;
        }
    return glyph;
}

// A tray's watcher on the bus: takes the name, answers every item that registers (or, holding its
// answers, only once told to, or after 30 s at the most, so a program that waits for the answer is
// not stuck for good), and counts the item's change signals, on a thread of its own until it stops
// (its name then goes). A registration that comes while it holds its answers posts a block to the
// program's main loop, which tells whether the loop ran it before the answers went.
class TrayWatcher {
public:
    explicit TrayWatcher(const std::string& address, bool holdAnswers = false)
        : holding_(std::make_shared<std::atomic<bool>>(holdAnswers)) {
        DBusError error;
        dbus_error_init(&error);
        conn_ = dbus_connection_open_private(address.c_str(), &error);
        if (!conn_ || !dbus_bus_register(conn_, &error) ||
            dbus_bus_request_name(conn_, "org.kde.StatusNotifierWatcher", 0, &error) !=
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            dbus_error_free(&error);
            return;
        }
        dbus_bus_add_match(conn_, "type='signal',interface='org.kde.StatusNotifierItem'", &error);
        dbus_error_free(&error);
        thread_ = std::thread([this] {
            while (!stop_ && dbus_connection_read_write(conn_, 5)) {
                while (DBusMessage* m = dbus_connection_pop_message(conn_)) {
                    const char* service = nullptr;
                    if (dbus_message_is_method_call(m, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem") &&
                        dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID)) {
                        {
                            std::lock_guard<std::mutex> lock(mutex_);
                            registered_.push_back(service);
                        }
                        if (*holding_ && held_.empty()) heldSince_ = std::chrono::steady_clock::now();
                        held_.push_back(dbus_message_new_method_return(m));
                        if (*holding_)
                            RunLoop::main()->perform([holding = holding_, served = servedWhileHolding_] {
                                if (*holding) *served = true;
                            });
                    } else if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_SIGNAL &&
                               dbus_message_has_interface(m, "org.kde.StatusNotifierItem")) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        signals_.push_back(dbus_message_get_member(m));
                    }
                    dbus_message_unref(m);
                }
                if (*holding_ &&
                    (held_.empty() || std::chrono::steady_clock::now() - heldSince_ < std::chrono::seconds(30)))
                    continue;
                *holding_ = false;
                for (DBusMessage* r : held_) {
                    dbus_connection_send(conn_, r, nullptr);
                    dbus_message_unref(r);
                }
                held_.clear();
            }
        });
    }
    ~TrayWatcher() { stop(); }
    bool running() const { return thread_.joinable(); }
    // A watcher holding its answers gives them now, and any later ones at once.
    void answer() { *holding_ = false; }
    // The program's main loop ran a block posted on a registration while the watcher still held its
    // answer.
    bool mainLoopServedWhileHolding() const { return *servedWhileHolding_; }
    // Ends the watcher: its connection closes and its name goes from the bus.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (DBusMessage* r : held_) dbus_message_unref(r);
        held_.clear();
        if (conn_) {
            dbus_connection_close(conn_);
            dbus_connection_unref(conn_);
            conn_ = nullptr;
        }
    }
    std::vector<std::string> registered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return registered_;
    }
    int signalCount(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(std::count(signals_.begin(), signals_.end(), name));
    }

private:
    DBusConnection* conn_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Shared with the blocks posted to the main loop, which may run after the watcher is gone.
    std::shared_ptr<std::atomic<bool>> holding_;
    std::shared_ptr<std::atomic<bool>> servedWhileHolding_ = std::make_shared<std::atomic<bool>>(false);
    // The watcher thread's: answers not given yet, held since then.
    std::vector<DBusMessage*> held_;
    std::chrono::steady_clock::time_point heldSince_;
    std::mutex mutex_;
    std::vector<std::string> registered_;
    std::vector<std::string> signals_;
};

bool mappedOnServer(ui::X11Presenter& presenter, const ui::Window& w) {
    const auto id = presenter.xWindowOf(w);
    if (!id) return false;
    auto* attributes =
        xcb_get_window_attributes_reply(presenter.connection(), xcb_get_window_attributes(presenter.connection(), id), nullptr);
    const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return mapped;
}

// A tray watching the bus takes the item, and the item's stand-in window goes off the server.
TEST_F(X11PresenterTest, AWatcherOnTheBusTakesTheStatusItem) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    TrayWatcher watcher(bus.address());
    ASSERT_TRUE(watcher.running());
    auto item = ui::StatusBar::systemStatusBar().statusItemWithLength(ui::kSquareStatusItemLength);
    EXPECT_TRUE(waitFor([&] {
        presenter_->sync();
        return presenter_->xWindowOf(item->window()) != 0 && !mappedOnServer(*presenter_, item->window());
    }));
    EXPECT_EQ(watcher.registered(), std::vector<std::string>{presenter_->statusItemBusName(*item).value_or("none")});
    item.reset();
}

// The program never waits for the tray's watcher: while the watcher keeps its answer, the main loop
// serves (a block posted then runs), nothing gives up waiting for the answer (no refusal is logged)
// and the item's own button shows; when the answer comes, however late, the tray has the item and
// the button goes. The answer comes after an hour on the virtual clock, past any wait the program
// could have kept for it on its timers.
TEST_F(X11PresenterTest, AWatcherAnsweringLateTakesTheItemWhenItsAnswerComes) {
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::setClock(clock);
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    LogCapture log;
    TrayWatcher watcher(bus.address(), true);
    ASSERT_TRUE(watcher.running());
    auto item = ui::StatusBar::systemStatusBar().statusItemWithLength(ui::kSquareStatusItemLength);
    const auto name = presenter_->statusItemBusName(*item);
    ASSERT_TRUE(name);
    EXPECT_TRUE(waitFor([&] { return !watcher.registered().empty(); }));
    EXPECT_TRUE(waitFor([&] { return watcher.mainLoopServedWhileHolding(); }));
    const auto asked = clock->now();
    RunLoop::main()->runFor(std::chrono::hours(1));
    EXPECT_GE(clock->now() - asked, std::chrono::hours(1));
    ASSERT_EQ(log.count("watcher"), 0u) << ::testing::PrintToString(log.lines());
    ASSERT_TRUE(presenter_->sync());
    EXPECT_TRUE(mappedOnServer(*presenter_, item->window()));
    watcher.answer();
    EXPECT_TRUE(waitFor([&] {
        presenter_->sync();
        return !mappedOnServer(*presenter_, item->window());
    }));
    EXPECT_EQ(watcher.registered(), std::vector<std::string>{*name});
    EXPECT_EQ(log.count("watcher"), 0u) << ::testing::PrintToString(log.lines());
    item.reset();
}

// The tray's property of the item, as a tray reads it.
std::string trayProperty(const std::string& name, const std::string& property) {
    platform::Process get("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=" + name, "/StatusNotifierItem",
                                                 "org.freedesktop.DBus.Properties.Get",
                                                 "string:org.kde.StatusNotifierItem", "string:" + property});
    get.setStandardOutput(platform::Process::Stream::Pipe);
    if (!get.launch()) return {};
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(get.standardOutputDescriptor(), buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
    get.waitUntilExit();
    return out;
}

// A tray that starts after the program takes the item, which then tells it of each change of its
// look; when the tray goes, the button is back on the screen.
TEST_F(X11PresenterTest, ATrayStartedLaterTakesTheItemAndTheButtonComesBackWhenItGoes) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    auto item = ui::StatusBar::systemStatusBar().statusItemWithLength(ui::kSquareStatusItemLength);
    ui::Image glyph = ringGlyph();
    item->setImage(glyph);
    ASSERT_TRUE(presenter_->sync());
    ASSERT_TRUE(mappedOnServer(*presenter_, item->window()));
    const auto name = presenter_->statusItemBusName(*item);
    ASSERT_TRUE(name);
    // A title the tray can show (the button has none).
    const std::string title = trayProperty(*name, "Title");
    EXPECT_NE(title.find("string \""), std::string::npos) << title;
    EXPECT_EQ(title.find("string \"\""), std::string::npos) << title;

    auto watcher = std::make_unique<TrayWatcher>(bus.address());
    ASSERT_TRUE(watcher->running());
    EXPECT_TRUE(waitFor([&] {
        presenter_->sync();
        return !mappedOnServer(*presenter_, item->window());
    }));
    EXPECT_EQ(watcher->registered(), std::vector<std::string>{*name});
    // The button drawn disabled and back: the tray is told each time, and reads the new icon.
    item->button().setAppearsDisabled(true);
    EXPECT_TRUE(waitFor([&] { return watcher->signalCount("NewIcon") == 1; }));
    item->button().setAppearsDisabled(false);
    EXPECT_TRUE(waitFor([&] { return watcher->signalCount("NewIcon") == 2; }));
    item->setVisible(false);
    EXPECT_TRUE(waitFor([&] { return watcher->signalCount("NewStatus") == 1; }));
    EXPECT_NE(trayProperty(*name, "Status").find("\"Passive\""), std::string::npos);
    item->setVisible(true);
    EXPECT_TRUE(waitFor([&] { return watcher->signalCount("NewStatus") == 2; }));

    watcher->stop();
    EXPECT_TRUE(waitFor([&] {
        presenter_->sync();
        return mappedOnServer(*presenter_, item->window());
    }));
    // Back at its place at the top right.
    const auto geometry = user_->geometry(presenter_->xWindowOf(item->window()));
    ASSERT_EQ(geometry.size(), 4u);
    EXPECT_EQ(geometry[0] + geometry[2], kServerWidth - ui::StatusBar::kRightInset);
    EXPECT_EQ(geometry[1], 0);
    // A tray coming again takes it again.
    watcher = std::make_unique<TrayWatcher>(bus.address());
    EXPECT_TRUE(waitFor([&] {
        presenter_->sync();
        return !mappedOnServer(*presenter_, item->window());
    }));
    watcher.reset();
    item.reset();
}

// The icon a tray gets shows on dark and light panels alike: the glyph keeps its dark pixels and
// gains a light edge around them.
TEST_F(X11PresenterTest, TheTrayIconHasALightEdgeAroundItsGlyph) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    auto item = ui::StatusBar::systemStatusBar().statusItemWithLength(ui::kSquareStatusItemLength);
    item->setImage(ringGlyph());
    ASSERT_TRUE(presenter_->sync());
    const auto name = presenter_->statusItemBusName(*item);
    ASSERT_TRUE(name);
    const std::string reply = trayProperty(*name, "IconPixmap");
    // The pixmap's bytes as dbus-send prints them (ARGB, most significant first).
    std::vector<int> bytes;
    for (std::size_t at = reply.find("array of bytes"); at != std::string::npos && at < reply.size();) {
        at = reply.find_first_of("0123456789abcdef", reply.find('[', at) + 1);
        while (at < reply.size() && reply[at] != ']') {
            if (std::isxdigit(static_cast<unsigned char>(reply[at]))) {
                bytes.push_back(std::stoi(reply.substr(at, 2), nullptr, 16));
                at += 2;
            } else {
                ++at;
            }
        }
        break;
    }
    ASSERT_EQ(bytes.size(), 22u * 22u * 4u) << reply.substr(0, 200);
    int dark = 0, light = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        if (bytes[i] < 200) continue;  // clear or faint
        const int level = (bytes[i + 1] + bytes[i + 2] + bytes[i + 3]) / 3;
        if (level < 60) ++dark;
        if (level > 200) ++light;
    }
    EXPECT_GT(dark, 20);
    EXPECT_GT(light, 20);
    item.reset();
}

// Without a tray the item's button is a box of its own: every pixel of it takes a click, and its
// body shows, lighter under the pointer and darker while pressed.
TEST_F(X11PresenterTest, TheStandAloneStatusButtonTakesClicksAllOverAndShowsItsLooks) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    int clicks = 0;
    auto item = ui::StatusBar::systemStatusBar().statusItemWithLength(ui::kSquareStatusItemLength);
    item->setImage(ringGlyph());
    item->setHighlightMode(false);
    item->button().setAction([&](ui::Control&) { ++clicks; });
    ASSERT_TRUE(presenter_->sync());
    const Rect box = item->window().frame();
    ASSERT_EQ(box.width, ui::StatusBar::kThickness);
    // The centre (clear in the glyph), the ring, and points just inside each corner.
    const std::vector<Point> points = {{box.origin.x + 11, box.origin.y + 11},
                                       {box.origin.x + 4.5, box.origin.y + 11},
                                       {box.origin.x + 1.5, box.origin.y + 1.5},
                                       {box.maxX() - 1.5, box.origin.y + 1.5},
                                       {box.origin.x + 1.5, box.maxY() - 1.5},
                                       {box.maxX() - 1.5, box.maxY() - 1.5}};
    for (std::size_t i = 0; i < points.size(); ++i) {
        user_->clickAt(points[i]);
        EXPECT_TRUE(waitFor([&] { return clicks == int(i) + 1; })) << "point " << i;
    }
    // The body's grey just inside the edge, as the server shows it.
    const int px = int(box.origin.x) + 3, py = kServerHeight - int(box.maxY()) + 3;
    auto grey = [&] {
        presenter_->sync();
        return int(user_->screenPixel(px, py) >> 24);
    };
    user_->moveTo({10, 10});
    // Light over the server's black root.
    EXPECT_TRUE(waitFor([&] { return grey() >= 200; })) << grey();
    const int plain = grey();
    user_->moveTo(points[0]);
    EXPECT_TRUE(waitFor([&] { return grey() > plain; })) << "hover " << grey();
    const int hover = grey();
    user_->button(true);
    EXPECT_TRUE(waitFor([&] { return grey() < plain; })) << "pressed " << grey();
    user_->button(false);
    EXPECT_TRUE(waitFor([&] { return grey() == hover; })) << "released " << grey();
    EXPECT_TRUE(waitFor([&] { return clicks == int(points.size()) + 1; }));
    user_->moveTo({10, 10});
    EXPECT_TRUE(waitFor([&] { return grey() == plain; }));
    item.reset();
}

// A tray's click at any 32-bit point (a caller on the bus may send anything) places the item on
// the server's screen: the point is clamped before any arithmetic.
TEST_F(X11PresenterTest, TrayPointsOutsideTheScreenAreClampedToIt) {
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    int activations = 0;
    auto item = ui::StatusBar::systemStatusBar().statusItemWithLength(ui::kSquareStatusItemLength);
    item->button().setAction([&](ui::Control&) { ++activations; });
    ASSERT_TRUE(presenter_->sync());
    const auto name = presenter_->statusItemBusName(*item);
    ASSERT_TRUE(name);
    struct Case {
        const char* method;
        const char* x;
        const char* y;
        Point origin;
    };
    const Case cases[] = {
        {"SecondaryActivate", "2147483647", "2147483647", {kServerWidth - 1, 1}},
        {"Activate", "-2147483648", "-2147483648", {0, kServerHeight}},
        {"ContextMenu", "-2147483648", "2147483647", {0, 1}},
        {"Activate", "320", "100", {320, kServerHeight - 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.x + " " + c.y);
        const int before = activations;
        platform::Process send("/usr/bin/dbus-send",
                               {"--session", "--print-reply", "--dest=" + *name, "/StatusNotifierItem",
                                std::string("org.kde.StatusNotifierItem.") + c.method, std::string("int32:") + c.x,
                                std::string("int32:") + c.y});
        send.setStandardOutput(platform::Process::Stream::Null);
        ASSERT_TRUE(send.launch());
        EXPECT_TRUE(waitFor([&] { return activations > before && !send.isRunning(); }));
        EXPECT_EQ(item->window().frame().origin, c.origin);
        ASSERT_TRUE(presenter_->sync());
        const auto geometry = user_->geometry(presenter_->xWindowOf(item->window()));
        ASSERT_EQ(geometry.size(), 4u);
        EXPECT_EQ(geometry[0], int(c.origin.x));
    }
    item.reset();
}

// While the application listens for clicks outside its windows, the pointer is held: a click on
// the screen elsewhere reaches the global monitor (and nothing of the application), a click in its
// window goes to the window as always; once it stops listening, the pointer is free again.
TEST_F(X11PresenterTest, ClicksOutsideTheProgramReachItsGlobalMonitorWhileOneListens) {
    ControlsWindow w({{40, 200}, 240, 160});
    show(*w.window);
    ASSERT_TRUE(user_->pointerFree());
    std::vector<Point> outside;
    const auto monitor = ui::addGlobalMonitorForEvents(ui::eventMask(ui::EventType::LeftMouseDown),
                                                       [&](const ui::Event& e) { outside.push_back(e.screenLocation); });
    ASSERT_TRUE(presenter_->sync());
    EXPECT_FALSE(user_->pointerFree());
    user_->clickAt({500, 100});
    EXPECT_TRUE(waitFor([&] { return !outside.empty(); }));
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_NEAR(outside[0].x, 500, 1);
    EXPECT_NEAR(outside[0].y, 100, 1);
    EXPECT_EQ(w.clicks, 0);
    user_->clickAt(*ui::screenPointOfView(*w.button));
    EXPECT_TRUE(waitFor([&] { return w.clicks == 1; }));
    EXPECT_EQ(outside.size(), 1u);
    ui::removeMonitor(monitor);
    ASSERT_TRUE(presenter_->sync());
    EXPECT_TRUE(user_->pointerFree());
}

// Listening for clicks outside asks the server to hold the pointer, and registering a hot key asks
// it to hold the key, without waiting for its answer: with the server answering no one (another
// client holds it, as a server busy with screen-sized pictures answers late), the call returns at
// once, and the pointer or the key is held once the server takes the request.
TEST_F(X11PresenterTest, ListeningForClicksOutsideWaitsForNoAnswerOfTheServer) {
    namespace desktop = platform::desktop;
    constexpr std::uint32_t kRightSymbol = 0xff53;
    const struct {
        const char* what;
        std::function<bool()> free;
        std::function<std::function<void()>()> start;  // returns what ends it
    } cases[] = {
        {"clicks outside", [&] { return user_->pointerFree(); },
         [] {
             const auto monitor = ui::addGlobalMonitorForEvents(ui::eventMask(ui::EventType::LeftMouseDown),
                                                                [](const ui::Event&) {});
             return std::function<void()>([monitor] { ui::removeMonitor(monitor); });
         }},
        {"a hot key", [&] { return user_->keyFree(kRightSymbol); },
         [] {
             const auto ref = desktop::registerEventHotKey(124, 0, {0x68746B36, 7});
             return std::function<void()>([ref] { EXPECT_TRUE(desktop::unregisterEventHotKey(ref)); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.free());
        std::function<void()> end;
        {
            ServerHold hold(*user_);
            end = c.start();
            EXPECT_TRUE(hold.letGo()) << "the main loop waited for the server's answer";
        }
        ASSERT_TRUE(presenter_->sync());
        EXPECT_FALSE(c.free()) << "held once the server took the request";
        end();
        ASSERT_TRUE(presenter_->sync());
        EXPECT_TRUE(c.free());
    }
}

// The screen's picture is taken on another thread (a magnifier's render thread) while the server
// answers no one, and the presenter goes meanwhile: it waits for none of it, and the capture, which
// holds a connection of its own, still gives the screen's picture once the server is let go.
TEST_F(X11PresenterTest, APictureOfTheScreenBeingTakenAsThePresenterGoesIsTakenAllTheSame) {
    namespace desktop = platform::desktop;
    user_->paintRoot([](int x, int) { return x < 320 ? 0x0000FFu : 0x00FF00u; });
    const auto before = desktop::displayCaptureCount();
    std::optional<desktop::DisplayImage> image;
    bool taking = false, wentAtOnce = false;
    {
        ServerHold hold(*user_);
        std::thread taker([&] { image = desktop::displayCreateImage(1); });
        // The capture has taken the source, and waits for the server.
        taking = waitFor([&] { return desktop::displayCaptureCount() > before; }, kAnswerBound);
        ui::setPresenter(nullptr);
        presenter_.reset();
        wentAtOnce = hold.letGo();
        taker.join();
    }
    ASSERT_TRUE(taking);
    EXPECT_TRUE(wentAtOnce) << "the presenter's end waited for the capture";
    ASSERT_TRUE(image) << "the capture in progress ended with the presenter";
    ASSERT_EQ(image->width, kServerWidth);
    ASSERT_EQ(image->height, kServerHeight);
    const auto pixel = [&](int x, int y) {
        const std::uint8_t* p =
            &image->rgba[(std::size_t(y) * std::size_t(image->width) + std::size_t(x)) * 4];
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    EXPECT_EQ(pixel(10, 240), 0x0000FFFFu);
    EXPECT_EQ(pixel(630, 240), 0x00FF00FFu);
}

// Keys and buttons pressed anywhere on the server reach the desktop's global monitors, as input
// meant for other applications does; what goes to the program's own windows does not.
TEST_F(X11PresenterTest, KeysAndClicksElsewhereOnTheServerReachTheDesktopsGlobalMonitors) {
    namespace desktop = platform::desktop;
    ControlsWindow w({{40, 200}, 240, 160});
    w.window->orderFront();
    sync();
    std::vector<desktop::Event> heard;
    const auto monitor = desktop::addGlobalMonitor(desktop::eventMaskBit(desktop::EventType::LeftMouseDown) |
                                                       desktop::eventMaskBit(desktop::EventType::KeyDown),
                                                   [&](const desktop::Event& e) { heard.push_back(e); });
    user_->clickAt({500, 100});
    ASSERT_TRUE(waitFor([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0].type, desktop::EventType::LeftMouseDown);
    // In the desktop's display space, from the top left.
    EXPECT_NEAR(heard[0].location.x, 500, 1);
    EXPECT_NEAR(heard[0].location.y, kServerHeight - 100, 1);
    ASSERT_TRUE(user_->typeSymbol('a'));
    ASSERT_TRUE(waitFor([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[1].type, desktop::EventType::KeyDown);
    EXPECT_EQ(heard[1].virtualKey, 0) << "the A key";
    // A click in the window, which becomes the key window: its keys are its own.
    user_->clickAt(*ui::screenPointOfView(*w.button));
    ASSERT_TRUE(waitFor([&] { return w.clicks == 1; }));
    sync();
    int ownKeys = 0;
    const auto own =
        ui::addLocalMonitorForEvents(ui::eventMask(ui::EventType::KeyDown), [&](const ui::Event& e) {
            ++ownKeys;
            return std::optional<ui::Event>(e);
        });
    ASSERT_TRUE(user_->typeSymbol('a'));
    ASSERT_TRUE(waitFor([&] { return ownKeys == 1; }));
    EXPECT_EQ(heard.size(), 2u);
    ui::removeMonitor(own);
    desktop::removeMonitor(monitor);
}

// The arrows typed at the server reach the key window with the codes the desktop gives them (a
// focused slider of the settings steps with them).
TEST_F(X11PresenterTest, ArrowKeysReachTheKeyWindowWithTheirCodes) {
    ControlsWindow w({{40, 200}, 240, 160});
    w.window->orderFront();
    sync();
    user_->clickAt(*ui::screenPointOfView(*w.button));
    ASSERT_TRUE(waitFor([&] { return w.clicks == 1; }));
    sync();
    std::vector<std::uint16_t> codes;
    const auto own =
        ui::addLocalMonitorForEvents(ui::eventMask(ui::EventType::KeyDown), [&](const ui::Event& e) {
            codes.push_back(e.keyCode);
            return std::optional<ui::Event>(e);
        });
    for (std::uint32_t symbol : {0xff51u, 0xff53u, 0xff54u, 0xff52u}) ASSERT_TRUE(user_->typeSymbol(symbol));
    EXPECT_TRUE(waitFor([&] { return codes.size() == 4; }));
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{123, 124, 125, 126}));
    ui::removeMonitor(own);
}

// A key registered as a hot key is held on the server while it is registered: pressed anywhere, it
// goes to the hot key's handler and no further; once unregistered it is an ordinary key again.
TEST_F(X11PresenterTest, HotKeysAreHeldOnTheServerWhileRegistered) {
    namespace desktop = platform::desktop;
    constexpr std::uint32_t kRightSymbol = 0xff53;
    constexpr std::uint16_t kRightKey = 124;
    std::vector<std::uint32_t> pressed;
    desktop::installApplicationHotKeyHandler([&](desktop::HotKeyID id) {
        pressed.push_back(id.id);
        return 0;
    });
    std::vector<std::uint16_t> heard;
    const auto monitor =
        desktop::addGlobalMonitor(desktop::eventMaskBit(desktop::EventType::KeyDown),
                                  [&](const desktop::Event& e) { heard.push_back(e.virtualKey); });
    ASSERT_TRUE(user_->keyFree(kRightSymbol));
    const auto ref = desktop::registerEventHotKey(kRightKey, 0, {0x68746B36, 6});
    ASSERT_NE(ref, 0u);
    sync();
    EXPECT_FALSE(user_->keyFree(kRightSymbol));
    ASSERT_TRUE(user_->typeSymbol(kRightSymbol));
    ASSERT_TRUE(waitFor([&] { return pressed.size() == 1; }));
    EXPECT_EQ(pressed[0], 6u);
    ASSERT_TRUE(user_->typeSymbol(kRightSymbol, true)) << "with Shift it is another key";
    ASSERT_TRUE(waitFor([&] { return heard.size() == 1; }));
    EXPECT_TRUE(desktop::unregisterEventHotKey(ref));
    sync();
    EXPECT_TRUE(user_->keyFree(kRightSymbol));
    ASSERT_TRUE(user_->typeSymbol(kRightSymbol));
    ASSERT_TRUE(waitFor([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<std::uint16_t>{kRightKey, kRightKey}));
    EXPECT_EQ(pressed.size(), 1u);
    desktop::removeMonitor(monitor);
}

// Whether an event of the type comes unread to the connection's socket (what is there is looked at
// without taking it: the server's packets are 32 bytes, a reply or an extension's event longer);
// false when none has come after kAnswerBound.
bool unreadEventComes(int fd, std::uint8_t type) {
    const auto end = std::chrono::steady_clock::now() + kAnswerBound;
    std::vector<std::uint8_t> bytes(std::size_t(1) << 16);
    do {
        const ssize_t got = ::recv(fd, bytes.data(), bytes.size(), MSG_PEEK | MSG_DONTWAIT);
        for (std::size_t at = 0; got > 0 && at + 32 <= std::size_t(got);) {
            const std::uint8_t packet = bytes[at] & 0x7f;
            if (packet == type) return true;
            std::uint32_t words = 0;
            if (packet == XCB_GE_GENERIC || packet == 1) std::memcpy(&words, &bytes[at + 4], sizeof words);
            at += 32 + 4 * std::size_t(words);
        }
        // More bytes may be on their way.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// What the main thread's other reads of the connection take off it besides what they look for goes
// to the main loop from there: the reader thread, asleep until more bytes come, never sees it. The
// reader stands still here, so a hot key typed on the server is handled only if the read hands it
// over: a wait for a reply; a flush that sends nothing while a pointer question waits, looking for
// its answer (the server, held by another client, has not taken the question: the key comes without
// the answer); the effects' start taking the pointer as told last; a posted event taking it as last
// known.
TEST_F(X11PresenterTest, EventsAnotherWaitReadsOffTheConnectionReachTheMainLoop) {
    namespace desktop = platform::desktop;
    struct Case {
        const char* read;
        bool questionWaits;
        std::function<void()> readTheConnection;
    };
    const std::vector<Case> cases = {
        {"a reply wait", false, [] { desktop::pointerLocation(); }},
        // A menu's end with the pointer not held.
        {"a flush that sends nothing", true, [&] { presenter_->clicksOutsideWanted(false); }},
        {"the pointer as told last", false, [] { desktop::latestPointerLocation(); }},
        // A posted key's place.
        {"the pointer as last known", false, [] { desktop::knownPointerLocation(); }},
    };
    int pressed = 0;
    desktop::installApplicationHotKeyHandler([&](desktop::HotKeyID) {
        ++pressed;
        return 0;
    });
    const auto ref = desktop::registerEventHotKey(124, 0, {0x68746B36, 6});
    ASSERT_NE(ref, 0u);
    // The server's first key from the test's keyboard may change the key map, and the events after
    // that change wait for the new map, which only the reader would take off the connection here:
    // typed once while the reader reads.
    ASSERT_TRUE(user_->typeSymbol(0xff53));
    ASSERT_TRUE(waitFor([&] { return pressed == 1; }, kAnswerBound));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        // Nothing of the last case is left unread on the connection.
        sync();
        const int before = pressed;
        presenter_->holdReaderForTesting(true);
        const AtScopeExit readerGoes([&] { presenter_->holdReaderForTesting(false); });
        std::unique_ptr<AtScopeExit> serverHeld;
        if (c.questionWaits) {
            // Nothing on the main thread waits for the server while it is held; it goes free however
            // the test ends.
            user_->holdServer();
            serverHeld = std::make_unique<AtScopeExit>([&] { user_->releaseServer(); });
            ASSERT_TRUE(desktop::askPointerLocation([](Point) {}));
        }
        ASSERT_TRUE(user_->typeSymbol(0xff53));
        // The key has reached the program's end of the connection, unread (its raw event, which
        // the server may send apart, is not enough: a read that takes only what has come would
        // leave the key to the reader).
        ASSERT_TRUE(unreadEventComes(xcb_get_file_descriptor(presenter_->connection()), XCB_KEY_PRESS));
        c.readTheConnection();
        serverHeld.reset();
        EXPECT_TRUE(waitFor([&] { return pressed > before; }, kAnswerBound));
    }
    EXPECT_TRUE(desktop::unregisterEventHotKey(ref));
}

// An overlay's picture waits for the answer to a pointer question (an effect's start asks: another
// program may have moved the pointer), but a server that does not answer (held by another client
// here) holds it back for a quarter of a second of the program's clock at most.
TEST_F(X11PresenterTest, AnOverlaysPictureWaitsAQuarterOfASecondAtMostForAPointerAnswer) {
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::setClock(clock);
    auto overlayOwned = overlayWindow({{0, 0}, 160, 120});
    ui::Window& overlay = *overlayOwned;
    auto view = std::static_pointer_cast<FrameView>(overlay.contentView());
    view->showFrame(160, 120, 0xFF0000FF);
    overlay.orderFront();
    sync();
    presenter_->holdDrawingForTesting(true);
    user_->holdServer();
    ASSERT_TRUE(platform::desktop::askPointerLocation([](Point) {}));
    const auto asked = clock->now();
    view->showFrame(160, 120, 0x00FF00FF);
    const bool waits = runClockUntil([&] { return presenter_->pictureWaitsForTesting(overlay); });
    const auto held = clock->now() - asked;
    user_->releaseServer();
    presenter_->holdDrawingForTesting(false);
    ASSERT_TRUE(waits) << "the picture waits for the answer for ever";
    EXPECT_GE(held, std::chrono::milliseconds(250));
    EXPECT_LE(held, std::chrono::milliseconds(400));
    sync();
    platform::setClock(nullptr);
}

// The pointer the application reads and warps is the server's.
TEST_F(X11PresenterTest, ThePointerIsTheServers) {
    // The server takes faked input and another client's warp in its own time: wait until it shows.
    user_->moveTo({300, 200});
    ASSERT_TRUE(waitFor([&] { return user_->pointer() == std::pair<int, int>{300, kServerHeight - 200}; }))
        << user_->pointer().first << "," << user_->pointer().second;
    EXPECT_EQ(ui::mouseLocation(), (Point{300, 199}));
    platform::desktop::warpPointer({100, 50});
    EXPECT_TRUE(waitFor([&] { return user_->pointer() == std::pair<int, int>{100, 50}; }))
        << user_->pointer().first << "," << user_->pointer().second;
    EXPECT_EQ(ui::mouseLocation(), (Point{100, kServerHeight - 51}));
}

// A key posted while the server answers no one (another client holds it, as a server busy with
// screen-sized pictures answers late) reaches the HID tap at once, with the pointer where the
// program last put it: making the key asks the server nothing.
TEST_F(X11PresenterTest, AKeyPostedWhileTheServerAnswersNoOneReachesTheTapAtOnce) {
    namespace desktop = platform::desktop;
    desktop::warpPointer({100, 50});
    sync();
    user_->holdServer();
    desktop::warpPointer({200, 80});
    desktop::clearEventLog();
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        desktop::postEvent(desktop::EventTap::HID,
                           desktop::createKeyboardEvent(desktop::SourceKind::None, 124, true));
        posted = true;
    });
    const bool atOnce = waitFor([&] { return posted.load(); }, kAnswerBound);
    user_->releaseServer();
    poster.join();
    EXPECT_TRUE(atOnce) << "the key waited for the server's answer";
    const auto log = desktop::eventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].event.location, (Point{200, 80})) << "the pointer as the program last put it";
}

// Another program warps the pointer (no event tells this one of it): a click or a scroll the program
// posts then goes where the pointer is now, once the server has said so, and a key posted after it
// comes after it with that place. A server that answers no one (another client holds it) holds them
// back a quarter of a second of the program's clock at most, at the place as last known.
TEST_F(X11PresenterTest, APostedClickOrScrollGoesWhereAnotherProgramWarpedThePointer) {
    namespace desktop = platform::desktop;
    struct Case {
        const char* name;
        bool scroll;
        bool serverHeld;
    };
    const Case cases[] = {
        {"a click", false, false}, {"a scroll", true, false}, {"a click, the server held", false, true}};
    // Server pixels, from the top left.
    const Point known{100, 50}, warped{300, 280};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::warpPointer(known);
        sync();
        ASSERT_EQ(desktop::knownPointerLocation(), known);
        // The look asks again: answered before the warp.
        sync();
        user_->warpTo({warped.x, kServerHeight - warped.y});
        ASSERT_EQ(user_->pointer(), (std::pair<int, int>(int(warped.x), int(warped.y))));
        auto clock = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock);
        std::unique_ptr<ServerHold> hold;
        if (c.serverHeld) hold = std::make_unique<ServerHold>(*user_);
        desktop::clearEventLog();
        const auto posted = clock->now();
        auto event =
            desktop::createScrollWheelEvent(desktop::SourceKind::None, desktop::ScrollUnits::Pixel, 1, -3, 0);
        if (!c.scroll) {
            event = desktop::createMouseEvent(desktop::SourceKind::None, desktop::EventType::LeftMouseDown,
                                              desktop::createNullEvent().location, 0);
            event.atPointer = true;
        }
        desktop::postEvent(desktop::EventTap::HID, event);
        desktop::postEvent(desktop::EventTap::HID,
                           desktop::createKeyboardEvent(desktop::SourceKind::None, 124, true));
        // The program's clock moves on only while the server is held: an answer that comes is
        // never too late, however long it takes.
        const auto bothLogged = [] { return desktop::eventLog().size() == 2; };
        const bool logged = c.serverHeld ? runClockUntil(bothLogged) : waitFor(bothLogged);
        const auto waited = clock->now() - posted;
        if (hold) {
            EXPECT_TRUE(hold->letGo());
        }
        platform::setClock(nullptr);
        ASSERT_TRUE(logged);
        const auto log = desktop::eventLog();
        const Point place = c.serverHeld ? known : warped;
        EXPECT_EQ(log[0].family, c.scroll ? desktop::LogFamily::ScrollEvent : desktop::LogFamily::MouseEvent);
        EXPECT_EQ(log[0].event.location, place);
        EXPECT_EQ(log[1].family, desktop::LogFamily::KeyboardEvent);
        EXPECT_EQ(log[1].event.location, place);
        if (c.serverHeld) {
            EXPECT_GE(waited, desktop::kPointerPlaceWait);
            EXPECT_LE(waited, desktop::kPointerPlaceWait + std::chrono::milliseconds(150));
        }
        // The questions of this case have been answered before the next.
        sync();
    }
}

// A key and then the mouse elsewhere on the server while it answers no one (another client holds
// it, as a server busy with screen-sized pictures answers late): whether the key and a move went to
// the program's own windows is asked without waiting, and so is a changed key map (the events after
// it wait for it), so the main loop goes on answering; once the server is let go the global
// monitors hear of them in the order they came, a click outside while the pointer is held (which
// needs no answer) after the key before it.
TEST_F(X11PresenterTest, InputWhileTheServerAnswersNoOneLeavesTheMainLoopFree) {
    namespace desktop = platform::desktop;
    struct Case {
        const char* name;
        bool keyMapChanges;
        bool clicksOutsideWanted;
        std::uint32_t mouseHeard;
        // What waits for the answers: the key's press and release, and the move (or the click's
        // press and release behind them); after a key map's change, it and all that came after.
        std::size_t waiting;
    };
    const Case cases[] = {
        {"a move", false, false, desktop::EventType::MouseMoved, 3},
        {"a click outside, the pointer held", false, true, desktop::EventType::LeftMouseDown, 4},
        {"a key map changed first", true, false, desktop::EventType::MouseMoved, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> heard;
        const auto monitor = desktop::addGlobalMonitor(
            desktop::eventMaskBit(desktop::EventType::KeyDown) | desktop::eventMaskBit(c.mouseHeard),
            [&](const desktop::Event& e) { heard.push_back(e.type); });
        std::optional<ui::MonitorId> outside;
        if (c.clicksOutsideWanted)
            outside = ui::addGlobalMonitorForEvents(ui::eventMask(ui::EventType::LeftMouseDown),
                                                    [](const ui::Event&) {});
        // The server's first key from the test's keyboard changes the key map: done before the
        // server is held.
        ASSERT_TRUE(user_->typeSymbol('a'));
        ASSERT_TRUE(waitFor([&] { return heard.size() == 1; }, kAnswerBound));
        sync();
        heard.clear();
        ServerHold hold(*user_);
        if (c.keyMapChanges) {
            ASSERT_TRUE(user_->remapKey('b'));
        }
        ASSERT_TRUE(user_->typeSymbol('a'));
        if (c.clicksOutsideWanted)
            user_->clickAt({500, 100});
        else
            user_->moveBy(5, 5);
        const bool read =
            waitFor([&] { return presenter_->eventsWaitingForTesting() == c.waiting; }, kAnswerBound);
        bool ran = false;
        RunLoop::main()->perform([&] { ran = true; });
        const bool answers = waitFor([&] { return ran; }, kAnswerBound);
        EXPECT_TRUE(hold.letGo() && answers) << "the main loop waited for the server's answer";
        EXPECT_TRUE(read) << "the events do not wait for the server's answers";
        EXPECT_TRUE(waitFor([&] { return heard.size() == 2; }, kAnswerBound));
        EXPECT_EQ(heard, (std::vector<std::uint32_t>{desktop::EventType::KeyDown, c.mouseHeard}));
        if (outside) ui::removeMonitor(*outside);
        desktop::removeMonitor(monitor);
        sync();
    }
}

// The start-up choice: the X server when DISPLAY names one that answers, off-screen otherwise.
TEST_F(X11PresenterTest, TheStartUpChoiceFollowsTheEnvironment) {
    struct Case {
        std::optional<std::string> display;
        std::optional<std::string> forced;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "offscreen"},
        {server_->display(), std::nullopt, "x11"},
        {server_->display(), std::string("offscreen"), "offscreen"},
        {std::string(":4095"), std::nullopt, "offscreen"},
    };
    const char* oldDisplay = std::getenv("DISPLAY");
    const std::optional<std::string> saved = oldDisplay ? std::optional<std::string>(oldDisplay) : std::nullopt;
    for (const auto& c : cases) {
        ui::setPresenter(nullptr);
        if (c.display) ::setenv("DISPLAY", c.display->c_str(), 1);
        else ::unsetenv("DISPLAY");
        if (c.forced) ::setenv("VELMORA_DISPLAY", c.forced->c_str(), 1);
        else ::unsetenv("VELMORA_DISPLAY");
        EXPECT_EQ(ui::startPresenterFromEnvironment(), c.expected) << c.display.value_or("(none)");
        EXPECT_EQ(dynamic_cast<ui::X11Presenter*>(&ui::presenter()) != nullptr, c.expected == "x11");
    }
    ::unsetenv("VELMORA_DISPLAY");
    if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
    else ::unsetenv("DISPLAY");
    ui::setPresenter(nullptr);
}

// The server goes away under a shown window: the program logs it and goes on off-screen.
TEST(X11PresenterLostServer, TheProgramGoesOnOffScreen) {
    RunLoop::main()->resetForTesting();
    ui::resetEventsForTesting();
    XvfbServer server;
    ASSERT_FALSE(server.display().empty());
    std::string why;
    auto presenter = ui::X11Presenter::connect(server.display(), &why);
    ASSERT_TRUE(presenter) << why;
    ui::setPresenter(presenter);
    ControlsWindow w({{40, 200}, 240, 160});
    w.window->makeKeyAndOrderFront();
    ASSERT_TRUE(presenter->sync());
    std::weak_ptr<ui::X11Presenter> weak = presenter;
    presenter.reset();

    server.stop(SIGKILL);
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
    EXPECT_EQ(dynamic_cast<ui::X11Presenter*>(&ui::presenter()), nullptr);
    // Everything goes on off-screen: drawing, moving, new windows, input.
    w.field->setStringValue("still here");
    w.window->setFrame({{60, 220}, 240, 160}, true);
    ControlsWindow second({{300, 200}, 240, 160});
    second.window->orderFront();
    EXPECT_TRUE(ui::clickView(*w.button));
    EXPECT_EQ(w.clicks, 1);
    EXPECT_GT(w.window->picture(1.0).width, 0);
    ui::setPresenter(nullptr);
    ui::resetEventsForTesting();
}

}  // namespace

// The application's menu and its keystroke field used on a real X server, as a person at it would:
// clicks and keys through the server's test extension, the tray's clicks over a private session bus.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Actions/VelmoraKeystrokeCaptureTextFieldView.h"
#include "UI/PZUserMenuCustomViewController.h"
#include "UI/PZUserMenuViewController.h"
#include "UI/PZUserMenuWindowController.h"
#include "UI/PZVornActionWindowController.h"
#include "UI/PZVornMenuButton.h"
#include "daemon/ApplicationBundleSupport.h"
#include "display/XServerFixture.h"
#include "platform/core/Process.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/X11Presenter.h"
#include "support/PrivateSessionBus.h"
#include "support/TempRoot.h"

using platform::Point;
using platform::Rect;
using platform::RunLoop;
namespace ui = platform::ui;

namespace {

bool insideScreen(const Rect& r) {
    return r.origin.x >= 0 && r.origin.y >= 0 && r.maxX() <= kXvfbWidth && r.maxY() <= kXvfbHeight;
}

class MenuOnXServer : public XServerFixture<> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty());
        RunLoop::main()->resetForTesting();
        platform::desktop::resetForTesting();
        ui::resetEventsForTesting();
        installApplicationBundle();
        connectToServer();
    }
    void TearDown() override {
        menu_.reset();
        disconnectFromServer();
        ui::resetEventsForTesting();
        RunLoop::main()->resetForTesting();
        removeApplicationBundle();
    }
    PZUserMenuWindowController& menu() {
        if (!menu_) menu_ = std::make_unique<PZUserMenuWindowController>();
        return *menu_;
    }
    // A tray's click on the item at a point of the server's root (pixels from its top left).
    void trayClick(int x, int y) {
        const auto name = presenter_->statusItemBusName(menu().statusItem());
        ASSERT_TRUE(name);
        platform::Process send("/usr/bin/dbus-send",
                               {"--session", "--print-reply", "--dest=" + *name, "/StatusNotifierItem",
                                "org.kde.StatusNotifierItem.Activate", "int32:" + std::to_string(x),
                                "int32:" + std::to_string(y)});
        send.setStandardOutput(platform::Process::Stream::Null);
        ASSERT_TRUE(send.launch());
        const bool wasShowing = menu().menuShowing();
        ASSERT_TRUE(waitFor([&] { return !send.isRunning() && menu().menuShowing() != wasShowing; }));
        ASSERT_TRUE(presenter_->sync());
    }
    // The window's frame as the server has it (x, y from the top left, width, height).
    Rect serverFrame(const ui::Window& w) {
        const auto g = user_->geometry(presenter_->xWindowOf(w));
        if (g.size() != 4) return {};
        return {{double(g[0]), double(kXvfbHeight - g[1] - g[3])}, double(g[2]), double(g[3])};
    }

    TempRoot root_;
    PrivateSessionBus bus_;
    std::unique_ptr<PZUserMenuWindowController> menu_;
};

// Wherever the tray is (a panel at the top or the bottom, the item at either end), the menu opens
// whole on the screen: under the point when there is room, above it otherwise, its arrow pointing at
// the point; and the maker's pop-up stays on the screen too, left of the menu when the screen ends on
// its right.
TEST_F(MenuOnXServer, OpenedFromATrayAnywhereTheMenuAndItsPopUpStayOnTheScreen) {
    struct Case {
        int x, y;  // root pixels
        bool above;
    };
    const Case cases[] = {{10, 470, true}, {630, 470, true}, {630, 5, false}, {5, 5, false}, {320, 240, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        trayClick(c.x, c.y);
        ASSERT_TRUE(menu().menuShowing());
        const Rect frame = menu().window().frame();
        EXPECT_TRUE(insideScreen(frame)) << frame.origin.x << "," << frame.origin.y << " " << frame.width << "x"
                                         << frame.height;
        // The server's window covers the frame's pixels.
        const Rect shown = serverFrame(menu().window());
        EXPECT_TRUE(insideScreen(shown));
        EXPECT_NEAR(shown.origin.y, frame.origin.y, 1);
        EXPECT_NEAR(shown.maxY(), frame.maxY(), 1);
        const double pointY = kXvfbHeight - c.y;
        if (c.above) {
            EXPECT_GE(frame.origin.y, pointY);
        } else {
            EXPECT_LE(frame.maxY(), pointY);
        }
        // The arrow points at the tray's point: on the strip over the pages pointing up, or on the
        // strip under them pointing down when the menu stands above; 3 points from its base (which
        // lies on the pages' edge) it is about 15 pixels wide, centred within the item's half width
        // of the point, however far the screen's edge pushed the menu aside.
        const int top = kXvfbHeight - int(frame.maxY());
        const int row = c.above ? top + int(frame.height) - 12 : top + 12;
        constexpr std::uint32_t kSilver = 0xC3C6C8FF;  // the first page's arrow
        int count = 0, sum = 0;
        for (int x = int(frame.origin.x); x < int(frame.maxX()); ++x)
            if (user_->screenPixel(x, row) == kSilver) ++count, sum += x;
        ASSERT_GT(count, 0) << "no arrow in row " << row;
        EXPECT_LT(count, 20);
        EXPECT_NEAR(double(sum) / count, c.x, 11);

        // The maker row's arrow at its right end.
        auto at = ui::screenPointOfView(menu().userMenuController().vornButton(), Point{266, 34});
        ASSERT_TRUE(at);
        user_->clickAt(*at);
        ASSERT_TRUE(waitFor([&] {
            auto* popup = menu().actionController();
            return popup && popup->isWindowLoaded() && popup->window()->isVisible();
        }));
        const Rect popup = menu().actionController()->window()->frame();
        EXPECT_TRUE(insideScreen(popup)) << popup.origin.x << "," << popup.origin.y;
        // Beside the menu, not over it.
        EXPECT_TRUE(popup.origin.x >= frame.maxX() || popup.maxX() <= frame.origin.x) << popup.origin.x;
        menu().closeWindows();
        ASSERT_TRUE(presenter_->sync());
    }
}

// Without a tray the item is its own button at the top right. A click anywhere outside the
// program's windows closes the open menu; so does a click on the button itself, which leaves it
// closed.
TEST_F(MenuOnXServer, AClickOutsideOrOnTheStatusButtonClosesTheMenu) {
    // A tray that shows the item would take its window off the server.
    ASSERT_TRUE(presenter_->statusItemBusName(menu().statusItem()));
    ASSERT_TRUE(presenter_->sync());
    int ups = 0;
    const auto counter = ui::addLocalMonitorForEvents(ui::eventMask(ui::EventType::LeftMouseUp), [&](const ui::Event& e) {
        ++ups;
        return std::optional<ui::Event>(e);
    });
    const Rect button = menu().statusItem().window().frame();
    const Point middle{button.origin.x + button.width / 2, button.origin.y + button.height / 2};
    user_->clickAt(middle);
    ASSERT_TRUE(waitFor([&] { return menu().menuShowing(); }));
    ASSERT_TRUE(presenter_->sync());

    user_->clickAt({20, 20});
    EXPECT_TRUE(waitFor([&] { return !menu().menuShowing(); }));

    user_->clickAt(middle);
    ASSERT_TRUE(waitFor([&] { return menu().menuShowing(); }));
    ASSERT_TRUE(presenter_->sync());
    const int before = ups;
    user_->clickAt(middle);
    // The button's whole click has been handled once its mouse-up has.
    ASSERT_TRUE(waitFor([&] { return ups == before + 1; }));
    EXPECT_FALSE(menu().menuShowing());
    // Closed, the program no longer holds the pointer.
    ASSERT_TRUE(presenter_->sync());
    EXPECT_TRUE(user_->pointerFree());
    ui::removeMonitor(counter);
}

// Escape typed on the server's keyboard closes the menu, and its pop-up with it, whichever of the
// two has the keyboard; closed, the program no longer holds the pointer.
TEST_F(MenuOnXServer, EscapeClosesTheMenuAndItsPopUp) {
    constexpr std::uint32_t kEscape = 0xff1b;
    ASSERT_TRUE(presenter_->statusItemBusName(menu().statusItem()));
    ASSERT_TRUE(presenter_->sync());
    const Rect button = menu().statusItem().window().frame();
    for (const bool popUp : {false, true}) {
        SCOPED_TRACE(popUp ? "the pop-up open" : "the menu alone");
        user_->clickAt({button.origin.x + button.width / 2, button.origin.y + button.height / 2});
        ASSERT_TRUE(waitFor([&] { return menu().menuShowing(); }, kAnswerBound))
            << "the click opens the menu";
        ui::Window* popup = nullptr;
        if (popUp) {
            ASSERT_TRUE(presenter_->sync());
            const auto maker = ui::screenPointOfView(menu().userMenuController().vornButton(), Point{266, 34});
            ASSERT_TRUE(maker);
            user_->clickAt(*maker);
            ASSERT_TRUE(waitFor(
                [&] {
                    auto* p = menu().actionController();
                    return p && p->isWindowLoaded() && p->window()->isVisible();
                },
                kAnswerBound))
                << "the click opens the pop-up";
            popup = menu().actionController()->window();
        }
        ASSERT_TRUE(presenter_->sync());
        EXPECT_EQ(ui::Window::keyWindow(), popUp ? popup : &menu().window());
        ASSERT_TRUE(user_->typeSymbol(kEscape));
        ASSERT_TRUE(waitFor([&] { return !menu().menuShowing(); }, kAnswerBound))
            << "Escape left the menu open";
        if (popup) {
            EXPECT_FALSE(popup->isVisible()) << "the pop-up stays";
        }
        ASSERT_TRUE(presenter_->sync());
        EXPECT_TRUE(user_->pointerFree());
    }
}

struct CaptureDelegate : VelmoraKeystrokeCaptureTextFieldDelegate {
    std::vector<std::string> calls;
    void textFieldWasClicked() override { calls.push_back("clicked"); }
    void validKeyCombination() override { calls.push_back("valid"); }
    void textEditingDidEnd() override { calls.push_back("ended"); }
};

// A key combination typed on the server's keyboard into the hold page's capture field is recorded
// with its modifiers, as the hold action then posts it.
TEST_F(MenuOnXServer, AKeystrokeTypedOnTheServerIsCapturedWithItsModifiers) {
    constexpr std::uint32_t kControl = 0xffe3, kShift = 0xffe1, kAlt = 0xffe9, kSuper = 0xffeb;
    struct Case {
        std::vector<std::uint32_t> modifiers;
        std::uint32_t key;
        std::vector<std::int32_t> usages;
        std::int32_t usage;
        std::string shown;
    };
    const Case cases[] = {
        {{kControl, kSuper}, 'a', {224, 227}, 4, "\u2303\u2318A"},
        {{kShift, kAlt}, '5', {225, 226}, 34, ""},
        {{kSuper}, 0xffc3 /* F6 */, {227}, 63, ""},
        {{}, 'z', {}, 29, "Z"},
    };
    ui::Window window({{100, 200}, 300, 100}, ui::Window::kTitledStyle, ui::Window::kBufferedBacking, false);
    auto content = std::make_shared<ui::View>(Rect{{0, 0}, 300, 100});
    auto field = std::make_shared<PZKeystrokeCaptureFieldView>(Rect{{20, 40}, 220, 24});
    content->addSubview(field);
    window.setContentView(content);
    auto delegate = std::make_shared<CaptureDelegate>();
    field->capture().setKeyStrokeDelegate(delegate);
    field->capture().setEnableKeyCapture(true);
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(presenter_->sync());
    field->refresh();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        delegate->calls.clear();
        user_->clickAt(*ui::screenPointOfView(*field));
        ASSERT_TRUE(waitFor([&] { return field->capture().swallowingKeystroke(); }));
        ASSERT_TRUE(user_->typeWithModifiers(c.modifiers, c.key));
        ASSERT_TRUE(waitFor([&] { return !delegate->calls.empty() && delegate->calls.back() == "valid"; }));
        EXPECT_EQ(field->capture().modifiersHIDCodes(), c.usages);
        EXPECT_EQ(field->capture().keyHIDCode(), c.usage);
        if (!c.shown.empty()) {
            EXPECT_EQ(field->capture().stringValue(), c.shown);
        }
    }
    field->capture().deInit();
}

}  // namespace

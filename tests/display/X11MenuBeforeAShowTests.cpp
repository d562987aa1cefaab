// The menu used by hand on a real X server before a slide show starts, as a presenter would: the
// front goes back as on a desktop, and the show that starts afterwards is seen by the presentation
// monitor.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UI/PZAdvancedSettingsWindowController.h"
#include "UI/PZUserMenuWindowController.h"
#include "UI/PZVornActionWindowController.h"
#include "UI/PZVornMenuButton.h"
#include "daemon/ApplicationBundleSupport.h"
#include "display/XServerFixture.h"
#include "platform/core/Bundle.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/StatusItem.h"
#include "presenter/PresentationTestSupport.h"

namespace {

class MenuBeforeAShowOnXServer : public XServerFixture<PresentationTest> {
  protected:
    void SetUp() override {
        PresentationTest::SetUp();
        platform::ui::resetEventsForTesting();
        installApplicationBundle();
        connectToServer();
    }
    void TearDown() override {
        menu_.reset();
        disconnectFromServer();
        platform::ui::resetEventsForTesting();
        scripting::resetForTesting();
        removeApplicationBundle();
        PresentationTest::TearDown();
    }
    // The show's document window and, while it plays, its play window over the screen, in the window
    // list and in the application's scripting.
    void showSlideShow(int pid, bool playing) {
        std::vector<desktop::WindowInfo> list;
        std::vector<scripting::Window> windows;
        auto add = [&](std::uint32_t id, Rect bounds, int layer) {
            auto w = windowOf(pid, "Talk", bounds, 1.0, true, layer);
            w.number = id;
            list.push_back(w);
            windows.push_back({.id = id, .bounds = bounds, .name = "Talk"});
        };
        if (playing) add(101, rect(0, 0, kXvfbWidth, kXvfbHeight), 3);
        add(100, rect(100, 100, 300, 200), 0);
        desktop::setWindowList(list);
        scripting::updateApplication(pid, [&](scripting::Model& m) {
            m.windows = windows;
            m.playing = playing;
        });
    }
    // Keynote in front with its document, the show not started, monitored; the menu made.
    int keynoteBeforeItsShow() {
        const int pid = launchInFront("com.apple.iWork.Keynote", "Keynote");
        scripting::Model model;
        model.documents = {{.name = "Talk", .slideCount = 3, .currentSlide = 1}};
        scripting::setApplication(pid, model);
        showSlideShow(pid, false);
        startMonitoring();
        menu_ = std::make_unique<PZUserMenuWindowController>();
        sync();
        return pid;
    }
    platform::Point statusButtonMiddle() const {
        const Rect button = menu_->statusItem().window().frame();
        return {button.origin.x + button.width / 2, button.origin.y + button.height / 2};
    }
    std::unique_ptr<PZUserMenuWindowController> menu_;
};

TEST_F(MenuBeforeAShowOnXServer, TheShowIsSeenAfterTheMenuWasOpenedAndClosedTwice) {
    const int pid = keynoteBeforeItsShow();
    const platform::Point middle = statusButtonMiddle();
    // Opening the menu brings the program to the front; closed by a click away from it or by its status
    // button, the menu gives the front back.
    const std::string own = platform::Bundle::main().bundleIdentifier();
    ASSERT_FALSE(own.empty());
    for (const platform::Point close : {platform::Point{20, 20}, middle}) {
        SCOPED_TRACE(close.x);
        user_->clickAt(middle);
        ASSERT_TRUE(settle([&] { return menu_->menuShowing(); }));
        EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), own);
        sync();
        user_->clickAt(close);
        ASSERT_TRUE(settle([&] { return !menu_->menuShowing(); }));
        EXPECT_TRUE(waitFor(
            [&] { return desktop::frontmostApplicationBundleIdentifier() == "com.apple.iWork.Keynote"; },
            kAnswerBound));
        runCycle();
        EXPECT_FALSE(monitor().isPresentationMode());
    }
    showSlideShow(pid, true);
    EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), "com.apple.iWork.Keynote");
    for (int cycle = 0; cycle < 4 && !monitor().isPresentationMode(); ++cycle) runCycle();
    EXPECT_TRUE(monitor().isPresentationMode());
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), (Posted{kPresentationModeStartedNotification, 0, "Keynote"}));
}

// The menu opened in the first moments of a show (to glance at the battery), before detection knew of
// it: however it closes, the front goes back to the show's application and detection sees the show
// within its cycles. Left open, the program in front is not taken for the presentation application.
TEST_F(MenuBeforeAShowOnXServer, HoweverTheMenuOpenedAsTheShowStartsClosesTheShowIsDetected) {
    constexpr std::uint32_t kEscape = 0xff1b;
    const std::string keynote = "com.apple.iWork.Keynote";
    const int pid = keynoteBeforeItsShow();
    const platform::Point middle = statusButtonMiddle();
    const std::string own = platform::Bundle::main().bundleIdentifier();
    ASSERT_FALSE(own.empty());
    auto& settings = menu_->advancedSettingsController();
    struct Case {
        const char* how;
        std::function<void()> close;
        bool leftOpen = false;
    } const cases[] = {
        {"a click outside",
         [&] {
             user_->clickAt({20, 20});
         }},
        {"the status button", [&] { user_->clickAt(middle); }},
        {"Escape", [&] { ASSERT_TRUE(user_->typeSymbol(kEscape)); }},
        {"More settings, then the settings' cross",
         [&] {
             menu_->onvornMenuAction();
             ASSERT_TRUE(settle(
                 [&] { return menu_->actionController() && menu_->actionController()->settingsButton(); }));
             ASSERT_TRUE(platform::ui::clickView(*menu_->actionController()->settingsButton()));
             ASSERT_TRUE(settle([&] { return settings.isWindowShown(); }));
             EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), own) << "the settings keep the front";
             ASSERT_TRUE(platform::ui::clickView(settings.closeButton()));
             ASSERT_TRUE(settle([&] { return !settings.window().isVisible(); }));
         }},
        {"nothing: the menu stays open", [] {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        showSlideShow(pid, true);
        user_->clickAt(middle);
        ASSERT_TRUE(settle([&] { return menu_->menuShowing(); }));
        ASSERT_EQ(desktop::frontmostApplicationBundleIdentifier(), own);
        sync();
        c.close();
        if (!c.leftOpen) {
            ASSERT_TRUE(settle([&] { return !menu_->menuShowing(); }));
            EXPECT_TRUE(waitFor([&] { return desktop::frontmostApplicationBundleIdentifier() == keynote; },
                                kAnswerBound))
                << "the program kept the front";
        }
        posted.clear();
        for (int cycle = 0; cycle < 3 && !monitor().isPresentationMode(); ++cycle) runCycle();
        EXPECT_TRUE(monitor().isPresentationMode()) << "the show went unseen";
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.back(), (Posted{kPresentationModeStartedNotification, 0, "Keynote"}));
        // The show ends, the menu is closed: the next row starts as this one did.
        if (menu_->menuShowing()) {
            user_->clickAt({20, 20});
            ASSERT_TRUE(settle([&] { return !menu_->menuShowing(); }));
        }
        showSlideShow(pid, false);
        for (int cycle = 0; cycle < 6 && monitor().isPresentationMode(); ++cycle) runCycle();
        ASSERT_FALSE(monitor().isPresentationMode());
    }
}

}  // namespace

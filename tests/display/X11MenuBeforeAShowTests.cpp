// The menu used by hand on a real X server before a slide show starts, as a presenter would: the
// front goes back as on a desktop, and the show that starts afterwards is seen by the presentation
// monitor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UI/PZUserMenuWindowController.h"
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
    std::unique_ptr<PZUserMenuWindowController> menu_;
};

TEST_F(MenuBeforeAShowOnXServer, TheShowIsSeenAfterTheMenuWasOpenedAndClosedTwice) {
    const int pid = launchInFront("com.apple.iWork.Keynote", "Keynote");
    scripting::Model model;
    model.documents = {{.name = "Talk", .slideCount = 3, .currentSlide = 1}};
    scripting::setApplication(pid, model);
    showSlideShow(pid, false);
    startMonitoring();
    menu_ = std::make_unique<PZUserMenuWindowController>();
    sync();
    const Rect button = menu_->statusItem().window().frame();
    const platform::Point middle{button.origin.x + button.width / 2, button.origin.y + button.height / 2};
    // Opening the menu brings the program to the front. A click away from it closes the menu and gives
    // the front back; closed by its status button, the program stays in front until the show starts.
    const std::string own = platform::Bundle::main().bundleIdentifier();
    ASSERT_FALSE(own.empty());
    struct Close {
        platform::Point at;
        std::string front;
    } const closes[] = {{{20, 20}, "com.apple.iWork.Keynote"}, {middle, own}};
    for (const auto& close : closes) {
        SCOPED_TRACE(close.front);
        user_->clickAt(middle);
        ASSERT_TRUE(settle([&] { return menu_->menuShowing(); }));
        EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), own);
        sync();
        user_->clickAt(close.at);
        ASSERT_TRUE(settle([&] { return !menu_->menuShowing(); }));
        EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), close.front);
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

}  // namespace

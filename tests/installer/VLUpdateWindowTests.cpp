#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <utility>

#include "UI/PZVornMenuButton.h"
#include "installer/VLInstallTasks.h"
#include "installer/VLUpdateWindowController.h"
#include "platform/core/Paths.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SystemInfo.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"
#include "InstallerPayload.h"
#include "support/PictureCompare.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

class UpdateWindow : public VirtualClockTest {
  protected:
    void TearDown() override {
        platform::ui::AnimationContext::resetForTesting();
        VirtualClockTest::TearDown();
    }
    TempRoot root_;
};

TEST_F(UpdateWindow, RunsTheUpdateShowsItDoneAndEndsWhenClosed) {
    const std::string installer = root_.path() + "/dmg";
    installer_payload::make(installer);
    installer_payload::writeText(platform::hostPath(kVLMainApplication) + "/Contents/old", "old");
    VLInstallTasks tasks(platform::userName(), "en", installer, "/opt/main");
    // The copy is held at its first entry, so the update's progress stays at its second step (32 %)
    // until the picture is taken: the worker's pauses move the virtual clock, so an unheld circle
    // could be anywhere by the time the loop looks.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    tasks.setCopyHookForTesting([&held, released] {
        if (!held.exchange(true)) released.wait();
    });
    bool releasedOnce = false;
    auto letGo = [&] {
        if (!std::exchange(releasedOnce, true)) release.set_value();
    };
    VLUpdateWindowController update(tasks);
    // Lets the copy go on however the test ends, before the window and the tasks wait for it.
    struct LetGoAtEnd {
        std::function<void()> f;
        ~LetGoAtEnd() { f(); }
    } letGoAtEnd{letGo};
    int terminations = 0;
    update.setTerminateHandler([&] { ++terminations; });
    update.showWindow();
    // Near the top-right corner of the 1920 x 1080 screen.
    EXPECT_EQ(update.window().frame().origin.x, 1920 - 310);
    EXPECT_EQ(update.window().frame().maxY(), 1080 - 31);
    EXPECT_EQ(update.titleString(), "UPDATING");
    ASSERT_TRUE(runUntil([&] { return held && update.percentageDone() >= 32; }));
    // The circle moves 2 % a tick but never beyond the update's own steps: it waits there.
    platform::RunLoop::main()->runFor(std::chrono::seconds(2));
    ASSERT_EQ(update.percentageDone(), 32u);
    EXPECT_FALSE(update.checkmarkShown());
    EXPECT_EQ(picture_compare::compareWithReference(update.window().picture(1), "installer", "update-window-updating", 40, 60), "");
    letGo();
    ASSERT_TRUE(runUntil([&] { return update.checkmarkShown(); }));
    EXPECT_EQ(update.titleString(), "UPDATED");
    EXPECT_EQ(update.circleWidth(), 50);
    EXPECT_TRUE(update.hideUpdateCloseButton());
    EXPECT_TRUE(update.updateCloseButton()->isHiddenOrHasHiddenAncestor());
    EXPECT_FALSE(std::filesystem::exists(platform::hostPath(kVLMainApplication) + "/Contents/old"));
    EXPECT_EQ(installer_payload::appArguments(root_.path()), "--update /opt/main\n");
    EXPECT_TRUE(std::filesystem::is_symlink(platform::hostPath("/Applications/Velmora Presentation")));
    EXPECT_EQ(picture_compare::compareWithReference(update.window().picture(1), "installer", "update-window-updated", 40, 60), "");
    EXPECT_EQ(terminations, 0);
    update.updateCloseButton()->sendAction();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(update.okToTerminate());
    EXPECT_FALSE(update.window().isVisible());
}

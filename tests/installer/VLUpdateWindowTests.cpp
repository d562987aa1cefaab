#include <gtest/gtest.h>

#include <filesystem>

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
    VLUpdateWindowController update(tasks);
    int terminations = 0;
    update.setTerminateHandler([&] { ++terminations; });
    update.showWindow();
    // Near the top-right corner of the 1920 x 1080 screen.
    EXPECT_EQ(update.window().frame().origin.x, 1920 - 310);
    EXPECT_EQ(update.window().frame().maxY(), 1080 - 31);
    EXPECT_EQ(update.titleString(), "UPDATING");
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(100));
    // The circle moves 2 % a tick (every 100 ms): look far more often than that, so the loop stops at
    // 40 % on a busy machine too instead of one tick later.
    ASSERT_TRUE(runUntil([&] { return update.percentageDone() >= 40; }, std::chrono::milliseconds(5)));
    ASSERT_EQ(update.percentageDone(), 40u);  // steps of 2, never beyond the update's own steps
    EXPECT_EQ(picture_compare::compareWithReference(update.window().picture(1), "installer", "update-window-updating", 40, 60), "");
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

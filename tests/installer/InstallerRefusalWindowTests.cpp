#include <gtest/gtest.h>

#include "UI/PZVornMenuButton.h"
#include "installer/InstallerRefusalWindow.h"
#include "platform/ui/Window.h"
#include "support/PictureCompare.h"
#include "support/VirtualClockTest.h"

class RefusalWindow : public VirtualClockTest {};

TEST_F(RefusalWindow, ShowsItsTitleAndReasonCentredAndItsButtonDismissesIt) {
    InstallerRefusalWindow refusal;
    int dismissed = 0;
    refusal.runModal(InstallerRefusalWindows::Kind::SystemTooOld, "Velmora Presentation Needs a Newer System",
                     "Velmora Presentation needs system version 10.12 or later.", [&] { ++dismissed; });
    auto* window = refusal.window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->frame().origin.x, (1920 - InstallerRefusalWindow::kWidth) / 2);
    // Text is drawn by the system's font machinery: a few pixels of anti-aliasing may differ.
    EXPECT_EQ(picture_compare::compareWithReference(window->picture(1), "installer", "refusal-too-old", 40, 60), "");
    refusal.quitButton()->sendAction();
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(window->isVisible());
}

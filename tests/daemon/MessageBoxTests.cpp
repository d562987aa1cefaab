// The modal message box: clicked buttons give 0 or 1, the windows leave the screen, a second show
// shows its new texts; its picture against the stored reference.
#include <gtest/gtest.h>

#include "UI/PZMessageBox.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "support/PictureCompare.h"
#include "support/VirtualClockTest.h"

using platform::ui::Button;

class MessageBoxTest : public VirtualClockTest {
  protected:
    void TearDown() override {
        platform::ui::resetEventsForTesting();
        VirtualClockTest::TearDown();
    }
    // Clicks the button (as the user would) once the box's modal run has started.
    void clickWhenShown(std::function<Button*()> button, std::function<void()> look = {}) {
        platform::RunLoop::main()->perform([button, look] {
            if (look) look();
            ASSERT_TRUE(button());
            EXPECT_TRUE(platform::ui::clickView(*button()));
        });
    }
};

TEST_F(MessageBoxTest, TheClickedButtonIsTheAnswerAndBothWindowsLeaveTheScreen) {
    PZMessageBox box;
    struct Case {
        int buttons;
        int click;  // 0 first, 1 second
    };
    for (const Case c : {Case{1, 0}, Case{2, 0}, Case{2, 1}}) {
        SCOPED_TRACE(std::to_string(c.buttons) + " buttons, click " + std::to_string(c.click));
        clickWhenShown([&] {
            if (c.buttons == 1) return box.messageBox1FirstButton();
            return c.click == 0 ? box.messageBox2FirstButton() : box.messageBox2SecondButton();
        });
        const int answer = c.buttons == 1
                               ? box.showMessageboxWithText("Saved.", "OK")
                               : box.showMessageboxWithText("Remove the remote?", "KEEP", "REMOVE");
        EXPECT_EQ(answer, c.click);
        EXPECT_FALSE(box.oneButtonMessagebox()->isVisible());
        EXPECT_FALSE(box.twoButtonMessagebox()->isVisible());
        EXPECT_EQ(platform::ui::modalWindow(), nullptr);
    }
}

TEST_F(MessageBoxTest, ASecondShowShowsItsOwnTexts) {
    PZMessageBox box;
    std::string shown;
    for (const char* message : {"First message", "Second message"}) {
        clickWhenShown([&] { return box.messageBox2SecondButton(); },
                       [&] {
                           shown = box.messagebox2Title()->stringValue() + " / " +
                                   box.messageBox2FirstButton()->buttonCell().currentTitle().string;
                       });
        box.showMessageboxWithText(message, std::string("YES ") + message, "NO");
        EXPECT_EQ(shown, std::string(message) + " / YES " + message);
    }
}

TEST_F(MessageBoxTest, PictureOfTheTwoButtonBox) {
    PZMessageBox box;
    std::string difference = "not looked at";
    clickWhenShown([&] { return box.messageBox2FirstButton(); },
                   [&] {
                       difference = picture_compare::compareWithReference(
                           box.twoButtonMessagebox()->picture(1), "daemon", "message-box-two-buttons", 48,
                           300);
                   });
    box.showMessageboxWithText("Do you want to remove the paired remote?", "KEEP", "REMOVE");
    EXPECT_EQ(difference, "");
}

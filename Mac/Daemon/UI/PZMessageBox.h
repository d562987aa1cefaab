#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Text.h"

class PZClearOfTimerWindow;

namespace platform::ui {
class Button;
class TextField;
class Window;
}  // namespace platform::ui

// A small application-modal message box in the application's style, with one or two buttons; the
// show operations return which button was pressed. Main thread.
class PZMessageBox {
  public:
    PZMessageBox();
    ~PZMessageBox();
    PZMessageBox(const PZMessageBox&) = delete;
    PZMessageBox& operator=(const PZMessageBox&) = delete;

    // 0 when the button is pressed.
    int showMessageboxWithText(const std::string& message, const std::string& button);
    // 0 for the first button, 1 for the second.
    int showMessageboxWithText(const std::string& message, const std::string& button1,
                               const std::string& button2);

    void assignValues();
    void buttonPressed();
    void button2Pressed();

    int numberOfButtons() const { return numberOfButtons_; }
    // The two windows (loaded with the box) and their parts.
    platform::ui::Window* oneButtonMessagebox() const { return oneButton_.get(); }
    platform::ui::Window* twoButtonMessagebox() const { return twoButton_.get(); }
    platform::ui::TextField* messagebox1Title() const { return title1_.get(); }
    platform::ui::TextField* messagebox2Title() const { return title2_.get(); }
    platform::ui::Button* messageBox1FirstButton() const { return box1First_.get(); }
    platform::ui::Button* messageBox2FirstButton() const { return box2First_.get(); }
    platform::ui::Button* messageBox2SecondButton() const { return box2Second_.get(); }

  private:
    void load();
    void windowDidLoad();
    int show(int buttons);

    platform::TextAttributes titleAttributes_;
    platform::TextAttributes buttonAttributesDarkGrey_;
    platform::TextAttributes buttonAttributesWhite_;
    platform::AttributedString titleString_, button1String_, button2String_;
    int numberOfButtons_ = 0;
    std::unique_ptr<platform::ui::Window> oneButton_, twoButton_;
    // A box asked for over the full-screen timer shows in front of it.
    std::unique_ptr<PZClearOfTimerWindow> oneButtonClear_, twoButtonClear_;
    std::shared_ptr<platform::ui::TextField> title1_, title2_;
    std::shared_ptr<platform::ui::Button> box1First_, box2First_, box2Second_;
};

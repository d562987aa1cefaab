#pragma once

#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

// Why a time control sends its action: one of its fields took the keyboard focus, or it has a
// value to store. Set only while the action runs.
inline constexpr const char* controlBeganEditingKey = "ControlBeganEditing";
inline constexpr const char* controlEndedEditingKey = "ControlEndedEditing";

// The base of the menu's time controls (minutes, time of day): a lit state and the reason of the
// action being sent.
class PZVornMenuBaseControl : public platform::ui::Control {
  public:
    using Control::Control;
    bool active() const { return active_; }
    const std::string& activity() const { return activity_; }

  protected:
    // Sends the action (when there is one) with `activity` set for its length.
    void sendActionWithActivity(const char* activity);
    // Ends the editing of the field, which commits it through its delegate: by taking the window's
    // focus from it, or directly when it is not the focus.
    static void endEditingOf(platform::ui::TextField* field);
    bool active_ = false;

  private:
    std::string activity_;
};

// The localized text of a key of the application's strings (the key itself when there is none).
std::string localizedMenuText(const std::string& key);

class PZMenuTimerTextField;

// What a time control hears from its digit fields besides the text callbacks.
class PZMenuTimerTextFieldDelegate : public platform::ui::TextFieldDelegate {
  public:
    virtual void becomingFirstResponder(PZMenuTimerTextField& field) = 0;
};

// A digit field of the time controls: tells its delegate when it takes the keyboard focus and puts
// the insertion point after its text instead of selecting it.
class PZMenuTimerTextField : public platform::ui::TextField {
  public:
    explicit PZMenuTimerTextField(platform::Rect frame = {});
    bool becomeFirstResponder() override;
};

// The field editor the menu window lends to every digit field: a white insertion point.
class PZMenuTimerFieldEditor : public platform::ui::FieldEditor {
  public:
    PZMenuTimerFieldEditor();
};

// Makes the window lend one PZMenuTimerFieldEditor (made on first request) to its digit fields and
// keystroke capture fields, and its own editor to every other field.
void usePZMenuTimerFieldEditor(platform::ui::Window& window);

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/desktop/Events.h"
#include "platform/ui/Geometry.h"

// Formatter of the capture field: shows the text it is given and refuses every typed edit.
class KeyCaptureCustomFormatter {
  public:
    std::string stringForObjectValue(const platform::Value&) const { return stringValue_; }
    bool getObjectValue(platform::Value* object, const std::string& string) const {
        if (object) *object = string;
        return true;
    }
    bool isPartialStringValid(const std::string&) const { return false; }
    void setStringValue(std::string value) { stringValue_ = std::move(value); }
    const std::string& stringValue() const { return stringValue_; }

  private:
    std::string stringValue_;
};

class VelmoraKeystrokeCaptureTextFieldDelegate {
  public:
    virtual ~VelmoraKeystrokeCaptureTextFieldDelegate() = default;
    virtual void textFieldWasClicked() = 0;
    virtual void validKeyCombination() = 0;
    virtual void textEditingDidEnd() = 0;
};

// The field that records a key combination for the hold actions. While it captures, every key event
// of the computer is held back by an event tap (the application's own window keys by a local
// monitor) and the keys are read from the keyboards as HID usages. Clicks reach it from the desktop
// and from the application's windows. The visible text field of the UI layer wraps this state.
class VelmoraKeystrokeCaptureTextFieldView {
  public:
    // What creation from the interface file does.
    VelmoraKeystrokeCaptureTextFieldView();
    ~VelmoraKeystrokeCaptureTextFieldView();
    VelmoraKeystrokeCaptureTextFieldView(const VelmoraKeystrokeCaptureTextFieldView&) = delete;
    VelmoraKeystrokeCaptureTextFieldView& operator=(const VelmoraKeystrokeCaptureTextFieldView&) = delete;

    void setKeyStrokeDelegate(std::weak_ptr<VelmoraKeystrokeCaptureTextFieldDelegate> delegate) {
        keyStrokeDelegate_ = std::move(delegate);
    }
    void setEnableKeyCapture(bool enable);
    bool enableKeyCapture() const { return enableKeyCapture_; }
    void setDisplayedKeyCombinationWithModifiers(const std::vector<std::int32_t>& modifiers, std::int32_t keyHIDCode);
    void restoreItsValue();
    void deInit();

    bool capturingKeystroke() const { return capturingKeystroke_; }
    std::vector<std::int32_t> modifiersHIDCodes() const { return validKeyCombinationModifiersHIDCodes_; }
    std::int32_t keyHIDCode() const { return validKeyCombinationKeyHIDCode_; }
    const std::string& comboDescription() const { return comboDescription_; }
    bool swallowingKeystroke() const { return swallowingKeystroke_; }
    bool editing() const { return editing_; }

    // The text field's side: frame in its window, text, editability, typing.
    void setFrameInWindow(platform::Rect frame) { frame_ = frame; }
    std::string stringValue() const { return customFormatter_.stringForObjectValue(platform::Value()); }
    void setStringValue(std::string text) { customFormatter_.setStringValue(std::move(text)); }
    bool isEditable() const { return editable_; }
    bool isSelectable() const { return selectable_; }
    // Typed text goes through the formatter, which refuses it.
    void insertText(const std::string& text);
    const KeyCaptureCustomFormatter& formatter() const { return customFormatter_; }

    // Application and window life. Resigning active stops keyboard capture; leaving the window (the
    // menu closed or the page went away) ends the capture as a click outside would.
    void applicationWillResignActive();
    void applicationDidBecomeActive() {}
    void viewDidMoveToWindow(bool hasWindow);

    void startKeyboardCallbacks();
    void stopKeyboardCallbacks();

  private:
    bool swallowKeystrokes();
    void removeTap();
    std::optional<platform::desktop::Event> mouseDown(const platform::desktop::Event& event);
    void inputValue(std::uint32_t usagePage, std::uint32_t usage, std::int64_t value);
    void performNextTurn(void (VelmoraKeystrokeCaptureTextFieldView::*step)());
    void endCaptureForDelegate();
    std::shared_ptr<VelmoraKeystrokeCaptureTextFieldDelegate> delegate() const { return keyStrokeDelegate_.lock(); }

    platform::desktop::KeyboardMonitorId hidManager_ = 0;
    platform::desktop::MonitorId eventMonitorMouse_ = 0;
    // The application's own window events (ui monitors): clicks, and keys held back while capturing.
    std::uint64_t windowMonitorMouse_ = 0;
    std::uint64_t windowMonitorKeys_ = 0;
    KeyCaptureCustomFormatter customFormatter_;
    std::vector<std::int32_t> HIDModifiers_;
    std::map<std::int32_t, std::int64_t> dictModifiersState_;
    std::int32_t lastKeyCode_ = 0;
    std::vector<std::int32_t> validKeyCombinationModifiersHIDCodes_;
    std::int32_t validKeyCombinationKeyHIDCode_ = 0;
    bool editing_ = false;
    platform::desktop::EventTapId keyboardEventTap_ = 0;
    std::string prevValue_;
    bool swallowingKeystroke_ = false;
    bool enableKeyCapture_ = false;
    bool capturingKeystroke_ = false;
    std::weak_ptr<VelmoraKeystrokeCaptureTextFieldDelegate> keyStrokeDelegate_;
    std::string comboDescription_;

    platform::Rect frame_;
    bool editable_ = false;
    bool selectable_ = false;
    // Delayed steps hold this weakly, so a field dropped before the next turn is left alone.
    std::shared_ptr<VelmoraKeystrokeCaptureTextFieldView*> self_;
};

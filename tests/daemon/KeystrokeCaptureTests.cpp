#include <gtest/gtest.h>

#include <algorithm>

#include "Actions/VelmoraKeystrokeCaptureTextFieldView.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Desktop.h"

namespace desktop = platform::desktop;

namespace {

struct RecordingDelegate : VelmoraKeystrokeCaptureTextFieldDelegate {
    std::vector<std::string> calls;
    void textFieldWasClicked() override { calls.push_back("clicked"); }
    void validKeyCombination() override { calls.push_back("valid"); }
    void textEditingDidEnd() override { calls.push_back("ended"); }
};

class KeystrokeCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop::resetForTesting();
        platform::RunLoop::main()->resetForTesting();
        field = std::make_unique<VelmoraKeystrokeCaptureTextFieldView>();
        field->setFrameInWindow({{100, 50}, 120, 22});
        field->setKeyStrokeDelegate(delegate);
        field->setEnableKeyCapture(true);
    }
    void TearDown() override {
        field.reset();
        platform::RunLoop::main()->resetForTesting();
        desktop::resetForTesting();
    }
    void click(double x, double y) {
        desktop::injectUserMouseEvent(
            desktop::createMouseEvent(desktop::SourceKind::None, desktop::EventType::LeftMouseDown, {x, y}, 0), true);
        turn();
    }
    void turn() {
        while (platform::RunLoop::main()->pendingBlocks() > 0) platform::RunLoop::main()->runOnce();
    }
    void key(std::uint32_t usage, int value) {
        desktop::injectKeyboardHidValue(usage, value);
        turn();
    }
    bool keyboardSwallowed() { return !desktop::injectUserKeyEvent(desktop::EventType::KeyDown, 0); }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<VelmoraKeystrokeCaptureTextFieldView> field;
};

}  // namespace

TEST_F(KeystrokeCapture, ControlCommandAIsCapturedAtThePress) {
    field->setStringValue("⌘B");
    click(110, 60);
    EXPECT_TRUE(field->capturingKeystroke());
    EXPECT_EQ(field->stringValue(), "");
    EXPECT_TRUE(field->swallowingKeystroke());
    EXPECT_TRUE(keyboardSwallowed());
    key(224, 1);
    key(227, 1);
    key(4, 1);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"clicked", "valid"}));
    EXPECT_EQ(field->modifiersHIDCodes(), (std::vector<std::int32_t>{224, 227}));
    EXPECT_EQ(field->keyHIDCode(), 4);
    EXPECT_EQ(field->stringValue(), "⌃⌘A");
    EXPECT_FALSE(field->capturingKeystroke());
    EXPECT_FALSE(field->isEditable());
    // Capture stopped on the next turn: the keyboard reaches applications again.
    EXPECT_FALSE(field->swallowingKeystroke());
    EXPECT_FALSE(keyboardSwallowed());
    key(4, 0);
    EXPECT_EQ(delegate->calls.size(), 2u);
}

TEST_F(KeystrokeCapture, Combinations) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, int>> keys;
        bool valid;
        std::vector<std::int32_t> modifiers;
        std::int32_t key;
        std::string shown;
    } cases[] = {
        {"shift alone", {{225, 1}, {225, 0}}, false, {}, 0, ""},
        {"control held, shift pressed and released, then B", {{224, 1}, {225, 1}, {225, 0}, {5, 1}}, true, {224, 225}, 5, "⌃⇧B"},
        {"F13", {{0x68, 1}}, true, {}, 0x68, "F13"},
        {"key without a name", {{0x87, 1}}, true, {}, 0x87, "KeystrokeNone"},
        {"modifier released before the key", {{224, 1}, {224, 0}, {6, 1}}, true, {}, 6, "C"},
        {"usage outside the matched range", {{0xA5, 1}}, false, {}, 0, ""},
    };
    for (auto& c : cases) {
        SetUp();
        click(110, 60);
        for (auto [u, v] : c.keys) key(u, v);
        EXPECT_EQ(delegate->calls.back() == "valid", c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(field->modifiersHIDCodes(), c.modifiers) << c.name;
            EXPECT_EQ(field->keyHIDCode(), c.key) << c.name;
        }
        EXPECT_EQ(field->stringValue(), c.shown) << c.name;
        delegate->calls.clear();
    }
}

TEST_F(KeystrokeCapture, ClickOutsideEndsCaptureAndRestoreBringsTextBack) {
    field->setStringValue("⌘B");
    click(110, 60);
    EXPECT_TRUE(keyboardSwallowed());
    field->insertText("x");
    EXPECT_EQ(field->stringValue(), "");  // typing never changes the text
    click(10, 10);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"clicked", "ended"}));
    EXPECT_FALSE(keyboardSwallowed());
    auto delivered = desktop::deliveredUserEvents();
    EXPECT_EQ(std::count_if(delivered.begin(), delivered.end(),
                            [](const desktop::Event& e) { return e.type == desktop::EventType::KeyDown; }),
              1);  // only the key after the capture
    field->restoreItsValue();
    EXPECT_EQ(field->stringValue(), "⌘B");
}

TEST_F(KeystrokeCapture, CaptureLeftRunningEndsWithTheWindowOrDeactivation) {
    click(110, 60);
    ASSERT_TRUE(keyboardSwallowed());
    field->applicationWillResignActive();
    EXPECT_FALSE(keyboardSwallowed());
    EXPECT_EQ(desktop::openKeyboardValueMonitorCount(), 0u);

    click(110, 60);
    ASSERT_TRUE(keyboardSwallowed());
    field->viewDidMoveToWindow(false);  // the menu closed without a click outside
    EXPECT_FALSE(keyboardSwallowed());
    EXPECT_FALSE(field->capturingKeystroke());
    EXPECT_EQ(delegate->calls.back(), "ended");
    key(4, 1);  // the keys after it are not taken
    EXPECT_EQ(delegate->calls.back(), "ended");
}

TEST_F(KeystrokeCapture, UntrustedProcessPromptsAndCapturesNothing) {
    desktop::setProcessTrusted(false);
    click(110, 60);
    EXPECT_EQ(desktop::accessibilityPromptCount(), 1);
    EXPECT_TRUE(field->isEditable());
    EXPECT_FALSE(field->swallowingKeystroke());
    EXPECT_FALSE(keyboardSwallowed());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"clicked"}));
}

TEST_F(KeystrokeCapture, DisablingAndTearDown) {
    click(110, 60);
    field->setEnableKeyCapture(false);
    EXPECT_EQ(delegate->calls.back(), "ended");
    EXPECT_FALSE(keyboardSwallowed());
    click(110, 60);  // no monitor any more
    EXPECT_EQ(delegate->calls.size(), 2u);
    field->setEnableKeyCapture(true);
    click(110, 60);
    field.reset();  // tear-down removes the tap and the monitor
    EXPECT_FALSE(keyboardSwallowed());
    EXPECT_EQ(desktop::activeEventTapCount(), 0u);
}

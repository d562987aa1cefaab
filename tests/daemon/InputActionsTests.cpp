#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Actions/AppleScriptRunner.h"
#include "Actions/HIDUtils.h"
#include "Actions/IOHIDSystemUtils.h"
#include "Actions/ZRActionDispatch.h"
#include "Actions/ZRActionRegistry.h"
#include "Actions/ZRClickActions.h"
#include "Actions/ZRSystemActions.h"
#include "support/FileText.h"
#include "support/EventLogText.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "support/TempRoot.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/desktop/Desktop.h"

using platform::Value;
namespace desktop = platform::desktop;
using Lines = std::vector<std::string>;

namespace {

class InputActions : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop::resetForTesting();
        platform::setClock(std::make_shared<platform::VirtualClock>());
        IOHIDSystemUtils::closeConnectionForTesting();
    }
    void TearDown() override {
        platform::setClock(nullptr);
        ZRActionEnvironment::settingsForDevice() = [](ZROrlentaDevice*) { return Value(); };
        ZRActionEnvironment::suspendDevioRunloopEvents() = [] {};
        ZRActionEnvironment::resumeDevioRunloopEvents() = [] {};
        desktop::resetForTesting();
    }
    void press(std::int32_t task, const Value& data, std::int32_t control) {
        ASSERT_TRUE(dispatch.executeAction(task, data, control, false));
    }
    void release(std::int32_t task, std::int32_t control) { dispatch.terminateAction(task, control); }
    ZRActionDispatch dispatch{nullptr};
};

Value array(std::initializer_list<int> items) {
    Value::Array a;
    for (int i : items) a.emplace_back(i);
    return a;
}

}  // namespace

// ---- key posting and names

TEST_F(InputActions, HIDSystemPostsOfKeysModifiersAndMediaKeys) {
    struct Case {
        const char* name;
        std::function<void()> run;
        Lines expected;
    } cases[] = {
        {"aux 16", [] { IOHIDSystemUtils::postAuxKey(16); }, {"0 hid 14 sub=8 data=0x100A00", "0 hid 14 sub=8 data=0x100B00"}},
        {"control+command A down",
         [] { IOHIDSystemUtils::HIDPostHIDKey(0x04, array({0xE0, 0xE3}), false, false); },
         {"0 hid 12 flags=0x140000 opt=1", "0 hid 10 key=0 flags=0x8 rep=0", "0 key HID 0 down"}},
        {"modifiers up, no key", [] { IOHIDSystemUtils::HIDPostHIDKey(0, array({0xE0, 0xE3}), true, false); },
         {"0 hid 12 flags=0x0 opt=1"}},
        {"right control gives flags 0", [] { IOHIDSystemUtils::HIDPostHIDKey(0, array({0xE4}), false, false); },
         {"0 hid 12 flags=0x0 opt=1"}},
        {"usage past the table as modifier", [] { IOHIDSystemUtils::HIDPostHIDKey(0, array({0xE0 + 256}), false, false); },
         {"0 hid 12 flags=0x0 opt=1"}},
        {"empty modifiers", [] { IOHIDSystemUtils::HIDPostHIDKey(0x2C, Value(Value::Array{}), true, true); },
         {"0 hid 11 key=49 flags=0x8 rep=1", "0 key HID 49 up"}},
        {"usage without key", [] { IOHIDSystemUtils::HIDPostHIDKey(0xF0, false, false); },
         {"0 hid 10 key=65535 flags=0x8 rep=0"}},
    };
    for (auto& c : cases) {
        desktop::clearEventLog();
        c.run();
        EXPECT_EQ(eventLogText(), c.expected) << c.name;
    }
}

TEST_F(InputActions, KeyTableAndConnectionRetry) {
    EXPECT_EQ(IOHIDSystemUtils::kHID2VKC.size(), 232u);
    const std::pair<int, int> samples[] = {{0x00, 0xFFFF}, {0x04, 0},      {0x28, 36},    {0x32, 0xFFFF},
                                           {0x4F, 124},   {0x50, 123},     {0x66, 24581}, {0x70, 24587},
                                           {0x73, 24590}, {0x7F, 74},      {0x87, 0xFFFF}, {0xE3, 55},
                                           {0xE7, 24577}, {0xE8, 0xFFFF}, {0xFF, 0xFFFF}};
    for (auto [usage, vk] : samples) EXPECT_EQ(IOHIDSystemUtils::HIDTokVC(usage), vk) << usage;

    desktop::setHIDSystemAvailable(false);
    IOHIDSystemUtils::postAuxKey(7);
    EXPECT_TRUE(desktop::eventLog().empty());
    desktop::setHIDSystemAvailable(true);  // the next post opens the connection
    IOHIDSystemUtils::postAuxKey(7);
    EXPECT_EQ(eventLogText(), (Lines{"0 hid 14 sub=8 data=0x70A00", "0 hid 14 sub=8 data=0x70B00"}));
}

TEST_F(InputActions, ModifierScriptsOnePerModifier) {
    AppleScriptRunner::PostModifiers(array({0xE1, 0xE3, 0xE4}), 0);
    AppleScriptRunner::PostModifiers(array({0xE2, 0xE0}), 1);
    EXPECT_EQ(eventLogText(), (Lines{
                                  "0 script tell application \"System Events\" key down Shift",
                                  "0 script tell application \"System Events\" key down Command",
                                  "0 script tell application \"System Events\" key down ",
                                  "0 script tell application \"System Events\" key up Option",
                                  "0 script tell application \"System Events\" key up Control",
                              }));
}

TEST(HIDUtilsNames, TableAndCombinations) {
    auto names = HIDUtils::getHIDUsageNames();
    EXPECT_EQ(names.size(), 151u);
    const std::pair<int, const char*> samples[] = {{0x04, "A"},         {0x1D, "Z"},        {0x1E, "1"},
                                                   {0x27, "0"},         {0x3A, "F1"},       {0x45, "F12"},
                                                   {0x59, "Keypad 1"},  {0x62, "Keypad 0"}, {0x68, "F13"},
                                                   {0x73, "F24"},       {0x86, "Equal Sign"}, {0xA4, "ExSel"},
                                                   {0xE7, "⌘"}};
    for (auto [usage, name] : samples) EXPECT_EQ(names[usage], name) << usage;
    for (int usage : {0x00, 0x03, 0x87, 0x98, 0xA5, 0xDF}) EXPECT_EQ(names.count(usage), 0u) << usage;

    EXPECT_EQ(HIDUtils::getDisplayedKeyCombinationWithModifiers(array({0xE0, 0xE3}), 0x04), "⌃⌘A");
    EXPECT_EQ(HIDUtils::getDisplayedKeyCombinationWithModifiers(Value(), 0x2C), "Space");
    EXPECT_EQ(HIDUtils::getDisplayedKeyCombinationWithModifiers(array({0xE0, 0x02}), 0x68), "⌃F13");
    EXPECT_EQ(HIDUtils::getDisplayedKeyCombinationWithModifiers(array({0xE0}), 0x87), "KeystrokeNone");
}

// ---- keyboard, media and system actions

TEST_F(InputActions, CustomKeystrokeIsSentWholeAtThePress) {
    struct Case {
        const char* name;
        std::int32_t control;
        Value settings;
        Lines expected;
    } cases[] = {
        {"key with two modifiers", 0xDA,
         Value::Dictionary{{kHoldNextKeystrokeKey, 0x04}, {kHoldNextKeystrokeModifiersKey, array({0xE0, 0xE3})}},
         {"0 hid 12 flags=0x140000 opt=1", "0 hid 10 key=0 flags=0x8 rep=0", "0 key HID 0 down",
          "50 hid 11 key=0 flags=0x8 rep=0", "50 key HID 0 up", "50 hid 12 flags=0x0 opt=1"}},
        {"key code 0: only the modifiers", 0xDC,
         Value::Dictionary{{kHoldBackKeystrokeKey, 0}, {kHoldBackKeystrokeModifiersKey, array({0xE1, 0xE2})}},
         {"0 hid 12 flags=0xA0000 opt=1", "50 hid 12 flags=0x0 opt=1"}},
        {"no modifiers", 0xDC, Value::Dictionary{{kHoldBackKeystrokeKey, 0x2C}},
         {"0 hid 10 key=49 flags=0x8 rep=0", "0 key HID 49 down", "50 hid 11 key=49 flags=0x8 rep=0",
          "50 key HID 49 up"}},
        {"key code not a number counts 0", 0xDA,
         Value::Dictionary{{kHoldNextKeystrokeKey, "x"}, {kHoldNextKeystrokeModifiersKey, array({0xE3})}},
         {"0 hid 12 flags=0x100000 opt=1", "50 hid 12 flags=0x0 opt=1"}},
        {"no key setting", 0xDA, Value::Dictionary{{kHoldNextKeystrokeModifiersKey, array({0xE3})}}, {}},
        {"other control", 0x50, Value::Dictionary{{kHoldNextKeystrokeKey, 4}, {kHoldBackKeystrokeKey, 4}}, {}},
        {"no settings", 0xDA, Value(), {}},
    };
    for (auto& c : cases) {
        desktop::clearEventLog();
        ZRActionEnvironment::settingsForDevice() = [&](ZROrlentaDevice*) { return c.settings; };
        press(73, Value(), c.control);
        auto afterPress = eventLogText();
        release(73, c.control);
        EXPECT_EQ(afterPress, c.expected) << c.name;
        EXPECT_EQ(eventLogText(), c.expected) << c.name << ": the release sends nothing";
    }
}

TEST_F(InputActions, ModifiersActionScriptsDownAtPressUpAtReleaseInsideSuspension) {
    std::vector<std::string> gate;
    ZRActionEnvironment::suspendDevioRunloopEvents() = [&] { gate.push_back("suspend"); };
    ZRActionEnvironment::resumeDevioRunloopEvents() = [&] { gate.push_back("resume"); };
    press(604, Value::Dictionary{{"name", "modifiers"}, {"modifiers", array({0xE1})}}, 0xDA);
    release(604, 0xDA);
    EXPECT_EQ(eventLogText(), (Lines{"0 script tell application \"System Events\" key down Shift",
                                     "0 script tell application \"System Events\" key up Shift"}));
    desktop::clearEventLog();
    press(604, Value(), 0xDA);
    release(604, 0xDA);
    EXPECT_TRUE(eventLogText().empty());
    EXPECT_EQ(gate.size(), 8u);
}

TEST_F(InputActions, StatelessKeyboardAndMediaActions) {
    struct Case {
        std::int32_t task;
        Lines expected;
    } cases[] = {
        {1, {"0 hid 14 sub=8 data=0xA00", "0 hid 14 sub=8 data=0xB00"}},
        {2, {"0 hid 14 sub=8 data=0x10A00", "0 hid 14 sub=8 data=0x10B00"}},
        {3, {"0 hid 14 sub=8 data=0x70A00", "0 hid 14 sub=8 data=0x70B00"}},
        {4, {"0 hid 14 sub=8 data=0x100A00", "0 hid 14 sub=8 data=0x100B00"}},
        {5, {"0 hid 14 sub=8 data=0x110A00", "0 hid 14 sub=8 data=0x110B00"}},
        {6, {"0 hid 14 sub=8 data=0x120A00", "0 hid 14 sub=8 data=0x120B00"}},
        {112, {"0 key Session 113 down", "0 key Session 113 up"}},
        {111, {"0 key Session 107 down", "0 key Session 107 up"}},
        {-100, {"0 key Session 130 down", "0 key Session 130 up"}},
        {59, {}}, {61, {}}, {67, {}}, {110, {}}, {150, {}}, {151, {}}, {153, {}}, {158, {}}, {159, {}},
        {160, {}}, {602, {}}, {603, {}},
    };
    for (auto& c : cases) {
        desktop::clearEventLog();
        press(c.task, Value(), 0xDA);
        EXPECT_EQ(eventLogText(), c.expected) << c.task;
        const bool repeats = c.task == 1 || c.task == 2 || c.task == 111 || c.task == 112;
        EXPECT_EQ(ZRActionRegistry::sharedInstance().actionClassForTask(c.task)->canAutoRepeat(), repeats) << c.task;
    }
    press(45, Value(), 0xDA);
    ASSERT_EQ(desktop::workspaceCalls().size(), 1u);
    EXPECT_EQ(desktop::workspaceCalls()[0], (desktop::WorkspaceRecord{desktop::WorkspaceCall::ShowSearchResults, "", {}}));
}

TEST_F(InputActions, InputSourceCycle) {
    using S = desktop::InputSource;
    struct Case {
        const char* name;
        std::vector<S> sources;
        std::string current;
        std::vector<std::string> selected;
    } cases[] = {
        {"next layout", {{"us", "US"}, {"de", "German"}, {"fr", "French"}}, "de", {"fr"}},
        {"wraps", {{"us", "US"}, {"de", "German"}}, "de", {"us"}},
        {"one layout reselected", {{"us", "US"}}, "us", {"us"}},
        {"current not listed: second", {{"us", "US"}, {"de", "German"}}, "xx", {"de"}},
        {"layouts before input modes, filtered",
         {{"mode", "Kana", true, false},
          {"us", "US"},
          {"off", "Off", true, true, true, false},
          {"im", "com.apple.inputmethod.x"},
          {"noname", ""},
          {"de", "German"}},
         "de",
         {"mode"}},
        {"none", {{"off", "Off", true, true, true, false}}, "off", {}},
    };
    for (auto& c : cases) {
        desktop::resetForTesting();
        desktop::setInputSources(c.sources, c.current);
        press(154, Value(), 0xDA);
        EXPECT_EQ(desktop::inputSourceSelections(), c.selected) << c.name;
    }
}

TEST_F(InputActions, LockScreenStartsTheUserSwitchingToolWhenPresent) {
    TempRoot root;
    press(68, Value(), 0xDA);  // missing: nothing happens
    const std::string tool =
        platform::hostPath("/System/Library/CoreServices/Menu Extras/User.menu/Contents/Resources/CGSession");
    std::filesystem::create_directories(std::filesystem::path(tool).parent_path());
    const std::string marker = root.path() + "/suspended";
    {
        std::ofstream(tool) << "#!/bin/sh\necho \"$1\" > '" << marker << "'\n";
    }
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    press(68, Value(), 0xDA);
    EXPECT_EQ(waitForFileText(marker, "-suspend\n"), "-suspend\n");
}

// ---- click and open actions

TEST_F(InputActions, Clicks) {
    struct Case {
        const char* name;
        std::int32_t task;
        Value data;
        Lines atPress;
        Lines atRelease;
    } cases[] = {
        {"605 without data: left", 605, Value(), {"0 mouse Session 1 btn=0 state=1 flags=0x0"},
         {"0 mouse Session 2 btn=0 state=1 flags=0x0"}},
        {"right", 605, Value::Dictionary{{"click", 3}}, {"0 mouse Session 3 btn=1 state=1 flags=0x0"},
         {"0 mouse Session 4 btn=1 state=1 flags=0x0"}},
        {"7 acts as left", 605, Value::Dictionary{{"click", 7}}, {"0 mouse Session 1 btn=0 state=1 flags=0x0"},
         {"0 mouse Session 2 btn=0 state=1 flags=0x0"}},
        {"double", 605, Value::Dictionary{{"click", 1}},
         {"0 mouse HID 1 btn=0 state=1 flags=0x0", "0 mouse HID 2 btn=0 state=1 flags=0x0",
          "50 mouse HID 1 btn=0 state=2 flags=0x0", "50 mouse HID 2 btn=0 state=2 flags=0x0"},
         {}},
        {"triple", 605, Value::Dictionary{{"click", 2}},
         {"0 mouse HID 1 btn=0 state=1 flags=0x0", "0 mouse HID 2 btn=0 state=1 flags=0x0",
          "50 mouse HID 1 btn=0 state=2 flags=0x0", "50 mouse HID 2 btn=0 state=2 flags=0x0",
          "100 mouse HID 1 btn=0 state=3 flags=0x0", "100 mouse HID 2 btn=0 state=3 flags=0x0"},
         {}},
        {"advanced with control and command", 606, Value::Dictionary{{"click", 0}, {"modifiers", array({224, 227})}},
         {"0 mouse Session 1 btn=0 state=1 flags=0x140000"}, {"0 mouse Session 2 btn=0 state=1 flags=0x140000"}},
        {"advanced double with shift", 606, Value::Dictionary{{"click", 1}, {"modifiers", array({225})}},
         {"0 mouse HID 1 btn=0 state=1 flags=0x20000", "0 mouse HID 2 btn=0 state=1 flags=0x20000",
          "50 mouse HID 1 btn=0 state=2 flags=0x20000", "50 mouse HID 2 btn=0 state=2 flags=0x20000"},
         {}},
        {"right control adds nothing", 606, Value::Dictionary{{"click", 0}, {"modifiers", array({228})}},
         {"0 mouse Session 1 btn=0 state=1 flags=0x0"}, {"0 mouse Session 2 btn=0 state=1 flags=0x0"}},
        {"middle", 58, Value(), {"0 mouse HID 25 btn=2 state=0 flags=0x0"}, {"0 mouse HID 26 btn=2 state=0 flags=0x0"}},
        {"right click action", 152, Value(),
         {"0 mouse HID 3 btn=1 state=1 flags=0x0", "0 mouse HID 4 btn=1 state=1 flags=0x0"}, {}},
    };
    desktop::warpPointer({40, 30});
    for (auto& c : cases) {
        desktop::clearEventLog();
        press(c.task, c.data, 0xDA);
        EXPECT_EQ(eventLogText(), c.atPress) << c.name;
        desktop::clearEventLog();
        release(c.task, 0xDA);
        EXPECT_EQ(eventLogText(), c.atRelease) << c.name;
    }
    press(605, Value(), 0xDA);
    EXPECT_EQ(desktop::eventLog().back().event.location, (platform::Point{40, 30}));
    release(605, 0xDA);
    press(58, Value(), 0xDA);
    EXPECT_EQ(desktop::eventLog().back().event.source, desktop::SourceKind::HIDSystemState);
}

TEST_F(InputActions, WebpageAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"host", "http://host"},
        {"https://host", "https://host"},
        {"HTTP://host", "HTTP://host"},
        {"FILE:///tmp/a", "FILE:///tmp/a"},
        {"ftp://host/x", "ftp://host/x"},
        {"mailto:a@b", "mailto:a@b"},
        {"localhost:8080/x", "http://localhost:8080/x"},
        {"host/page?u=http://x", "http://host/page?u=http://x"},
        {"", ""},
        {"two words", ""},
    };
    for (auto [text, address] : cases) EXPECT_EQ(webpageAddressForText(text), address) << text;
}

TEST_F(InputActions, OpenActions) {
    TempRoot root;
    std::filesystem::create_directories(platform::hostPath("/Users/u/Folder"));
    using W = desktop::WorkspaceCall;
    press(69, Value::Dictionary{{"path", "/Users/u/file.txt"}}, 0xDA);
    press(70, Value::Dictionary{{"path", "/Users/u/Folder"}}, 0xDA);
    press(70, Value::Dictionary{{"path", "/Users/u/Missing"}}, 0xDA);
    press(607, Value::Dictionary{{"path", "Notes.app"}}, 0xDA);
    press(607, Value::Dictionary{{"path", "/Users/u/Tools/Notes.app"}}, 0xDA);
    press(71, Value::Dictionary{{"URL", "https://host"}}, 0xDA);
    press(71, Value::Dictionary{{"URL", "host"}}, 0xDA);
    for (int task : {69, 70, 607, 71}) press(task, Value(), 0xDA);  // nil data opens nothing
    EXPECT_EQ(desktop::workspaceCalls(), (std::vector<desktop::WorkspaceRecord>{
                                             {W::OpenFile, "/Users/u/file.txt", {}},
                                             {W::OpenFile, "/Users/u/Folder", {}},
                                             {W::LaunchApplication, "/Applications/Notes.app", {}},
                                             {W::LaunchApplication, "/Users/u/Tools/Notes.app", {}},
                                             {W::OpenURL, "https://host", {}},
                                             {W::OpenURL, "http://host", {}},
                                         }));
}

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"

namespace desktop = platform::desktop;
using namespace std::chrono_literals;

namespace {

class DesktopEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop::resetForTesting();
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock_);
    }
    void TearDown() override {
        platform::setClock(nullptr);
        desktop::resetForTesting();
    }
    std::shared_ptr<platform::VirtualClock> clock_;
};

desktop::HIDSystemPost hidPost(std::uint32_t type, std::uint32_t flags = 0, std::uint32_t options = 0,
                               std::uint32_t dataWord = 0) {
    desktop::HIDSystemPost p;
    p.eventType = type;
    p.flags = flags;
    p.options = options;
    p.dataWord = dataWord;
    return p;
}

}  // namespace

TEST_F(DesktopEvents, LogKeepsOrderTimeThreadAndFamilyOfEveryOutput) {
    auto start = clock_->now();
    desktop::postEvent(desktop::EventTap::HID, desktop::createKeyboardEvent(desktop::SourceKind::None, 124, true));
    platform::clock().sleepFor(20ms);
    desktop::postEvent(desktop::EventTap::Session,
                       desktop::createMouseEvent(desktop::SourceKind::HIDSystemState,
                                                 desktop::EventType::LeftMouseDown, {3, 4}, 0));
    auto scroll = desktop::createScrollWheelEvent(desktop::SourceKind::None, desktop::ScrollUnits::Pixel, 2, -5, 7);
    scroll.setIntegerField(99, 1);
    std::thread([&] { desktop::postEvent(desktop::EventTap::HID, scroll); }).join();
    auto conn = desktop::openHIDSystemConnection();
    ASSERT_NE(conn, 0u);
    EXPECT_TRUE(desktop::hidSystemPostEvent(conn, hidPost(14, 0, 0, 0x100A00)));
    EXPECT_TRUE(desktop::runAppleScript("tell application \"System Events\" key down Shift"));
    desktop::warpPointer({9, 9});
    desktop::postEvent(desktop::EventTap::HID, *desktop::createEventFromData({1, 2, 3}));

    auto log = desktop::eventLog();
    ASSERT_EQ(log.size(), 7u);
    using F = desktop::LogFamily;
    const F families[] = {F::KeyboardEvent, F::MouseEvent, F::ScrollEvent, F::HIDSystemPost,
                          F::ScriptRun,     F::CursorWarp, F::DataEvent};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].family, families[i]) << i;
        EXPECT_EQ(log[i].sequence, log[0].sequence + i);
    }
    EXPECT_EQ(log[0].time, start);
    EXPECT_EQ(log[1].time - log[0].time, 20ms);
    EXPECT_EQ(log[0].event.virtualKey, 124);
    EXPECT_EQ(log[0].tap, desktop::EventTap::HID);
    EXPECT_EQ(log[1].event.location, (platform::Point{3, 4}));
    EXPECT_EQ(log[1].event.source, desktop::SourceKind::HIDSystemState);
    EXPECT_EQ(log[1].event.integerField(desktop::EventField::MouseClickState), 1);
    EXPECT_NE(log[2].thread, log[0].thread);
    EXPECT_EQ(log[2].event.wheel1, -5);
    EXPECT_EQ(log[2].event.wheel2, 7);
    EXPECT_EQ(log[2].event.integerField(99), 1);
    EXPECT_EQ(log[3].hid.dataWord, 0x100A00u);
    EXPECT_EQ(log[4].script, "tell application \"System Events\" key down Shift");
    EXPECT_EQ(log[5].warp, (platform::Point{9, 9}));
    EXPECT_EQ(log[6].event.data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(desktop::createNullEvent().location, (platform::Point{9, 9}));

    // Visiting reads the same entries in place, from any sequence on.
    for (std::size_t from : {std::size_t{0}, std::size_t{3}, std::size_t{7}}) {
        std::vector<std::uint64_t> visited;
        desktop::visitEventLog([&](const desktop::LoggedOutput& e) { visited.push_back(e.sequence); },
                               from ? log[from - 1].sequence : 0);
        ASSERT_EQ(visited.size(), log.size() - from) << from;
        for (std::size_t i = 0; i < visited.size(); ++i) EXPECT_EQ(visited[i], log[from + i].sequence);
    }
}

// A long run keeps the latest entries only: the log and the delivered user events hold a window, the
// oldest going first, and sequences go on counting, so a reader that visits after the last entry it
// saw still gets every later one.
TEST_F(DesktopEvents, TheLogAndTheDeliveredEventsKeepTheLatestWindow) {
    constexpr std::size_t kMore = 5;
    std::uint64_t lastSeen = 0;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < desktop::kEventLogWindow + kMore; ++i) {
        desktop::warpPointer({static_cast<double>(i), 0});
        desktop::injectUserMouseEvent(
            desktop::createMouseEvent(desktop::SourceKind::None, desktop::EventType::MouseMoved,
                                      {static_cast<double>(i), 0}, 0),
            false);
        if (i % 1000 == 0 || i + 1 == desktop::kEventLogWindow + kMore)
            desktop::visitEventLog(
                [&](const desktop::LoggedOutput& e) {
                    ++seen;
                    lastSeen = e.sequence;
                },
                lastSeen);
    }
    EXPECT_EQ(seen, desktop::kEventLogWindow + kMore);
    const auto log = desktop::eventLog();
    ASSERT_EQ(log.size(), desktop::kEventLogWindow);
    EXPECT_EQ(log.front().warp, (platform::Point{static_cast<double>(kMore), 0}));
    EXPECT_EQ(log.back().sequence, lastSeen);
    EXPECT_EQ(log.back().sequence - log.front().sequence + 1, desktop::kEventLogWindow);
    const auto delivered = desktop::deliveredUserEvents();
    ASSERT_EQ(delivered.size(), desktop::kEventLogWindow);
    EXPECT_EQ(delivered.front().location, (platform::Point{static_cast<double>(kMore), 0}));
}

TEST_F(DesktopEvents, RefusedServicesPostNothing) {
    desktop::setHIDSystemAvailable(false);
    EXPECT_EQ(desktop::openHIDSystemConnection(), 0u);
    EXPECT_FALSE(desktop::hidSystemPostEvent(0, hidPost(10)));
    EXPECT_FALSE(desktop::hidSystemPostEvent(77, hidPost(10)));
    EXPECT_FALSE(desktop::createEventFromData({}).has_value());
    desktop::setScriptsPermitted(false);
    EXPECT_FALSE(desktop::runAppleScript("x"));  // recorded, but refused
    ASSERT_EQ(desktop::eventLog().size(), 1u);
}

TEST_F(DesktopEvents, FlagsChangedPostWithOptionOneSetsGlobalFlags) {
    auto conn = desktop::openHIDSystemConnection();
    desktop::hidSystemPostEvent(conn, hidPost(12, 0x140000, 0));
    EXPECT_EQ(desktop::currentModifierFlags(), 0u);
    desktop::hidSystemPostEvent(conn, hidPost(12, 0x140000, 1));
    EXPECT_EQ(desktop::currentModifierFlags(), 0x140000u);
}

TEST_F(DesktopEvents, EventTapsSwallowUserKeysOnlyWhileEnabledAndTrusted) {
    const std::uint64_t keys = desktop::eventMaskBit(desktop::EventType::KeyDown) |
                               desktop::eventMaskBit(desktop::EventType::KeyUp) |
                               desktop::eventMaskBit(desktop::EventType::FlagsChanged);
    EXPECT_EQ(keys, 0x1C00u);
    int seen = 0;
    auto tap = desktop::createEventTap(desktop::EventTap::HID, keys, [&](const desktop::Event&) {
        ++seen;
        return false;
    });
    ASSERT_NE(tap, 0u);
    EXPECT_FALSE(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, 0));
    desktop::setEventTapEnabled(tap, false);
    EXPECT_TRUE(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, 0));
    desktop::removeEventTap(tap);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(desktop::deliveredUserEvents().size(), 1u);

    desktop::setProcessTrusted(false);
    EXPECT_FALSE(desktop::isProcessTrusted(true));
    EXPECT_EQ(desktop::accessibilityPromptCount(), 1);
    EXPECT_EQ(desktop::createEventTap(desktop::EventTap::HID, keys, [](const desktop::Event&) { return false; }), 0u);
}

TEST_F(DesktopEvents, MonitorsSeeMouseEventsOfTheirSide) {
    int local = 0, global = 0;
    auto down = desktop::eventMaskBit(desktop::EventType::LeftMouseDown);
    auto l = desktop::addLocalMonitor(down, [&](const desktop::Event& e) -> std::optional<desktop::Event> {
        ++local;
        if (e.location.x < 0) return std::nullopt;
        return e;
    });
    desktop::addGlobalMonitor(down, [&](const desktop::Event&) { ++global; });
    auto ev = desktop::createMouseEvent(desktop::SourceKind::None, desktop::EventType::LeftMouseDown, {1, 1}, 0);
    EXPECT_TRUE(desktop::injectUserMouseEvent(ev, true));
    EXPECT_TRUE(desktop::injectUserMouseEvent(ev, false));
    ev.location.x = -1;
    EXPECT_FALSE(desktop::injectUserMouseEvent(ev, true));
    desktop::removeMonitor(l);
    EXPECT_TRUE(desktop::injectUserMouseEvent(ev, true));
    EXPECT_EQ(local, 2);
    EXPECT_EQ(global, 1);
}

TEST_F(DesktopEvents, KeyboardValuesReachOpenMonitorsOnly) {
    std::vector<std::uint32_t> usages;
    auto m = desktop::openKeyboardValueMonitor([&](std::uint32_t page, std::uint32_t usage, std::int64_t) {
        EXPECT_EQ(page, 7u);
        usages.push_back(usage);
    });
    desktop::injectKeyboardHidValue(4, 1);
    desktop::closeKeyboardValueMonitor(m);
    desktop::injectKeyboardHidValue(5, 1);
    EXPECT_EQ(usages, (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(desktop::openKeyboardValueMonitorCount(), 0u);
}

TEST_F(DesktopEvents, ScreensWorkspaceAndInputSources) {
    ASSERT_TRUE(desktop::mainScreen());
    EXPECT_EQ(desktop::mainScreen()->frame.width, 1920);
    desktop::setScreens({{1, {{0, 0}, 100, 100}, {{0, 0}, 100, 90}, 2.0}, {2, {{100, 0}, 50, 50}, {}, 1.0}});
    EXPECT_EQ(desktop::screenAtPoint({120, 10})->displayId, 2u);
    EXPECT_EQ(desktop::screenAtPoint({100, 60}), std::nullopt);

    EXPECT_TRUE(desktop::workspaceOpenURL("http://host"));
    EXPECT_FALSE(desktop::workspaceOpenFile(""));
    desktop::workspaceShowSearchResults("");
    auto calls = desktop::workspaceCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (desktop::WorkspaceRecord{desktop::WorkspaceCall::OpenURL, "http://host", {}}));
    EXPECT_EQ(calls[2].call, desktop::WorkspaceCall::ShowSearchResults);

    desktop::setInputSources({{"a", "A"}, {"b", "B"}}, "a");
    desktop::selectInputSource("b");
    EXPECT_EQ(desktop::currentInputSource(), "b");
    EXPECT_EQ(desktop::inputSourceSelections(), (std::vector<std::string>{"b"}));
}

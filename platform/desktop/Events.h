#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/ui/Geometry.h"

// Synthetic input on the simulated desktop: events the programs create and post, the HID-system
// posts, the scripts they run and the pointer warps, all in one ordered log that tests read. User
// input that tests inject goes through event taps and application monitors first.
namespace platform::desktop {

// Event types, numbered as the system's event services number them.
namespace EventType {
constexpr std::uint32_t Null = 0;
constexpr std::uint32_t LeftMouseDown = 1;
constexpr std::uint32_t LeftMouseUp = 2;
constexpr std::uint32_t RightMouseDown = 3;
constexpr std::uint32_t RightMouseUp = 4;
constexpr std::uint32_t MouseMoved = 5;
constexpr std::uint32_t LeftMouseDragged = 6;
constexpr std::uint32_t RightMouseDragged = 7;
constexpr std::uint32_t KeyDown = 10;
constexpr std::uint32_t KeyUp = 11;
constexpr std::uint32_t FlagsChanged = 12;
constexpr std::uint32_t ScrollWheel = 22;
constexpr std::uint32_t OtherMouseDown = 25;
constexpr std::uint32_t OtherMouseUp = 26;
constexpr std::uint32_t OtherMouseDragged = 27;
}  // namespace EventType

constexpr std::uint32_t eventMaskBit(std::uint32_t type) { return 1u << type; }

// Modifier flag masks of events and of the HID system.
namespace EventFlag {
constexpr std::uint64_t CapsLock = 0x10000;
constexpr std::uint64_t Shift = 0x20000;
constexpr std::uint64_t Control = 0x40000;
constexpr std::uint64_t Option = 0x80000;
constexpr std::uint64_t Command = 0x100000;
}  // namespace EventFlag

// Integer fields that have their own meaning; any other field number is kept as given.
namespace EventField {
constexpr int MouseClickState = 1;
constexpr int MouseButtonNumber = 3;
}  // namespace EventField

enum class EventTap { None, HID, Session, AnnotatedSession };
enum class SourceKind { None, CombinedSessionState, HIDSystemState, Private };
enum class ScrollUnits { Pixel, Line };

// An event object as created by the programs: what they set is what the log records when posted.
// Numbered fields of a mouse event: the motion of a move, which a user's mouse gives and a program
// that places the pointer does not.
inline constexpr int kMouseEventDeltaX = 4;
inline constexpr int kMouseEventDeltaY = 5;

struct Event {
    std::uint32_t type = EventType::Null;
    std::uint64_t flags = 0;
    SourceKind source = SourceKind::None;
    std::uint16_t virtualKey = 0;
    Point location;
    std::uint32_t button = 0;
    std::uint64_t timestamp = 0;
    // Scroll-wheel events: units and wheel deltas (wheel 1 vertical, wheel 2 horizontal).
    ScrollUnits scrollUnits = ScrollUnits::Pixel;
    std::uint32_t wheelCount = 0;
    std::int32_t wheel1 = 0;
    std::int32_t wheel2 = 0;
    // Numbered fields set by the program (click state, scroll fields ...).
    std::map<int, std::int64_t> integerFields;
    std::map<int, double> doubleFields;
    // Events made from serialised data keep the bytes they were made from.
    std::vector<std::uint8_t> data;
    // The event goes where the pointer is when it is posted (a click or a scroll at the pointer, not
    // at a point of the program's own): see postEvent.
    bool atPointer = false;

    std::int64_t integerField(int field) const;
    void setIntegerField(int field, std::int64_t value) { integerFields[field] = value; }
};

// The events made here carry the pointer as last known (knownPointerLocation): making one never waits
// for a display. Keys, scrolls and null events are made at the pointer (atPointer); a mouse event is
// made at the place given.
Event createKeyboardEvent(SourceKind source, std::uint16_t virtualKey, bool keyDown);
Event createMouseEvent(SourceKind source, std::uint32_t type, Point location, std::uint32_t button);
Event createScrollWheelEvent(SourceKind source, ScrollUnits units, std::uint32_t wheelCount, std::int32_t wheel1,
                             std::int32_t wheel2);
// An event with the pointer location only (what programs create to read the pointer).
Event createNullEvent();
// A blank event's serialised form, and an event made from serialised data (none for empty data).
std::vector<std::uint8_t> serializeEvent(const Event& event);
std::optional<Event> createEventFromData(const std::vector<std::uint8_t>& data);

// Logs the event. A mouse or scroll event at the pointer, posted while a real display's pointer may
// have been moved by another program without a word to this one (desktop::askPointerPlace), is
// logged once the display has said where the pointer is, at that place, or after
// kPointerPlaceWait at the place as last known; whatever is logged after it waits behind it, so the
// log keeps the order of posting. Posting never waits: a key, which goes to the focus wherever the
// pointer is, is logged at once unless such an event waits before it.
void postEvent(EventTap tap, const Event& event);
inline constexpr auto kPointerPlaceWait = std::chrono::milliseconds(250);
// Logs at once what waits for a display's answer (the display goes away).
void postEventsWaitingForPointer();

// The HID system's event-posting service: a connection that tests can refuse, and its posts.
struct HIDSystemPost {
    std::uint32_t eventType = 0;  // 10 key down, 11 key up, 12 flags changed, 14 system defined
    Point location;
    std::uint16_t keyCode = 0;
    bool repeat = false;
    std::int16_t subtype = 0;
    std::uint32_t dataWord = 0;
    std::uint32_t flags = 0;
    std::uint32_t options = 0;
};
// A non-zero handle, or 0 when the service cannot be opened.
std::uint32_t openHIDSystemConnection();
void setHIDSystemAvailable(bool available);
// Posts through a connection; false (and nothing recorded) with a handle that is not open.
bool hidSystemPostEvent(std::uint32_t connection, const HIDSystemPost& post);

// Script runs ("System Events" scripts): recorded with their text; false when the desktop refuses
// them (no permission to control other applications).
bool runAppleScript(const std::string& source);
void setScriptsPermitted(bool permitted);

// The current keyboard modifier flags, as set by tests or by flags-changed posts that set them globally.
std::uint64_t currentModifierFlags();
void setCurrentModifierFlags(std::uint64_t flags);

enum class LogFamily { KeyboardEvent, MouseEvent, ScrollEvent, DataEvent, HIDSystemPost, ScriptRun, CursorWarp };

struct LoggedOutput {
    std::uint64_t sequence = 0;
    Clock::time_point time;
    std::thread::id thread;
    LogFamily family = LogFamily::KeyboardEvent;
    EventTap tap = EventTap::None;
    Event event;          // the three event families and data events
    HIDSystemPost hid;    // HID-system posts
    std::string script;   // script runs
    Point warp;           // cursor warps
};

// The log keeps the latest entries only (each holds an event of a few hundred bytes): more than the
// longest scenario posts, which the story reads as they come and the record at the end. The
// injected user events that reached applications are kept the same way.
inline constexpr std::size_t kEventLogWindow = 65536;

std::vector<LoggedOutput> eventLog();
// Visits the entries after `afterSequence` (sequences start at 1, so 0 visits all) in order, without
// copying the log. The log's lock is held meanwhile: the visitor must not post or log anything.
void visitEventLog(const std::function<void(const LoggedOutput&)>& visit, std::uint64_t afterSequence = 0);
void clearEventLog();
// Called after each entry the log takes, on the thread that made it (any thread; maybe while the
// log's lock is held, so the observer must not post or log anything). Null removes it; once
// removed, no call is under way.
void setEventLogObserver(std::function<void()> observer);
// Adds a warp to the log (the pointer module calls it).
void logCursorWarp(Point location);

// Event taps over user input. The callback answers false to swallow the event.
using EventTapCallback = std::function<bool(const Event&)>;
using EventTapId = std::uint64_t;
// 0 when the desktop refuses taps (process not trusted for accessibility).
EventTapId createEventTap(EventTap location, std::uint64_t eventMask, EventTapCallback callback);
void setEventTapEnabled(EventTapId tap, bool enabled);
void removeEventTap(EventTapId tap);
std::size_t activeEventTapCount();

// Application input monitors: local ones see the application's own window events and may drop them
// (return nullopt); global ones see events meant for other applications.
using LocalMonitor = std::function<std::optional<Event>(const Event&)>;
using GlobalMonitor = std::function<void(const Event&)>;
using MonitorId = std::uint64_t;
MonitorId addLocalMonitor(std::uint64_t eventMask, LocalMonitor monitor);
MonitorId addGlobalMonitor(std::uint64_t eventMask, GlobalMonitor monitor);
void removeMonitor(MonitorId monitor);

// Injected user input: keys go through the taps and the application hot keys (HotKeys.h), then reach
// the applications unless swallowed (the answer); mouse events in this application's windows go to
// local monitors, others to global ones.
bool injectUserKeyEvent(std::uint32_t type, std::uint16_t virtualKey, std::uint64_t flags = 0);
bool injectUserMouseEvent(const Event& event, bool inOwnWindow);
std::vector<Event> deliveredUserEvents();
// A key or mouse event that a real display saw outside this application's windows (it went to
// another application there): only the global monitors hear of it.
void tellGlobalMonitors(const Event& event);

// Accessibility trust; asking with the prompt option is counted.
bool isProcessTrusted(bool prompt);
void setProcessTrusted(bool trusted);
int accessibilityPromptCount();

// Keyboards' HID values (usage page, usage, value) for a HID manager matching keyboards.
using KeyboardValueCallback = std::function<void(std::uint32_t usagePage, std::uint32_t usage, std::int64_t value)>;
using KeyboardMonitorId = std::uint64_t;
KeyboardMonitorId openKeyboardValueMonitor(KeyboardValueCallback callback);
void closeKeyboardValueMonitor(KeyboardMonitorId monitor);
std::size_t openKeyboardValueMonitorCount();
void injectKeyboardHidValue(std::uint32_t usage, std::int64_t value);

// Back to an empty log without an observer, no taps, monitors or hot keys, no display pictures, trusted,
// scripts permitted, HID system available, no flags.
void resetEventsForTesting();

}  // namespace platform::desktop

#include "platform/desktop/Events.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/core/RunLoop.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/DisplayCapture.h"
#include "platform/desktop/HotKeys.h"

namespace platform::desktop {

namespace {

struct Tap {
    EventTap location;
    std::uint64_t mask;
    EventTapCallback callback;
    bool enabled = true;
};

struct Monitor {
    bool local;
    std::uint64_t mask;
    LocalMonitor localMonitor;
    GlobalMonitor globalMonitor;
};

struct EventsState {
    std::recursive_mutex mutex;
    std::uint64_t nextSequence = 1;
    std::deque<LoggedOutput> log;  // the latest kEventLogWindow entries
    bool hidAvailable = true;
    std::uint32_t nextConnection = 1;
    std::vector<std::uint32_t> connections;
    bool scriptsPermitted = true;
    std::uint64_t modifierFlags = 0;
    std::uint64_t nextId = 1;
    std::map<EventTapId, Tap> taps;
    std::map<MonitorId, Monitor> monitors;
    std::map<KeyboardMonitorId, KeyboardValueCallback> keyboardMonitors;
    std::deque<Event> delivered;  // the same
    bool trusted = true;
    int prompts = 0;
    // Entries not logged yet, in the order posted: events at the pointer waiting for a display's
    // answer (id non-zero), and what was posted after them.
    struct Waiting {
        std::uint64_t id = 0;
        LoggedOutput entry;
        bool answered = true;
    };
    std::deque<Waiting> waiting;
    std::uint64_t nextWaitingId = 1;
};

// Lives as long as the process: objects torn down by the exit handlers still remove their monitors
// and taps after every other static is gone.
EventsState& eventsState() {
    static EventsState* s = new EventsState;
    return *s;
}

// The log's observer has a lock of its own: removing it waits for a call under way, while the log
// itself stays free for readers.
std::mutex& observerMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void()>& logObserver() {
    static auto* observer = new std::function<void()>;
    return *observer;
}

// Logs the entries that wait for nothing any more, in order: answered, or asked kPointerPlaceWait
// ago or longer (or all, when the display went). Under the events lock.
void logWaiting(bool all) {
    auto& s = eventsState();
    const auto now = clock().now();
    while (!s.waiting.empty()) {
        auto& front = s.waiting.front();
        if (!front.answered && !all && now - front.entry.time < kPointerPlaceWait) break;
        front.entry.sequence = s.nextSequence++;
        s.log.push_back(std::move(front.entry));
        if (s.log.size() > kEventLogWindow) s.log.pop_front();
        s.waiting.pop_front();
        std::lock_guard observing(observerMutex());
        if (logObserver()) logObserver()();
    }
}

// Where the display said the pointer was when the event waiting as `id` was posted: it is logged
// there (nullopt: where it was made), and what waits behind it follows; the keys posted right after
// it, which took the place as last known, take this newer word.
void placed(std::uint64_t id, std::optional<Point> at) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    auto it = std::find_if(s.waiting.begin(), s.waiting.end(), [id](const auto& w) { return w.id == id; });
    if (it != s.waiting.end()) {
        it->answered = true;
        for (bool first = true; at && it != s.waiting.end(); ++it, first = false) {
            const bool key = it->entry.family == LogFamily::KeyboardEvent && it->id == 0;
            if (!first && !(key && it->entry.event.atPointer)) break;
            it->entry.event.location = *at;
        }
    }
    logWaiting(false);
}

void append(LoggedOutput entry) {
    auto& s = eventsState();
    {
        std::lock_guard lock(s.mutex);
        entry.time = clock().now();
        entry.thread = std::this_thread::get_id();
        if (!s.waiting.empty()) {
            s.waiting.push_back({0, std::move(entry), true});
            return;
        }
        entry.sequence = s.nextSequence++;
        s.log.push_back(std::move(entry));
        if (s.log.size() > kEventLogWindow) s.log.pop_front();
    }
    std::lock_guard observing(observerMutex());
    if (logObserver()) logObserver()();
}

// An event at the pointer waits for the display's answer: another program may have moved the
// pointer since the display last said where it was, and this program hears nothing of that.
void appendAtPointer(LoggedOutput entry) {
    auto& s = eventsState();
    std::uint64_t id;
    {
        std::lock_guard lock(s.mutex);
        id = s.nextWaitingId++;
        entry.time = clock().now();
        entry.thread = std::this_thread::get_id();
        s.waiting.push_back({id, std::move(entry), false});
    }
    if (!askPointerPlace([id](std::optional<Point> at) { placed(id, at); })) return placed(id, std::nullopt);
    // A display that does not answer holds the log back for a moment at most.
    RunLoop::main()->addTimer(kPointerPlaceWait, [] {
        std::lock_guard lock(eventsState().mutex);
        logWaiting(false);
    });
}

void keepDelivered(const Event& event) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    s.delivered.push_back(event);
    if (s.delivered.size() > kEventLogWindow) s.delivered.pop_front();
}

LogFamily familyOf(const Event& event) {
    if (!event.data.empty()) return LogFamily::DataEvent;
    switch (event.type) {
        case EventType::KeyDown:
        case EventType::KeyUp:
        case EventType::FlagsChanged:
            return LogFamily::KeyboardEvent;
        case EventType::ScrollWheel:
            return LogFamily::ScrollEvent;
        default:
            return LogFamily::MouseEvent;
    }
}

// Serialised form of an event: a small header of our own followed by 40 bytes of reserved trailer,
// which programs building gesture events from a blank event cut off.
constexpr std::uint8_t kMagic[4] = {'V', 'E', 'V', 'T'};
constexpr std::size_t kTrailer = 40;

// gcc 12 with ThreadSanitizer reports the vector insert below as a copy past the value's bytes
// (false bounds reports inside the standard library).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
template <class T>
void put(std::vector<std::uint8_t>& out, T value) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

std::int64_t Event::integerField(int field) const {
    if (field == EventField::MouseButtonNumber) return button;
    auto it = integerFields.find(field);
    if (it != integerFields.end()) return it->second;
    // Mouse events start with click state 1, as a single click.
    if (field == EventField::MouseClickState && type >= EventType::LeftMouseDown &&
        type <= EventType::RightMouseUp)
        return 1;
    return 0;
}

Event createKeyboardEvent(SourceKind source, std::uint16_t virtualKey, bool keyDown) {
    Event e;
    e.atPointer = true;
    e.type = keyDown ? EventType::KeyDown : EventType::KeyUp;
    e.source = source;
    e.virtualKey = virtualKey;
    e.location = knownPointerLocation();
    return e;
}

Event createMouseEvent(SourceKind source, std::uint32_t type, Point location, std::uint32_t button) {
    Event e;
    e.type = type;
    e.source = source;
    e.location = location;
    e.button = button;
    return e;
}

Event createScrollWheelEvent(SourceKind source, ScrollUnits units, std::uint32_t wheelCount, std::int32_t wheel1,
                             std::int32_t wheel2) {
    Event e;
    e.atPointer = true;
    e.type = EventType::ScrollWheel;
    e.source = source;
    e.location = knownPointerLocation();
    e.scrollUnits = units;
    e.wheelCount = wheelCount;
    e.wheel1 = wheel1;
    e.wheel2 = wheelCount > 1 ? wheel2 : 0;
    return e;
}

Event createNullEvent() {
    Event e;
    e.atPointer = true;
    e.location = knownPointerLocation();
    return e;
}

std::vector<std::uint8_t> serializeEvent(const Event& event) {
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    put<std::uint32_t>(out, event.type);
    put<std::uint64_t>(out, event.flags);
    put<double>(out, event.location.x);
    put<double>(out, event.location.y);
    out.insert(out.end(), kTrailer, 0);
    return out;
}

std::optional<Event> createEventFromData(const std::vector<std::uint8_t>& data) {
    if (data.empty()) return std::nullopt;
    Event e;
    e.data = data;
    e.location = knownPointerLocation();
    return e;
}

void postEvent(EventTap tap, const Event& event) {
    LoggedOutput entry;
    entry.family = familyOf(event);
    entry.tap = tap;
    entry.event = event;
    if (event.atPointer && (entry.family == LogFamily::MouseEvent || entry.family == LogFamily::ScrollEvent))
        appendAtPointer(std::move(entry));
    else
        append(std::move(entry));
}

void postEventsWaitingForPointer() {
    std::lock_guard lock(eventsState().mutex);
    logWaiting(true);
}

std::uint32_t openHIDSystemConnection() {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    if (!s.hidAvailable) return 0;
    s.connections.push_back(s.nextConnection);
    return s.nextConnection++;
}

void setHIDSystemAvailable(bool available) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    s.hidAvailable = available;
}

bool hidSystemPostEvent(std::uint32_t connection, const HIDSystemPost& post) {
    auto& s = eventsState();
    std::uint64_t held = 0;
    {
        std::lock_guard lock(s.mutex);
        if (connection == 0 ||
            std::find(s.connections.begin(), s.connections.end(), connection) == s.connections.end())
            return false;
        // Options bit 0 sets the global modifier state from a flags-changed post.
        if (post.eventType == EventType::FlagsChanged && (post.options & 1)) s.modifierFlags = post.flags;
        held = s.modifierFlags;
        LoggedOutput entry;
        entry.family = LogFamily::HIDSystemPost;
        entry.hid = post;
        append(std::move(entry));
    }
    // A key posted into the HID system is keyboard input like a typed one: the desktop gets it as a
    // key event at the HID level, with the modifiers held at that moment.
    constexpr std::uint16_t kNoKey = 0xFFFF;  // a usage without a key on the keyboard
    if ((post.eventType == EventType::KeyDown || post.eventType == EventType::KeyUp) &&
        post.keyCode != kNoKey) {
        Event key = createKeyboardEvent(SourceKind::HIDSystemState, post.keyCode,
                                        post.eventType == EventType::KeyDown);
        key.flags = held;
        postEvent(EventTap::HID, key);
    }
    return true;
}

bool runAppleScript(const std::string& source) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    LoggedOutput entry;
    entry.family = LogFamily::ScriptRun;
    entry.script = source;
    append(std::move(entry));
    return s.scriptsPermitted;
}

void setScriptsPermitted(bool permitted) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    s.scriptsPermitted = permitted;
}

std::uint64_t currentModifierFlags() {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    return s.modifierFlags;
}

void setCurrentModifierFlags(std::uint64_t flags) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    s.modifierFlags = flags;
}

std::vector<LoggedOutput> eventLog() {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    return {s.log.begin(), s.log.end()};
}

void visitEventLog(const std::function<void(const LoggedOutput&)>& visit, std::uint64_t afterSequence) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    // Sequences only grow along the log: the entries after the given one start where it ends.
    auto it =
        std::upper_bound(s.log.begin(), s.log.end(), afterSequence,
                         [](std::uint64_t sequence, const LoggedOutput& e) { return sequence < e.sequence; });
    for (; it != s.log.end(); ++it) visit(*it);
}

void clearEventLog() {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    s.log.clear();
    s.waiting.clear();
}

void setEventLogObserver(std::function<void()> observer) {
    std::lock_guard observing(observerMutex());
    logObserver() = std::move(observer);
}

void logCursorWarp(Point location) {
    LoggedOutput entry;
    entry.family = LogFamily::CursorWarp;
    entry.warp = location;
    append(std::move(entry));
}

EventTapId createEventTap(EventTap location, std::uint64_t eventMask, EventTapCallback callback) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    if (!s.trusted || !callback) return 0;
    EventTapId id = s.nextId++;
    s.taps.emplace(id, Tap{location, eventMask, std::move(callback)});
    return id;
}

void setEventTapEnabled(EventTapId tap, bool enabled) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    auto it = s.taps.find(tap);
    if (it != s.taps.end()) it->second.enabled = enabled;
}

void removeEventTap(EventTapId tap) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    s.taps.erase(tap);
}

std::size_t activeEventTapCount() {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    return std::count_if(s.taps.begin(), s.taps.end(), [](const auto& t) { return t.second.enabled; });
}

MonitorId addLocalMonitor(std::uint64_t eventMask, LocalMonitor monitor) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    MonitorId id = s.nextId++;
    s.monitors.emplace(id, Monitor{true, eventMask, std::move(monitor), {}});
    return id;
}

MonitorId addGlobalMonitor(std::uint64_t eventMask, GlobalMonitor monitor) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    MonitorId id = s.nextId++;
    s.monitors.emplace(id, Monitor{false, eventMask, {}, std::move(monitor)});
    return id;
}

void removeMonitor(MonitorId monitor) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    s.monitors.erase(monitor);
}

bool injectUserKeyEvent(std::uint32_t type, std::uint16_t virtualKey, std::uint64_t flags) {
    Event e = createKeyboardEvent(SourceKind::HIDSystemState, virtualKey, type == EventType::KeyDown);
    e.type = type;
    e.flags = flags;
    auto& s = eventsState();
    // Callbacks run without the lock so they may add or remove taps; copies keep them alive.
    std::vector<Tap> taps;
    {
        std::lock_guard lock(s.mutex);
        for (auto& [id, tap] : s.taps)
            if (tap.enabled && (tap.mask & eventMaskBit(type))) taps.push_back(tap);
    }
    for (auto& tap : taps)
        if (!tap.callback(e)) return false;
    if (dispatchHotKey(e)) return false;
    keepDelivered(e);
    return true;
}

namespace {
// Copies of the monitors of one kind that take the event: they run without the lock, so they may
// add or remove monitors.
std::vector<Monitor> monitorsFor(const Event& event, bool local) {
    auto& s = eventsState();
    std::vector<Monitor> monitors;
    std::lock_guard lock(s.mutex);
    for (auto& [id, m] : s.monitors)
        if (m.local == local && (m.mask & eventMaskBit(event.type))) monitors.push_back(m);
    return monitors;
}
}  // namespace

void tellGlobalMonitors(const Event& event) {
    for (auto& m : monitorsFor(event, false)) m.globalMonitor(event);
}

bool injectUserMouseEvent(const Event& event, bool inOwnWindow) {
    const std::vector<Monitor> monitors = monitorsFor(event, inOwnWindow);
    std::optional<Event> current = event;
    for (const auto& m : monitors) {
        if (m.local) {
            current = m.localMonitor(*current);
            if (!current) return false;
        } else {
            m.globalMonitor(*current);
        }
    }
    keepDelivered(*current);
    return true;
}

std::vector<Event> deliveredUserEvents() {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    return {s.delivered.begin(), s.delivered.end()};
}

bool isProcessTrusted(bool prompt) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    if (prompt && !s.trusted) ++s.prompts;
    return s.trusted;
}

void setProcessTrusted(bool trusted) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    s.trusted = trusted;
}

int accessibilityPromptCount() {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    return s.prompts;
}

KeyboardMonitorId openKeyboardValueMonitor(KeyboardValueCallback callback) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    KeyboardMonitorId id = s.nextId++;
    s.keyboardMonitors.emplace(id, std::move(callback));
    return id;
}

void closeKeyboardValueMonitor(KeyboardMonitorId monitor) {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    s.keyboardMonitors.erase(monitor);
}

std::size_t openKeyboardValueMonitorCount() {
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    return s.keyboardMonitors.size();
}

void injectKeyboardHidValue(std::uint32_t usage, std::int64_t value) {
    auto& s = eventsState();
    std::vector<KeyboardValueCallback> callbacks;
    {
        std::lock_guard lock(s.mutex);
        for (auto& [id, cb] : s.keyboardMonitors) callbacks.push_back(cb);
    }
    constexpr std::uint32_t kKeyboardPage = 7;
    for (auto& cb : callbacks) cb(kKeyboardPage, usage, value);
}

void resetEventsForTesting() {
    resetHotKeysForTesting();
    resetDisplayImagesForTesting();
    setEventLogObserver(nullptr);
    auto& s = eventsState();
    std::lock_guard lock(s.mutex);
    s.log.clear();
    s.waiting.clear();
    // Open connections outlive a reset, as the service's connections outlive one test's desktop.
    s.hidAvailable = true;
    s.scriptsPermitted = true;
    s.modifierFlags = 0;
    s.taps.clear();
    s.monitors.clear();
    s.keyboardMonitors.clear();
    s.delivered.clear();
    s.trusted = true;
    s.prompts = 0;
}

}  // namespace platform::desktop

#include "platform/ui/X11PresenterState.h"

namespace platform::ui {

namespace {

constexpr std::uint32_t kButton1Mask = XCB_KEY_BUT_MASK_BUTTON_1;
constexpr std::uint32_t kButton3Mask = XCB_KEY_BUT_MASK_BUTTON_3;
// Two presses within this time (server milliseconds) and a few pixels make a double click.
constexpr std::uint32_t kDoubleClickMs = 400;
constexpr int kDoubleClickSlop = 4;

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A key symbol as the toolkit's key: its key code and the text it types.
bool keyFromSymbol(std::uint32_t sym, std::uint16_t& code, std::string& chars) {
    code = 0;
    chars.clear();
    switch (sym) {
        case 0xff0d: code = KeyCode::Return; chars = "\r"; return true;
        case 0xff8d: code = KeyCode::KeypadEnter; chars = "\x03"; return true;
        case 0xff09: case 0xfe20: code = KeyCode::Tab; chars = "\t"; return true;
        case 0xff08: code = KeyCode::Delete; chars = "\x7f"; return true;
        case 0xff1b: code = KeyCode::Escape; chars = "\x1b"; return true;
        // The arrows, with the codes the desktop gives them and no text.
        case 0xff51:
            code = 123;
            return true;
        case 0xff53:
            code = 124;
            return true;
        case 0xff54:
            code = 125;
            return true;
        case 0xff52:
            code = 126;
            return true;
        default: break;
    }
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) {
        appendUtf8(chars, sym);
        return true;
    }
    if (sym >= 0x01000100 && sym <= 0x0110ffff) {
        appendUtf8(chars, sym - 0x01000000);
        return true;
    }
    return false;
}

// A key's usage on the keyboard page of HID, from the symbol the key types without modifiers; 0 for
// keys without one here.
std::uint32_t keyboardUsage(std::uint32_t sym) {
    if (sym >= 'a' && sym <= 'z') return 4 + (sym - 'a');
    if (sym >= '1' && sym <= '9') return 30 + (sym - '1');
    if (sym >= 0xffbe && sym <= 0xffc9) return 58 + (sym - 0xffbe);   // F1-F12
    if (sym >= 0xffca && sym <= 0xffd5) return 104 + (sym - 0xffca);  // F13-F24
    static const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {'0', 39},     {0xff0d, 40},  {0xff1b, 41},  {0xff08, 42},  {0xff09, 43},  {' ', 44},     {'-', 45},
        {'=', 46},     {'[', 47},     {']', 48},     {'\\', 49},   {';', 51},     {'\'', 52},    {'`', 53},
        {',', 54},     {'.', 55},     {'/', 56},     {0xff61, 70},  {0xff13, 72},  {0xff63, 73},  {0xff50, 74},
        {0xff55, 75},  {0xffff, 76},  {0xff57, 77},  {0xff56, 78},  {0xff53, 79},  {0xff51, 80},  {0xff54, 81},
        {0xff52, 82},  {0xff8d, 88},  {0xffe3, 224}, {0xffe1, 225}, {0xffe9, 226}, {0xffeb, 227}, {0xffe4, 228},
        {0xffe2, 229}, {0xffea, 230}, {0xffec, 231}, {0xffe7, 227}, {0xffe8, 231},
    };
    for (const auto& [s, usage] : table)
        if (s == sym) return usage;
    return 0;
}

// A key's virtual key code (as the desktop's events and hot keys number keys), from the symbol it
// types without modifiers; nullopt for keys without one here.
constexpr std::pair<std::uint32_t, std::uint16_t> kVirtualKeys[] = {
    {'a', 0},      {'s', 1},      {'d', 2},      {'f', 3},      {'h', 4},      {'g', 5},      {'z', 6},
    {'x', 7},      {'c', 8},      {'v', 9},      {'b', 11},     {'q', 12},     {'w', 13},     {'e', 14},
    {'r', 15},     {'y', 16},     {'t', 17},     {'1', 18},     {'2', 19},     {'3', 20},     {'4', 21},
    {'6', 22},     {'5', 23},     {'=', 24},     {'9', 25},     {'7', 26},     {'-', 27},     {'8', 28},
    {'0', 29},     {']', 30},     {'o', 31},     {'u', 32},     {'[', 33},     {'i', 34},     {'p', 35},
    {0xff0d, 36},  {'l', 37},     {'j', 38},     {'\'', 39},    {'k', 40},     {';', 41},     {'\\', 42},
    {',', 43},     {'/', 44},     {'n', 45},     {'m', 46},     {'.', 47},     {0xff09, 48},  {' ', 49},
    {'`', 50},     {0xff08, 51},  {0xff1b, 53},  {0xffc2, 96},  {0xffc3, 97},  {0xffc4, 98},  {0xffc0, 99},
    {0xffc5, 100}, {0xffc6, 101}, {0xffc8, 103}, {0xffc7, 109}, {0xffc9, 111}, {0xff50, 115}, {0xff55, 116},
    {0xffff, 117}, {0xffc1, 118}, {0xff57, 119}, {0xffbf, 120}, {0xff56, 121}, {0xffbe, 122}, {0xff51, 123},
    {0xff53, 124}, {0xff54, 125}, {0xff52, 126},
};

std::optional<std::uint16_t> virtualKeyOf(std::uint32_t sym) {
    for (const auto& [s, key] : kVirtualKeys)
        if (s == sym) return key;
    return std::nullopt;
}

std::optional<std::uint32_t> symbolOfVirtualKey(std::uint32_t key) {
    for (const auto& [s, k] : kVirtualKeys)
        if (k == key) return s;
    return std::nullopt;
}

// The X modifier a modifier key's symbol sets (0 for other keys; the locks are left out).
std::uint16_t modifierMaskOf(std::uint32_t sym) {
    switch (sym) {
        case 0xffe1:
        case 0xffe2:
            return XCB_MOD_MASK_SHIFT;
        case 0xffe3:
        case 0xffe4:
            return XCB_MOD_MASK_CONTROL;
        case 0xffe9:
        case 0xffea:
        case 0xffe7:
        case 0xffe8:
            return XCB_MOD_MASK_1;
        case 0xffeb:
        case 0xffec:
            return XCB_MOD_MASK_4;
        default:
            return 0;
    }
}

// The X modifiers of the desktop's modifier flags.
std::uint16_t xModifiers(std::uint64_t flags) {
    std::uint16_t mods = 0;
    if (flags & desktop::EventFlag::Shift) mods |= XCB_MOD_MASK_SHIFT;
    if (flags & desktop::EventFlag::Control) mods |= XCB_MOD_MASK_CONTROL;
    if (flags & desktop::EventFlag::Option) mods |= XCB_MOD_MASK_1;
    if (flags & desktop::EventFlag::Command) mods |= XCB_MOD_MASK_4;
    return mods;
}

std::uint64_t modifierFlags(std::uint16_t state) {
    std::uint64_t flags = 0;
    if (state & XCB_MOD_MASK_SHIFT) flags |= desktop::EventFlag::Shift;
    if (state & XCB_MOD_MASK_LOCK) flags |= desktop::EventFlag::CapsLock;
    if (state & XCB_MOD_MASK_CONTROL) flags |= desktop::EventFlag::Control;
    if (state & XCB_MOD_MASK_1) flags |= desktop::EventFlag::Option;
    if (state & XCB_MOD_MASK_4) flags |= desktop::EventFlag::Command;
    return flags;
}

}  // namespace

void X11Presenter::State::loadKeymap() {
    const xcb_setup_t* setup = xcb_get_setup(c);
    minKeycode = setup->min_keycode;
    auto cookie = xcb_get_keyboard_mapping(c, setup->min_keycode,
                                           std::uint8_t(setup->max_keycode - setup->min_keycode + 1));
    xcb_get_keyboard_mapping_reply_t* reply = replyTo(xcb_get_keyboard_mapping_reply, cookie);
    useKeymap(reply);
    std::free(reply);
}

void X11Presenter::State::useKeymap(const xcb_get_keyboard_mapping_reply_t* reply) {
    if (!reply) return;
    symsPerCode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    keymap.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
}

// The key map changed: asked anew without waiting (sent by the caller's flush); a newer question
// replaces one still unanswered. Main loop.
void X11Presenter::State::askKeymap() {
    const xcb_setup_t* setup = xcb_get_setup(c);
    std::lock_guard<std::mutex> lock(eventsMutex);
    if (keymapQuestion) xcb_discard_reply(c, *keymapQuestion);
    keymapQuestion = xcb_get_keyboard_mapping(c, setup->min_keycode,
                                              std::uint8_t(setup->max_keycode - setup->min_keycode + 1))
                         .sequence;
}

// Takes the new key map's reply once it has come; true when it did. Under eventsMutex.
bool X11Presenter::State::takeKeymapReply() {
    if (!keymapQuestion) return false;
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(c, *keymapQuestion, &raw, &error)) return false;
    std::free(error);
    std::free(keymapReply);
    keymapReply = static_cast<xcb_get_keyboard_mapping_reply_t*>(raw);
    keymapQuestion.reset();
    return true;
}

// The key that types the symbol without modifiers.
std::optional<xcb_keycode_t> X11Presenter::State::keycodeOfSymbol(std::uint32_t sym) const {
    if (symsPerCode == 0) return std::nullopt;
    for (std::size_t base = 0; base < keymap.size(); base += std::size_t(symsPerCode))
        if (keymap[base] == sym && minKeycode + base / std::size_t(symsPerCode) <= 255)
            return xcb_keycode_t(minKeycode + base / std::size_t(symsPerCode));
    return std::nullopt;
}

std::uint32_t X11Presenter::State::symbolFor(std::uint8_t keycode, std::uint16_t state) const {
    if (symsPerCode == 0 || keycode < minKeycode) return 0;
    const std::size_t base = std::size_t(keycode - minKeycode) * std::size_t(symsPerCode);
    if (base >= keymap.size()) return 0;
    const xcb_keysym_t plain = keymap[base];
    const xcb_keysym_t shifted = symsPerCode > 1 && keymap[base + 1] ? keymap[base + 1] : plain;
    bool shift = state & XCB_MOD_MASK_SHIFT;
    // Caps lock shifts letters only.
    if ((state & XCB_MOD_MASK_LOCK) && plain >= 'a' && plain <= 'z') shift = !shift;
    return shift ? shifted : plain;
}

// Holds on the root window the keys registered as hot keys, and only those: the server then
// gives their presses to this program, whichever window has the keyboard.
void X11Presenter::State::holdHotKeys(bool send) {
    if (lost) return;
    std::set<std::pair<xcb_keycode_t, std::uint16_t>> wanted;
    for (const auto& key : desktop::registeredHotKeys()) {
        const auto sym = symbolOfVirtualKey(key.keyCode);
        const auto code = sym ? keycodeOfSymbol(*sym) : std::nullopt;
        if (!code) continue;
        // With Caps Lock or Num Lock on it is the same key.
        constexpr std::uint16_t kLock = XCB_MOD_MASK_LOCK, kNumLock = XCB_MOD_MASK_2;
        for (std::uint16_t locks : {std::uint16_t(0), kLock, kNumLock, std::uint16_t(kLock | kNumLock)})
            wanted.insert({*code, std::uint16_t(xModifiers(key.modifiers) | locks)});
    }
    for (const auto& [code, mods] : grabbedKeys)
        if (!wanted.count({code, mods})) xcb_ungrab_key(c, code, screen->root, mods);
    for (const auto& [code, mods] : wanted)
        if (!grabbedKeys.count({code, mods}))
            xcb_grab_key(c, 0, screen->root, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    grabbedKeys = std::move(wanted);
    // Sent at once when asked, not waited for: the server holds the keys from the moment it reads
    // the requests, as it would after a round trip, and the main loop never waits for a server busy
    // with an overlay's picture (the effects that register keys register them while they show).
    if (send) flush();
}

// Asks for the raw key and button events of every device, wherever they go.
void X11Presenter::State::listenToRawInput() {
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    if (!xi || !xi->present) return;
    // Raw events reach a client that is not the one grabbing only from version 2.1 on.
    auto* version = replyTo(xcb_input_xi_query_version_reply, xcb_input_xi_query_version(c, 2, 2));
    const bool recent = version && (version->major_version > 2 ||
                                    (version->major_version == 2 && version->minor_version >= 1));
    std::free(version);
    if (!recent) return;
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_input_xi_select_events(c, screen->root, 1, &mask.head);
    xinputOpcode = xi->major_opcode;
}

// A key or button pressed anywhere on the server. What goes to this program's own windows comes
// as their own events (and so does all of the pointer while it is held): the rest is another
// application's, which the global monitors hear of. Which it is, the server says: asked here
// without waiting, told once it has answered (rawAnswered).
void X11Presenter::State::rawInput(const xcb_ge_generic_event_t* ge) {
    const bool key =
        ge->event_type == XCB_INPUT_RAW_KEY_PRESS || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE;
    const bool button =
        ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS || ge->event_type == XCB_INPUT_RAW_BUTTON_RELEASE;
    RawQuestion raw;
    raw.type = ge->event_type;
    if (key) {
        const auto* ev = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(ge);
        const auto code = xcb_keycode_t(ev->detail);
        const std::uint32_t sym = plainSymbolFor(code);
        if (const std::uint16_t mask = modifierMaskOf(sym)) {
            if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS)
                modifiersDown[code] = mask;
            else
                modifiersDown.erase(code);
        }
        const auto virtualKey = virtualKeyOf(sym);
        if (!virtualKey) return;
        for (const auto& [down, mask] : modifiersDown) raw.modifiers |= mask;
        // A held hot key comes through the hold.
        if (grabbedKeys.count({code, raw.modifiers})) return;
        raw.virtualKey = *virtualKey;
        return askForRaw(raw, true);
    }
    if (ge->event_type == XCB_INPUT_RAW_MOTION && !pointerHeld) return rawMotion(ge);
    if (!button || pointerHeld) return;
    raw.button = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ge)->detail;
    // The wheel's clicks are scrolls, not buttons.
    if (raw.button >= 4 && raw.button <= 7) return;
    askForRaw(raw, false);
}

// The presenter's own mouse moved (the program's warps make no raw motion): away from this
// program's windows, which hear of it as their own motion, the global monitors hear of a move that
// carries its delta, as a user's move does on any desktop.
void X11Presenter::State::rawMotion(const xcb_ge_generic_event_t* ge) {
    const auto* ev = reinterpret_cast<const xcb_input_raw_motion_event_t*>(ge);
    const std::uint32_t* valuators = xcb_input_raw_button_press_valuator_mask(ev);
    const int words = xcb_input_raw_button_press_valuator_mask_length(ev);
    const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues(ev);
    const int count = xcb_input_raw_button_press_axisvalues_length(ev);
    // The axes' values follow in the order of the mask's set bits: x is axis 0, y axis 1.
    RawQuestion raw;
    raw.type = ge->event_type;
    int at = 0;
    for (int axis = 0; axis < 2 && axis < words * 32 && at < count; ++axis)
        if (valuators[axis / 32] & (1u << (axis % 32))) raw.delta[axis] = values[at++].integral;
    if (raw.delta[0] == 0 && raw.delta[1] == 0) return;
    askForRaw(raw, false);
}

// Asks the server where the pointer is, and for a key where the focus is, without waiting (sent at
// the end of handleEvents); the raw event waits in order for the answers. Main loop.
void X11Presenter::State::askForRaw(RawQuestion raw, bool focus) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    // A motion behind a motion still unanswered is merged into it, its delta added: a flood of
    // moves while the server is slow then waits as one move per key or button between them, not
    // one per event. Merged rather than dropped, so that monitors that follow the mouse by its
    // deltas still move by the whole way; the place told is where the server said the pointer was
    // when it answered the first move's question (it may not count the moves merged after it).
    if (raw.type == XCB_INPUT_RAW_MOTION && !rawQuestions.empty()) {
        auto& last = rawQuestions.back();
        if (last.type == XCB_INPUT_RAW_MOTION && !last.answered()) {
            last.delta[0] += raw.delta[0];
            last.delta[1] += raw.delta[1];
            return;
        }
    }
    if (focus) raw.focusSequence = xcb_get_input_focus(c).sequence;
    raw.pointerSequence = xcb_query_pointer(c, screen->root).sequence;
    raw.eventsBefore = pointerEvents;
    rawQuestions.push_back(raw);
    unsent = true;
}

// Takes the answers to the raw events' questions that have come, in the order asked; true when a
// raw event got all of its answers. Under eventsMutex.
bool X11Presenter::State::takeRawReplies() {
    bool any = false;
    for (auto& raw : rawQuestions) {
        if (raw.answered()) continue;
        if (raw.focusSequence) {
            if (!replyCame(*raw.focusSequence, raw.focus)) break;
            raw.focusSequence.reset();
        }
        if (!replyCame(*raw.pointerSequence, raw.pointer)) break;
        pointerSaid(*raw.pointerSequence, raw.eventsBefore, raw.pointer);
        raw.pointerSequence.reset();
        any = true;
    }
    return any;
}

// A raw event whose questions the server has answered (main loop): told unless it went to this
// program's own windows.
void X11Presenter::State::rawAnswered(const RawQuestion& raw) {
    if (raw.outside) return postEventOutsideApplication(*raw.outside);
    const xcb_query_pointer_reply_t* pointer =
        raw.pointer && raw.pointer->same_screen ? &*raw.pointer : nullptr;
    if (raw.type == XCB_INPUT_RAW_KEY_PRESS || raw.type == XCB_INPUT_RAW_KEY_RELEASE) {
        const auto& focus = raw.focus;
        // Keys go to the focus window, or with the focus on the root (or the pointer's root) to
        // the window under the pointer.
        const bool onRoot =
            focus && (focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == screen->root);
        const bool ours =
            focus && (windowOf(focus->focus) || (onRoot && pointer && takesInput(pointer->child)));
        if (ours) return;
        auto event = desktop::createKeyboardEvent(desktop::SourceKind::HIDSystemState, raw.virtualKey,
                                                  raw.type == XCB_INPUT_RAW_KEY_PRESS);
        event.flags = modifierFlags(raw.modifiers);
        desktop::tellGlobalMonitors(event);
        return;
    }
    if (!pointer) return;
    const Point p =
        screenPoint(screen->root, pointer->root_x, pointer->root_y, pointer->root_x, pointer->root_y);
    if (takesInput(pointer->child) || windowAtPoint(p)) return;
    if (raw.type == XCB_INPUT_RAW_MOTION) {
        auto moved =
            desktop::createMouseEvent(desktop::SourceKind::HIDSystemState, desktop::EventType::MouseMoved,
                                      displayPointFromScreenPoint(p), 0);
        moved.setIntegerField(desktop::kMouseEventDeltaX, raw.delta[0]);
        moved.setIntegerField(desktop::kMouseEventDeltaY, raw.delta[1]);
        desktop::tellGlobalMonitors(moved);
        return;
    }
    const bool press = raw.type == XCB_INPUT_RAW_BUTTON_PRESS;
    Event out;
    out.type = raw.button == 1   ? (press ? EventType::LeftMouseDown : EventType::LeftMouseUp)
               : raw.button == 3 ? (press ? EventType::RightMouseDown : EventType::RightMouseUp)
                                 : (press ? EventType::OtherMouseDown : EventType::OtherMouseUp);
    out.screenLocation = p;
    out.clickCount = 1;
    out.modifierFlags = modifierFlags(pointer->mask);
    postEventOutsideApplication(out);
}

// A click outside the program's windows while the pointer is held: told now, or after the raw
// events read before it that still wait for answers (main loop).
void X11Presenter::State::clickOutside(const Event& click) {
    {
        std::lock_guard<std::mutex> lock(eventsMutex);
        if (!rawQuestions.empty()) {
            rawQuestions.emplace_back().outside = click;
            return;
        }
    }
    postEventOutsideApplication(click);
}

std::size_t X11Presenter::eventsWaitingForTesting() {
    std::lock_guard<std::mutex> lock(s_->eventsMutex);
    return s_->rawQuestions.size() + (s_->keymapQuestion ? 1 + s_->events.size() : 0);
}

// Holds the pointer while the application listens for clicks outside: presses in its own windows
// still go to them, all others come here relative to the root. A tray's or panel's own hold
// (its click that opened the menu) may still run: then it is tried again shortly.
void X11Presenter::State::holdPointer() {
    if (lost || pointerHeld || !outsideWanted) return;
    {
        // A busy server answers late: the main loop does not wait for it (the caller flushes).
        std::lock_guard<std::mutex> lock(eventsMutex);
        auto cookie = xcb_grab_pointer(c, 1, screen->root,
                                       XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
        holdQuestions.push_back(cookie.sequence);
        holdAnswer.reset();
    }
    pointerHeld = true;
}

// Takes the replies to the holds asked that have come, in order; only the newest question's answer
// counts. True when one came. Under eventsMutex.
bool X11Presenter::State::takeHoldReplies() {
    bool any = false;
    while (!holdQuestions.empty()) {
        std::optional<xcb_grab_pointer_reply_t> reply;
        if (!replyCame(holdQuestions.front(), reply)) break;
        const bool held = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        holdQuestions.pop_front();
        if (holdQuestions.empty()) holdAnswer = held;
        any = true;
    }
    return any;
}

// The server's answer to the newest hold (main loop): another client holding the pointer makes it
// asked again a little later, a few times.
void X11Presenter::State::holdAnswered(bool held) {
    if (held || !pointerHeld) return;
    pointerHeld = false;
    if (holdTimer || ++holdTries > kHoldTries) return;
    holdTimer = RunLoop::main()->addTimer(kHoldRetry, [this] {
        holdTimer = 0;
        holdPointer();
        flush();
    });
}

void X11Presenter::State::releasePointer() {
    if (holdTimer) RunLoop::main()->cancelTimer(holdTimer), holdTimer = 0;
    holdTries = 0;
    if (!pointerHeld) return;
    pointerHeld = false;
    if (!lost) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
}

// Keys go to the toolkit's key window, whichever X window the server gives them to; the
// server's focus follows it so that they come to this program at all.
void X11Presenter::State::followKeyWindow() {
    Window* key = Window::keyWindow();
    if (key == focused) return;
    auto it = windows.find(key);
    if (!key || it == windows.end() || !it->second.mapped) return;
    focused = key;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, it->second.id, XCB_CURRENT_TIME);
}

void X11Presenter::State::buttonLookChanged(xcb_window_t id, std::optional<bool> hover, std::optional<bool> pressed) {
    for (auto& [w, xw] : windows) {
        if (xw.id != id || !xw.statusButton) continue;
        const bool before = xw.hover, wasPressed = xw.pressed;
        if (hover) xw.hover = *hover;
        if (pressed) xw.pressed = *pressed;
        if (xw.hover != before || xw.pressed != wasPressed) xw.dirty = true;
    }
}

namespace {

using State = X11Presenter::State;

// Sized from outside (a tool, or no window manager to keep to the size): the windows are laid out
// for the size the program gives them, so that size comes back, drawn whole, instead of an area
// nothing draws.
void sizedFromOutside(X11Presenter& presenter, State& s, const xcb_configure_notify_event_t* ev) {
    Window* w = s.windowOf(ev->window);
    auto it = w ? s.windows.find(w) : s.windows.end();
    if (it == s.windows.end()) return;
    auto& xw = it->second;
    if (ev->width == xw.width && ev->height == xw.height) return;
    const std::uint32_t size[] = {std::uint32_t(xw.width), std::uint32_t(xw.height)};
    xcb_configure_window(s.c, xw.id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    presenter.windowContentChanged(*w);
}

void buttonPressedOrReleased(State& s, const xcb_button_press_event_t* ev, bool press) {
    const Point p = s.screenPoint(ev->event, ev->event_x, ev->event_y, ev->root_x, ev->root_y);
    const std::uint64_t flags = modifierFlags(ev->state);
    // Outside every window of this program: only comes while the pointer is held.
    const bool outside = !s.windowOf(ev->event);
    if (ev->detail == 1) s.buttonLookChanged(ev->event, std::nullopt, press);
    if (ev->detail >= 4 && ev->detail <= 7) {
        if (press)
            postScrollEvent(p, ev->detail == 6 ? 1 : ev->detail == 7 ? -1 : 0,
                            ev->detail == 4 ? 1 : ev->detail == 5 ? -1 : 0);
        return;
    }
    if (press) {
        const bool again = ev->time - s.lastPressTime <= kDoubleClickMs &&
                           std::abs(ev->root_x - s.lastPressX) <= kDoubleClickSlop &&
                           std::abs(ev->root_y - s.lastPressY) <= kDoubleClickSlop;
        s.clickCount = again ? s.clickCount + 1 : 1;
        s.lastPressTime = ev->time;
        s.lastPressX = ev->root_x;
        s.lastPressY = ev->root_y;
    }
    std::uint32_t kind;
    switch (ev->detail) {
        case 1: kind = press ? EventType::LeftMouseDown : EventType::LeftMouseUp; break;
        case 3: kind = press ? EventType::RightMouseDown : EventType::RightMouseUp; break;
        default: kind = press ? EventType::OtherMouseDown : EventType::OtherMouseUp; break;
    }
    if (outside) {
        Event out;
        out.type = kind;
        out.screenLocation = p;
        out.clickCount = std::max(1, s.clickCount);
        out.modifierFlags = flags;
        s.clickOutside(out);
    } else {
        postMouseEvent(kind, p, std::max(1, s.clickCount), flags);
    }
}

void pointerCrossed(State& s, const xcb_enter_notify_event_t* ev, bool in) {
    s.buttonLookChanged(ev->event, in, in ? std::nullopt : std::optional<bool>(false));
    // The pointer left a window for somewhere else: no motion follows there, so the views that track
    // it hear of it through a move to where it is now.
    if (!in && ev->mode == XCB_NOTIFY_MODE_NORMAL && ev->detail != XCB_NOTIFY_DETAIL_INFERIOR &&
        ev->event != s.screen->root) {
        const Point p = s.screenPoint(ev->event, ev->event_x, ev->event_y, ev->root_x, ev->root_y);
        postMouseEvent(EventType::MouseMoved, p, 0, modifierFlags(ev->state));
    }
}

void pointerMoved(State& s, const xcb_motion_notify_event_t* ev) {
    const Point p = s.screenPoint(ev->event, ev->event_x, ev->event_y, ev->root_x, ev->root_y);
    const std::uint32_t kind = (ev->state & kButton1Mask)   ? EventType::LeftMouseDragged
                               : (ev->state & kButton3Mask) ? EventType::RightMouseDragged
                                                            : EventType::MouseMoved;
    postMouseEvent(kind, p, 0, modifierFlags(ev->state));
}

void keyPressedOrReleased(State& s, const xcb_key_press_event_t* ev, bool press) {
    // Only a held hot key comes to the root: it goes to the application's hot keys.
    if (ev->event == s.screen->root) {
        if (const auto key = virtualKeyOf(s.plainSymbolFor(ev->detail))) {
            auto event = desktop::createKeyboardEvent(desktop::SourceKind::HIDSystemState, *key, press);
            event.flags = modifierFlags(ev->state);
            desktop::dispatchHotKey(event);
        }
        return;
    }
    // The keyboard as its HID values (a key capture reads those), modifiers included.
    if (const std::uint32_t usage = keyboardUsage(s.plainSymbolFor(ev->detail)))
        desktop::injectKeyboardHidValue(usage, press ? 1 : 0);
    if (!press) return;
    std::uint16_t code = 0;
    std::string chars;
    if (keyFromSymbol(s.symbolFor(ev->detail, ev->state), code, chars))
        postKeyDown(code, chars, modifierFlags(ev->state));
}

void handleEvent(X11Presenter& presenter, State& s, xcb_generic_event_t* e) {
    const std::uint8_t type = e->response_type & 0x7f;
    switch (type) {
        case XCB_EXPOSE: {
            auto* ev = reinterpret_cast<xcb_expose_event_t*>(e);
            if (Window* w = s.windowOf(ev->window)) {
                s.windows[w].exposed = true;
                presenter.windowContentChanged(*w);
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY:
            sizedFromOutside(presenter, s, reinterpret_cast<xcb_configure_notify_event_t*>(e));
            break;
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
            buttonPressedOrReleased(s, reinterpret_cast<xcb_button_press_event_t*>(e), type == XCB_BUTTON_PRESS);
            break;
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY:
            pointerCrossed(s, reinterpret_cast<xcb_enter_notify_event_t*>(e), type == XCB_ENTER_NOTIFY);
            break;
        case XCB_MOTION_NOTIFY:
            pointerMoved(s, reinterpret_cast<xcb_motion_notify_event_t*>(e));
            break;
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
            keyPressedOrReleased(s, reinterpret_cast<xcb_key_press_event_t*>(e), type == XCB_KEY_PRESS);
            break;
        case XCB_GE_GENERIC: {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(e);
            if (s.xinputOpcode && ge->extension == s.xinputOpcode) s.rawInput(ge);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            auto* ev = reinterpret_cast<xcb_client_message_event_t*>(e);
            if (ev->format == 32 && ev->type == s.wmProtocols && ev->data.data32[0] == s.wmDeleteWindow)
                if (Window* w = s.windowOf(ev->window)) w->close();
            break;
        }
        case 0: {
            auto* err = reinterpret_cast<xcb_generic_error_t*>(e);
            logf(LogLevel::Debug, "X error %u (request %u.%u)", unsigned(err->error_code), unsigned(err->major_code),
                 unsigned(err->minor_code));
            break;
        }
        default:
            break;
    }
}

// After the events read with them: an answer tells where the pointer was when asked, which events
// read before it do not undo. The overlays that waited for these answers are drawn then, moved or
// not.
void runPointerAnswers(X11Presenter& presenter, State& s, decltype(State::pointerAnswers)& answers) {
    bool overlaysWaited = false;
    for (auto& [answer, at, forPost] : answers) {
        if (!forPost && !s.unansweredPointerQuestions.empty()) s.unansweredPointerQuestions.pop_front();
        overlaysWaited = overlaysWaited || !forPost;
        if (answer)
            answer(at ? std::optional<Point>(Point{double(at->first - s.primaryX), double(at->second - s.primaryY)})
                      : std::nullopt);
    }
    if (overlaysWaited && !s.lost)
        for (auto& [w, xw] : s.windows)
            if (xw.dirty && xw.mapped && State::isOverlay(xw)) {
                presenter.windowContentChanged(*xw.window);
                break;
            }
}

}  // namespace

bool X11Presenter::handleEvents() {
    State& s = *s_;
    if (s.lost) return false;
    std::deque<xcb_generic_event_t*> batch;
    decltype(s.pointerAnswers) answers;
    std::optional<bool> held;
    std::vector<State::RawQuestion> raws;
    xcb_get_keyboard_mapping_reply_t* keymap = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.eventsMutex);
        s.takeArrived(true);
        if (!s.keymapQuestion) batch.swap(s.events);
        answers.swap(s.pointerAnswers);
        held.swap(s.holdAnswer);
        keymap = std::exchange(s.keymapReply, nullptr);
        for (; !s.rawQuestions.empty() && s.rawQuestions.front().answered(); s.rawQuestions.pop_front())
            raws.push_back(s.rawQuestions.front());
    }
    // Handling an event may end this presenter (a window closes, the program quits): keep it alive.
    auto self = shared_from_this();
    // Raw events read before this batch's, answered now.
    for (const auto& raw : raws)
        if (!s.lost) s.rawAnswered(raw);
    // The key map read anew after a mapping event, before the events read after it; the keys
    // held for the hot keys follow it, sent with the rest at the end of the batch.
    if (keymap && !s.lost) {
        s.useKeymap(keymap);
        s.holdHotKeys(false);
        s.unsent = true;
    }
    std::free(keymap);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if ((batch[i]->response_type & 0x7f) == XCB_MAPPING_NOTIFY && !s.lost) {
            // The rest waits for the new key map.
            s.askKeymap();
            s.unsent = true;
            std::lock_guard<std::mutex> lock(s.eventsMutex);
            s.events.insert(s.events.begin(), batch.begin() + std::ptrdiff_t(i) + 1, batch.end());
            batch.resize(i + 1);
        }
        handleEvent(*this, s, batch[i]);
        std::free(batch[i]);
        batch[i] = nullptr;
    }
    // The questions asked go to the server (their answers come on the connection).
    if (std::exchange(s.unsent, false) && !s.lost) s.flush();
    for (auto& [w, xw] : s.windows)
        if (xw.dirty && xw.statusButton && !s.lost) windowContentChanged(*xw.window);
    runPointerAnswers(*this, s, answers);
    if (held && !s.lost) s.holdAnswered(*held);
    if (xcb_connection_has_error(s.c)) {
        s.lost = true;
        log(LogLevel::Warning, "the connection to the X server is lost: the windows stay off-screen");
        // Put the off-screen default back once this turn is over (the caller may be this presenter).
        std::weak_ptr<X11Presenter> weak = self;
        RunLoop::main()->perform([weak] {
            if (auto p = weak.lock(); p && &presenter() == p.get()) setPresenter(nullptr);
        });
        return false;
    }
    return true;
}

void X11Presenter::clicksOutsideWanted(bool wanted) {
    State& s = *s_;
    s.outsideWanted = wanted;
    if (wanted) {
        s.holdPointer();
        s.flush();
    } else {
        s.releasePointer();
        if (!s.lost) s.flush();
    }
}

}  // namespace platform::ui

#include "platform/ui/X11Presenter.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/DisplayCapture.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/HotKeys.h"
#include "platform/ui/CairoDrawing.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/StatusNotifierItem.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

constexpr std::uint32_t kButton1Mask = XCB_KEY_BUT_MASK_BUTTON_1;
constexpr std::uint32_t kButton3Mask = XCB_KEY_BUT_MASK_BUTTON_3;
// Two presses within this time (server milliseconds) and a few pixels make a double click.
constexpr std::uint32_t kDoubleClickMs = 400;
constexpr int kDoubleClickSlop = 4;
constexpr const char* kTrayItemId = "velmora-presentation";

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

struct X11Presenter::State {
    struct XWindow {
        Window* window = nullptr;
        xcb_window_t id = 0;
        bool argb = false;
        bool mapped = false;
        bool dirty = true;
        bool passThrough = false;
        // Translucent without a compositing manager: the server cannot blend, so the window is cut to
        // the pixels its picture covers (else its clear parts would show black over the screen).
        // Whether a compositor runs is asked when the window is first drawn, on the connection that
        // draws it: an overlay's drawing thread asks it, not the main loop.
        bool mayCut = false;
        bool cutDecided = false;
        bool cutToPicture = false;
        // The status item's own button (no tray shows it): a box with a body of its own that takes
        // clicks all over, lighter under the pointer and darker while pressed.
        bool statusButton = false;
        bool hover = false;
        bool pressed = false;
        std::string name;
        std::vector<xcb_rectangle_t> shapeRects;
        bool shaped = false;
        int x = 0, y = 0, width = 0, height = 0;
        // The overlay's last picture handed to the drawing thread was all clear, at this size.
        int clearWidth = 0, clearHeight = 0;
        Image picture;
        cairo_surface_t* surface = nullptr;
    };

    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_visualtype_t* rootVisual = nullptr;
    xcb_visualtype_t* argbVisual = nullptr;
    xcb_colormap_t argbColormap = 0;
    xcb_atom_t wmProtocols = 0, wmDeleteWindow = 0, netWmState = 0, netWmStateAbove = 0;
    xcb_atom_t netWmName = 0, utf8String = 0;
    bool shape = false;
    xcb_atom_t compositorSelection = 0;
    // cairo's state for this connection. cairo keeps it by the connection's address: it must be
    // finished before the connection closes, or a later connection at the same address would get
    // this one's stale state and draw nothing.
    cairo_device_t* device = nullptr;
    // The primary monitor in root pixels: screen points count from its bottom left corner.
    int primaryX = 0, primaryY = 0, primaryHeight = 0;
    std::map<const Window*, XWindow> windows;
    bool drawScheduled = false;

    // The pictures of the effects' overlays (windows that let the mouse through and show one image
    // with an opacity: a screen's size each, drawn anew at every frame of a fade) are composed and
    // put on the server by a thread of their own, so that the main loop neither spends a frame's
    // worth of conversion nor waits for a busy server. Only the newest picture of each window waits
    // there.
    struct Drawing {
        int width = 0, height = 0;
        bool argb = false;
        bool cut = false;
        // The window's picture is `picture` laid on with this opacity. The picture is shared with
        // the view that made it and never changed: the opacity is applied as it is converted.
        double alpha = 1;
        std::shared_ptr<const Image> picture;
    };
    std::mutex drawingMutex;
    std::condition_variable drawingWake;
    std::condition_variable drawingDone;
    std::map<xcb_window_t, Drawing> drawings;
    // The windows a picture of which the drawing thread has taken to put on the server.
    std::set<xcb_window_t> drawnWindows;
    bool drawingBusy = false;
    bool drawingStop = false;
    bool drawingHeld = false;
    std::thread drawer;
    // The drawing thread's own connection: what it sends never stands in the server's queue before a
    // question of the main loop's, which goes on the main connection.
    xcb_connection_t* drawC = nullptr;
    xcb_visualtype_t* drawRootVisual = nullptr;
    xcb_visualtype_t* drawArgbVisual = nullptr;
    cairo_device_t* drawDevice = nullptr;
    // Destroyed windows whose shapes the drawing thread is to forget.
    std::vector<xcb_window_t> forgottenDrawings;
    // The drawing thread's own: the shape last set on each window it drew, and whether the window is
    // cut to its picture (no compositor ran when it was first drawn).
    std::map<xcb_window_t, std::vector<xcb_rectangle_t>> drawnShapes;
    std::map<xcb_window_t, bool> drawnCuts;
    // The sizes of the overlays that may soon be shown (under drawingMutex), and the drawing thread's
    // own conversion surface for each, kept with its memory in place: a first picture then spends
    // no time on a screen's worth of new pages.
    std::vector<std::pair<int, int>> readySizes;
    bool readySizesChanged = false;
    std::map<std::pair<int, int>, cairo_surface_t*> conversions;

    const Window* focused = nullptr;
    RunLoop::TimerId fadeTimer = 0;
    static constexpr auto kFadeFrame = std::chrono::milliseconds(16);
    bool lost = false;
    // The application listens for clicks outside its windows (an open menu): the pointer is held
    // so that they come here.
    bool outsideWanted = false;
    bool pointerHeld = false;
    int holdTries = 0;
    RunLoop::TimerId holdTimer = 0;

    // Keys and buttons pressed anywhere on the server, from its input extension's raw events (0: the
    // server has no such events).
    std::uint8_t xinputOpcode = 0;
    // The hot keys held on the root window for the application: (key code, modifiers).
    std::set<std::pair<xcb_keycode_t, std::uint16_t>> grabbedKeys;
    desktop::HotKeysListenerId hotKeysListener = 0;
    // The modifier keys down, as the raw events tell them in order (the server's state when asked
    // later may already be past a quick press).
    std::map<xcb_keycode_t, std::uint16_t> modifiersDown;

    // Key symbols per key code, as the server maps them.
    std::uint8_t minKeycode = 0;
    int symsPerCode = 0;
    std::vector<xcb_keysym_t> keymap;

    std::uint32_t lastPressTime = 0;
    int lastPressX = -1000, lastPressY = -1000;
    int clickCount = 0;

    // The status items on the bus, and where a tray last activated each.
    std::map<const StatusItem*, std::unique_ptr<StatusNotifierItem>> trayItems;
    std::map<const StatusItem*, Point> activatedAt;

    // Events read by the reader thread, handled on the main loop.
    std::mutex eventsMutex;
    std::deque<xcb_generic_event_t*> events;
    // Where the server last said the pointer was (root pixels), while no event read since may have
    // moved it (the presenter's motion, a click, a crossing) and the program has not warped it; and a
    // count of such events, so that an answer asked before one of them is not kept. Under eventsMutex.
    std::optional<std::pair<int, int>> knownPointer;
    std::uint64_t pointerEvents = 0;
    // Questions of where the pointer is that the main loop sent without waiting (another program's
    // warp makes no event here, so what the server said last may be stale): their replies are taken
    // off the connection by whichever thread reads it, and the answers run on the main loop. Under
    // eventsMutex.
    struct PointerQuestion {
        unsigned sequence = 0;
        std::uint64_t eventsBefore = 0;
        std::function<void(std::optional<Point>)> answer;
    };
    std::deque<PointerQuestion> pointerQuestions;
    // The answers in root pixels: they become the desktop's points on the main loop, where the
    // primary monitor's place is kept.
    std::vector<std::pair<std::function<void(std::optional<Point>)>, std::optional<std::pair<int, int>>>>
        pointerAnswers;
    // When each pointer question whose answer has not run yet was asked (main loop). An overlay's
    // picture waits for those answers (an effect's start asks: another program may have moved the
    // pointer), so that the first picture on the screen shows the effect where the answer puts it;
    // a question waits no longer than kPointerAnswerWait, so that a starved server does not hold
    // the picture back for long.
    std::deque<Clock::time_point> unansweredPointerQuestions;
    static constexpr auto kPointerAnswerWait = std::chrono::milliseconds(250);
    std::shared_ptr<RunLoopSource> source;
    std::thread reader;
    int wake[2] = {-1, -1};

    ~State() {
        for (auto& [w, xw] : windows)
            if (xw.surface) cairo_surface_destroy(xw.surface);
        for (auto* e : events) std::free(e);
    }

    xcb_atom_t atom(const char* name) {
        auto cookie = xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = replyTo(xcb_intern_atom_reply, cookie);
        const xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }

    void findVisuals() {
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == screen->root_visual) rootVisual = v.data;
                if (d.data->depth == 32 && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && !argbVisual)
                    argbVisual = v.data;
            }
        }
        if (argbVisual) {
            argbColormap = xcb_generate_id(c);
            xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, argbColormap, screen->root, argbVisual->visual_id);
        }
    }

    void loadKeymap() {
        const xcb_setup_t* setup = xcb_get_setup(c);
        minKeycode = setup->min_keycode;
        auto cookie = xcb_get_keyboard_mapping(c, setup->min_keycode,
                                               std::uint8_t(setup->max_keycode - setup->min_keycode + 1));
        xcb_get_keyboard_mapping_reply_t* reply = replyTo(xcb_get_keyboard_mapping_reply, cookie);
        if (!reply) return;
        symsPerCode = reply->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        keymap.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
        std::free(reply);
    }

    // What the key types without modifiers.
    std::uint32_t plainSymbolFor(std::uint8_t keycode) const {
        if (symsPerCode == 0 || keycode < minKeycode) return 0;
        const std::size_t base = std::size_t(keycode - minKeycode) * std::size_t(symsPerCode);
        return base < keymap.size() ? keymap[base] : 0;
    }

    // The key that types the symbol without modifiers.
    std::optional<xcb_keycode_t> keycodeOfSymbol(std::uint32_t sym) const {
        if (symsPerCode == 0) return std::nullopt;
        for (std::size_t base = 0; base < keymap.size(); base += std::size_t(symsPerCode))
            if (keymap[base] == sym && minKeycode + base / std::size_t(symsPerCode) <= 255)
                return xcb_keycode_t(minKeycode + base / std::size_t(symsPerCode));
        return std::nullopt;
    }

    // Holds on the root window the keys registered as hot keys, and only those: the server then
    // gives their presses to this program, whichever window has the keyboard.
    void holdHotKeys() {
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
        // A round trip: the keys are held once this returns, so a key pressed right after, by
        // anyone, comes here.
        roundTrip();
    }

    // Asks for the raw key and button events of every device, wherever they go.
    void listenToRawInput() {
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

    // The pointer on the root now (nullopt when the server does not say).
    std::optional<xcb_query_pointer_reply_t> pointerNow() {
        std::uint64_t eventsBefore;
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            eventsBefore = pointerEvents;
        }
        xcb_query_pointer_reply_t* reply =
            replyTo(xcb_query_pointer_reply, xcb_query_pointer(c, screen->root));
        if (!reply) return std::nullopt;
        const xcb_query_pointer_reply_t copy = *reply;
        std::free(reply);
        if (!copy.same_screen) return std::nullopt;
        // Kept only where the raw motion of every device tells this program when the pointer moves.
        std::lock_guard<std::mutex> lock(eventsMutex);
        if (xinputOpcode && pointerEvents == eventsBefore)
            knownPointer = std::pair<int, int>{copy.root_x, copy.root_y};
        return copy;
    }

    // Asks the server where the pointer is without waiting for it: `answer` runs on the main loop once
    // the reply has come (handleEvents).
    void askPointer(std::function<void(std::optional<Point>)> answer) {
        if (lost || xcb_connection_has_error(c)) return;
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            const auto cookie = xcb_query_pointer(c, screen->root);
            pointerQuestions.push_back({cookie.sequence, pointerEvents, std::move(answer)});
        }
        unansweredPointerQuestions.push_back(platform::clock().now());
        flush();
    }

    // Takes the replies to the pointer questions that have come (in the order asked, as the server
    // answers); true when one did. Under eventsMutex.
    bool takePointerReplies() {
        bool any = false;
        while (!pointerQuestions.empty()) {
            auto& question = pointerQuestions.front();
            void* raw = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (!xcb_poll_for_reply(c, question.sequence, &raw, &error)) break;
            std::free(error);
            auto* reply = static_cast<xcb_query_pointer_reply_t*>(raw);
            std::optional<std::pair<int, int>> at;
            if (reply && reply->same_screen) {
                at = std::pair<int, int>{reply->root_x, reply->root_y};
                if (xinputOpcode && pointerEvents == question.eventsBefore)
                    knownPointer = std::pair<int, int>{reply->root_x, reply->root_y};
            }
            std::free(reply);
            pointerAnswers.emplace_back(std::move(question.answer), at);
            pointerQuestions.pop_front();
            any = true;
        }
        return any;
    }

    // Takes what has come off the connection for the main loop: what the socket holds when `read`
    // (the reader thread and the main loop), then the answers to pointer questions, then the events
    // that looking for an answer read besides (xcb reads the socket then too), which would otherwise
    // wait in xcb's queue for more bytes to wake the reader. True when anything was taken. Under
    // eventsMutex.
    bool takeArrived(bool read) {
        bool any = false;
        while (xcb_generic_event_t* e = read ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)) {
            queueEvent(e);
            any = true;
        }
        any = takePointerReplies() || any;
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) {
            queueEvent(e);
            any = true;
        }
        return any;
    }

    // The pointer in the desktop's pixels (from the primary monitor's top left), asked of the server
    // unless `asKnown` and what it said last still holds.
    std::optional<Point> pointerPoint(bool asKnown) {
        if (xcb_connection_has_error(c)) return std::nullopt;
        if (asKnown)
            if (const auto known = pointerAsKnown())
                return Point{double(known->first - primaryX), double(known->second - primaryY)};
        const auto at = pointerNow();
        if (!at) return std::nullopt;
        return Point{double(at->root_x - primaryX), double(at->root_y - primaryY)};
    }

    // Queues an event read off the connection for the main loop; one that may have moved the pointer
    // makes what the server said of it before stale. Under eventsMutex.
    void queueEvent(xcb_generic_event_t* e) {
        const std::uint8_t type = e->response_type & 0x7f;
        const bool pointerMoved =
            type == XCB_MOTION_NOTIFY || type == XCB_ENTER_NOTIFY || type == XCB_LEAVE_NOTIFY ||
            type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE ||
            (type == XCB_GE_GENERIC && xinputOpcode &&
             reinterpret_cast<const xcb_ge_generic_event_t*>(e)->extension == xinputOpcode);
        if (pointerMoved) {
            knownPointer.reset();
            ++pointerEvents;
        }
        events.push_back(e);
    }

    // Where the pointer is without asking the server, when it said so last and nothing read since
    // (what has arrived so far is read now) may have moved it.
    std::optional<std::pair<int, int>> pointerAsKnown() {
        bool queued = false;
        std::optional<std::pair<int, int>> known;
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            queued = takeArrived(true);
            known = knownPointer;
        }
        if (queued) source->signal();
        return known;
    }

    // A key or button pressed anywhere on the server. What goes to this program's own windows comes
    // as their own events (and so does all of the pointer while it is held): the rest is another
    // application's, which the global monitors hear of.
    void rawInput(const xcb_ge_generic_event_t* ge) {
        const bool key =
            ge->event_type == XCB_INPUT_RAW_KEY_PRESS || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE;
        const bool button =
            ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS || ge->event_type == XCB_INPUT_RAW_BUTTON_RELEASE;
        if (key) {
            const auto* ev = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(ge);
            const auto code = xcb_keycode_t(ev->detail);
            const bool press = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
            const std::uint32_t sym = plainSymbolFor(code);
            if (const std::uint16_t mask = modifierMaskOf(sym)) {
                if (press)
                    modifiersDown[code] = mask;
                else
                    modifiersDown.erase(code);
            }
            const auto virtualKey = virtualKeyOf(sym);
            if (!virtualKey) return;
            std::uint16_t modifiers = 0;
            for (const auto& [down, mask] : modifiersDown) modifiers |= mask;
            // A held hot key comes through the hold.
            if (grabbedKeys.count({code, modifiers})) return;
            auto* focus = replyTo(xcb_get_input_focus_reply, xcb_get_input_focus(c));
            const auto pointer = pointerNow();
            // Keys go to the focus window, or with the focus on the root (or the pointer's root) to
            // the window under the pointer.
            const bool onRoot =
                focus && (focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == screen->root);
            const bool ours =
                focus && (windowOf(focus->focus) || (onRoot && pointer && takesInput(pointer->child)));
            std::free(focus);
            if (ours) return;
            auto event =
                desktop::createKeyboardEvent(desktop::SourceKind::HIDSystemState, *virtualKey, press);
            event.flags = modifierFlags(modifiers);
            desktop::tellGlobalMonitors(event);
            return;
        }
        if (ge->event_type == XCB_INPUT_RAW_MOTION && !pointerHeld) return rawMotion(ge);
        if (!button || pointerHeld) return;
        const auto* ev = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ge);
        // The wheel's clicks are scrolls, not buttons.
        if (ev->detail >= 4 && ev->detail <= 7) return;
        const auto pointer = pointerNow();
        if (!pointer) return;
        const Point p =
            screenPoint(screen->root, pointer->root_x, pointer->root_y, pointer->root_x, pointer->root_y);
        if (takesInput(pointer->child) || windowAtPoint(p)) return;
        const bool press = ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS;
        Event out;
        out.type = ev->detail == 1   ? (press ? EventType::LeftMouseDown : EventType::LeftMouseUp)
                   : ev->detail == 3 ? (press ? EventType::RightMouseDown : EventType::RightMouseUp)
                                     : (press ? EventType::OtherMouseDown : EventType::OtherMouseUp);
        out.screenLocation = p;
        out.clickCount = 1;
        out.modifierFlags = modifierFlags(pointer->mask);
        postEventOutsideApplication(out);
    }

    // The presenter's own mouse moved (the program's warps make no raw motion): away from this
    // program's windows, which hear of it as their own motion, the global monitors hear of a move that
    // carries its delta, as a user's move does on any desktop.
    void rawMotion(const xcb_ge_generic_event_t* ge) {
        const auto* ev = reinterpret_cast<const xcb_input_raw_motion_event_t*>(ge);
        const std::uint32_t* valuators = xcb_input_raw_button_press_valuator_mask(ev);
        const int words = xcb_input_raw_button_press_valuator_mask_length(ev);
        const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues(ev);
        const int count = xcb_input_raw_button_press_axisvalues_length(ev);
        // The axes' values follow in the order of the mask's set bits: x is axis 0, y axis 1.
        std::int64_t delta[2] = {0, 0};
        int at = 0;
        for (int axis = 0; axis < 2 && axis < words * 32 && at < count; ++axis)
            if (valuators[axis / 32] & (1u << (axis % 32))) delta[axis] = values[at++].integral;
        if (delta[0] == 0 && delta[1] == 0) return;
        const auto pointer = pointerNow();
        if (!pointer) return;
        const Point p =
            screenPoint(screen->root, pointer->root_x, pointer->root_y, pointer->root_x, pointer->root_y);
        if (takesInput(pointer->child) || windowAtPoint(p)) return;
        auto moved =
            desktop::createMouseEvent(desktop::SourceKind::HIDSystemState, desktop::EventType::MouseMoved,
                                      displayPointFromScreenPoint(p), 0);
        moved.setIntegerField(desktop::kMouseEventDeltaX, delta[0]);
        moved.setIntegerField(desktop::kMouseEventDeltaY, delta[1]);
        desktop::tellGlobalMonitors(moved);
    }

    // An X window of this program that the pointer's clicks go to.
    bool takesInput(xcb_window_t id) const {
        for (const auto& [w, xw] : windows)
            if (xw.id == id) return xw.mapped && !xw.passThrough;
        return false;
    }

    std::uint32_t symbolFor(std::uint8_t keycode, std::uint16_t state) const {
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

    // The server's monitors as the desktop's screens, the primary one first.
    void readScreens() {
        std::vector<desktop::Screen> list;
        struct Monitor {
            int x, y, width, height;
            bool primary;
        };
        std::vector<Monitor> monitors;
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
        if (randr && randr->present) {
            // Monitors need version 1.5, which the server speaks only to a client that asked for it.
            std::free(replyTo(xcb_randr_query_version_reply, xcb_randr_query_version(c, 1, 5)));
            auto cookie = xcb_randr_get_monitors(c, screen->root, 1);
            if (auto* reply = replyTo(xcb_randr_get_monitors_reply, cookie)) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
                     xcb_randr_monitor_info_next(&it))
                    monitors.push_back({it.data->x, it.data->y, it.data->width, it.data->height,
                                        bool(it.data->primary)});
                std::free(reply);
            }
        }
        if (monitors.empty())
            monitors.push_back({0, 0, screen->width_in_pixels, screen->height_in_pixels, true});
        std::stable_partition(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
        primaryX = monitors.front().x;
        primaryY = monitors.front().y;
        primaryHeight = monitors.front().height;
        std::uint32_t displayId = 1;
        for (const auto& m : monitors) {
            desktop::Screen s;
            s.displayId = displayId++;
            s.frame = {{double(m.x - primaryX), double(primaryY + primaryHeight - (m.y + m.height))},
                       double(m.width), double(m.height)};
            s.visibleFrame = s.frame;
            s.scale = 1.0;
            list.push_back(s);
        }
        if (list != ui::screens()) changeScreenConfiguration(std::move(list));
    }

    // A window's frame in root pixels.
    void rootFrame(const Window& w, int& x, int& y, int& width, int& height) const {
        // The pixels the frame touches, within what the protocol can place (16-bit coordinates): a
        // frame far off or not a number never reaches an integer conversion unchecked.
        const Rect f = w.frame();
        auto pixel = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -30000.0, 30000.0); };
        const double left = std::floor(pixel(f.origin.x)), right = std::ceil(pixel(f.origin.x + f.width));
        const double bottom = std::floor(pixel(f.origin.y)), top = std::ceil(pixel(f.origin.y + f.height));
        width = int(std::clamp(right - left, 1.0, 30000.0));
        height = int(std::clamp(top - bottom, 1.0, 30000.0));
        x = int(std::clamp(double(primaryX) + left, -30000.0, 30000.0));
        y = int(std::clamp(double(primaryY + primaryHeight) - top, -30000.0, 30000.0));
    }

    // A point a tray gave (root pixels, any 32-bit values) as a screen point on the server's root:
    // clamped before any arithmetic.
    Point trayPoint(std::int32_t x, std::int32_t y) const {
        const std::int64_t cx = std::clamp<std::int64_t>(x, 0, std::int64_t(screen->width_in_pixels) - 1);
        const std::int64_t cy = std::clamp<std::int64_t>(y, 0, std::int64_t(screen->height_in_pixels) - 1);
        return {double(cx - primaryX), double(std::int64_t(primaryY) + primaryHeight - cy)};
    }

    // A pixel of an X window (or of the root) as a screen point, at the pixel's centre.
    Point screenPoint(xcb_window_t id, int ex, int ey, int rootX, int rootY) const {
        for (const auto& [w, xw] : windows) {
            if (xw.id != id) continue;
            const Rect f = w->frame();
            return {f.origin.x + ex + 0.5, f.origin.y + f.height - ey - 0.5};
        }
        return {double(rootX - primaryX) + 0.5, double(primaryY + primaryHeight - rootY) - 0.5};
    }

    Window* windowOf(xcb_window_t id) {
        for (auto& [w, xw] : windows)
            if (xw.id == id) return xw.window;
        return nullptr;
    }

    bool isStatusItemWindow(const Window& w, const StatusItem** which = nullptr) const {
        for (StatusItem* item : StatusBar::systemStatusBar().items())
            if (item->button().window() == &w) {
                if (which) *which = item;
                return true;
            }
        return false;
    }

    // A status item that a tray shows needs no window of its own on the server.
    bool inTray(const Window& w) const {
        const StatusItem* item = nullptr;
        if (!isStatusItemWindow(w, &item)) return false;
        auto it = trayItems.find(item);
        return it != trayItems.end() && it->second && it->second->hasWatcher();
    }

    void setInputPassThrough(XWindow& xw) {
        const bool wanted = xw.window->ignoresMouseEvents();
        if (!shape || wanted == xw.passThrough) return;
        xw.passThrough = wanted;
        if (wanted)
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, xw.id, 0, 0, 0,
                                 nullptr);
        else
            xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, xw.id, 0, 0, XCB_NONE);
    }

    // Moves and sizes the X window to the window's frame, and sets what the mouse may do there.
    void configure(XWindow& xw);

    XWindow& create(Window& w) {
        XWindow& xw = windows[&w];
        xw.window = &w;
        if (xw.id) return xw;
        rootFrame(w, xw.x, xw.y, xw.width, xw.height);
        // Borderless windows are menus, overlays and the status button: the window manager keeps
        // out of them.
        const bool bypass = !(w.styleMask() & Window::kTitledStyle);
        xw.statusButton = isStatusItemWindow(w);
        xw.argb = !w.isOpaque() && argbVisual && !xw.statusButton;
        xw.mayCut = !w.isOpaque() && shape && !xw.statusButton;
        xw.id = xcb_generate_id(c);
        // No background of the server's own: what it would paint on each exposure (a moving
        // overlay's cut changes with every frame) would flash until the picture comes.
        const std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                                   XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
        const std::uint32_t values[] = {
            XCB_BACK_PIXMAP_NONE, 0, bypass ? 1u : 0u,
            XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW,
            xw.argb ? argbColormap : screen->default_colormap};
        xcb_create_window(c, xw.argb ? 32 : XCB_COPY_FROM_PARENT, xw.id, screen->root, std::int16_t(xw.x),
                          std::int16_t(xw.y), std::uint16_t(xw.width), std::uint16_t(xw.height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, xw.argb ? argbVisual->visual_id : screen->root_visual, mask,
                          values);
        nameWindow(xw);
        classifyWindow(xw);
        if (wmProtocols && wmDeleteWindow)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.id, wmProtocols, XCB_ATOM_ATOM, 32, 1, &wmDeleteWindow);
        if (!bypass && w.level() > Window::kNormalLevel && netWmState && netWmStateAbove)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.id, netWmState, XCB_ATOM_ATOM, 32, 1, &netWmStateAbove);
        xw.surface = cairo_xcb_surface_create(c, xw.id, xw.argb ? argbVisual : rootVisual, xw.width, xw.height);
        if (!device) device = cairo_device_reference(cairo_surface_get_device(xw.surface));
        setInputPassThrough(xw);
        return xw;
    }

    // The name a desktop shows for the X window (its title bar, its list of windows, a screen
    // reader): the window's title, else the program's name.
    void nameWindow(XWindow& xw) {
        std::string name = xw.window->title();
        if (name.empty()) name = Bundle::main().displayName();
        if (name.empty()) name = kTrayItemId;
        if (name == xw.name) return;
        xw.name = name;
        const auto type = utf8String ? utf8String : xcb_atom_t(XCB_ATOM_STRING);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.id, XCB_ATOM_WM_NAME, type, 8, std::uint32_t(name.size()),
                            name.data());
        if (netWmName && utf8String)
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.id, netWmName, utf8String, 8,
                                std::uint32_t(name.size()), name.data());
    }

    // What window managers and task bars group the program's windows by and name the group after:
    // the instance is the program's name as it was started (as X programs take it from their first
    // argument), the class the application's name.
    void classifyWindow(XWindow& xw) {
        std::string instance = program_invocation_short_name;
        std::string application = Bundle::main().displayName();
        if (instance.empty()) instance = kTrayItemId;
        if (application.empty()) application = instance;
        const std::string value = instance + '\0' + application + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, xw.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(value.size()), value.data());
    }

    // cairo's state for a connection, made now: making it asks the server several questions, which
    // the first window drawn would otherwise wait for.
    cairo_device_t* cairoDevice(xcb_connection_t* on, xcb_visualtype_t* visual) const {
        cairo_surface_t* probe = cairo_xcb_surface_create(on, screen->root, visual, 1, 1);
        cairo_device_t* made = cairo_device_reference(cairo_surface_get_device(probe));
        cairo_surface_destroy(probe);
        return made;
    }

    // Whether a compositor runs, asked on that connection now and its answer waited for by the
    // second call: what is done between overlaps the round trip.
    std::optional<xcb_get_selection_owner_cookie_t> askWhetherCompositorRuns(xcb_connection_t* on) {
        if (!compositorSelection) return std::nullopt;
        const auto asked = xcb_get_selection_owner(on, compositorSelection);
        xcb_flush(on);
        return asked;
    }
    static bool compositorRuns(xcb_connection_t* on, std::optional<xcb_get_selection_owner_cookie_t> asked) {
        if (!asked) return false;
        auto* reply = xcb_get_selection_owner_reply(on, *asked, nullptr);
        const bool runs = reply && reply->owner != XCB_NONE;
        std::free(reply);
        return runs;
    }

    // Each opacity of a picture's pixels laid on with `alpha`, rounded as the picture's own are.
    static std::array<std::uint8_t, 256> scaledOpacities(double alpha) {
        std::array<std::uint8_t, 256> scaled{};
        for (std::size_t a = 0; a < scaled.size(); ++a)
            scaled[a] = alpha >= 1 ? std::uint8_t(a) : std::uint8_t(double(a) * std::max(alpha, 0.0) + 0.5);
        return scaled;
    }

    // The window's shape: the runs of each row where the picture, laid on with `alpha`, is not
    // clear. `last` is the shape set before (none when `shaped` is false); an unchanged one is not
    // sent again.
    void cutToPicture(xcb_connection_t* on, xcb_window_t id, const Image& p, std::vector<xcb_rectangle_t>& last,
                      bool& shaped, double alpha = 1) {
        const auto opacity = scaledOpacities(alpha);
        std::vector<xcb_rectangle_t> rects;
        for (int y = 0; y < p.height; ++y) {
            const std::uint8_t* row = p.rgba.data() + std::size_t(y) * std::size_t(p.width) * 4;
            for (int x = 0; x < p.width;) {
                if (opacity[row[std::size_t(x) * 4 + 3]] == 0) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < p.width && opacity[row[std::size_t(x) * 4 + 3]] != 0) ++x;
                rects.push_back({std::int16_t(start), std::int16_t(y), std::uint16_t(x - start), 1});
            }
        }
        if (shaped && rects.size() == last.size() &&
            std::equal(rects.begin(), rects.end(), last.begin(), [](const auto& a, const auto& b) {
                return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
            }))
            return;
        last = std::move(rects);
        shaped = true;
        xcb_shape_rectangles(on, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, id, 0, 0,
                             std::uint32_t(last.size()), last.data());
    }

    // Stacks the shown X windows as the toolkit orders its windows: higher levels, then the latest
    // ordered front, on top.
    void restack() {
        auto order = Window::orderedWindows();
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            auto found = windows.find(*it);
            if (found == windows.end() || !found->second.mapped) continue;
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c, found->second.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        }
    }

    void draw(XWindow& xw) {
        xw.dirty = false;
        if (!xw.mapped || !xw.surface) return;
        if (drawer.joinable() && xw.window->ignoresMouseEvents() && !xw.statusButton)
            if (auto layer = xw.window->pictureLayer()) {
                // An overlay whose view has shown nothing yet (an effect's waiting for its drawable)
                // stays clear at every frame of its fade: put once, not a screen's worth of clear
                // pixels per frame for the drawing thread and the server while the drawable is made.
                if (!layer->first && xw.clearWidth == xw.width && xw.clearHeight == xw.height) return;
                xw.clearWidth = layer->first ? 0 : xw.width;
                xw.clearHeight = layer->first ? 0 : xw.height;
                {
                    std::lock_guard<std::mutex> lock(drawingMutex);
                    Drawing& next = drawings[xw.id];
                    next.width = xw.width;
                    next.height = xw.height;
                    next.argb = xw.argb;
                    next.cut = xw.mayCut;
                    next.picture = std::move(layer->first);
                    next.alpha = layer->second;
                }
                // The window's making and mapping reach the server before the picture does.
                flush();
                drawingWake.notify_one();
                return;
            }
        xw.window->picture(xw.picture, 1.0);
        const Image& p = xw.picture;
        if (p.width <= 0 || p.height <= 0) return;
        // Cut first: what is painted outside the window's shape is lost.
        if (xw.mayCut && !xw.cutDecided) {
            xw.cutToPicture = !compositorRuns(c, askWhetherCompositorRuns(c));
            xw.cutDecided = true;
            // Events read off the connection while waiting for the answer go to the main loop.
            handOverQueuedEvents();
        }
        if (xw.cutToPicture) cutToPicture(c, xw.id, p, xw.shapeRects, xw.shaped);
        cairo_surface_t* image = pictureSurface(p);
        cairo_t* cr = cairo_create(xw.surface);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        if (xw.statusButton) {
            paintButtonBody(cr, xw);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        }
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(xw.surface);
        cairo_surface_destroy(image);
    }

    // `into` made ready to be written by hand, else a new image surface of that size.
    static cairo_surface_t* surfaceToWrite(int width, int height, cairo_surface_t* into) {
        if (!into) return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_surface_flush(into);
        return into;
    }

    // The picture laid on with `alpha` as premultiplied ARGB, as cairo paints it: its `rows` rows
    // from `first` on (all by default) into `into` (an image surface of the picture's width and at
    // least that many rows), else into a new surface of the picture's size.
    static cairo_surface_t* pictureSurface(const Image& p, double alpha = 1, cairo_surface_t* into = nullptr,
                                           int first = 0, int rows = -1) {
        const auto opacity = scaledOpacities(alpha);
        if (rows < 0) rows = p.height;
        cairo_surface_t* image = surfaceToWrite(p.width, p.height, into);
        const int stride = cairo_image_surface_get_stride(image);
        unsigned char* data = cairo_image_surface_get_data(image);
        for (int row = 0; row < rows; ++row) {
            auto* out = reinterpret_cast<std::uint32_t*>(data + std::size_t(row) * std::size_t(stride));
            const std::uint8_t* in = p.rgba.data() + std::size_t(first + row) * std::size_t(p.width) * 4;
            for (int col = 0; col < p.width; ++col, in += 4) {
                const std::uint32_t a = opacity[in[3]];
                auto pre = [a](std::uint32_t v) { return (v * a + 127) / 255; };
                out[col] = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
            }
        }
        cairo_surface_mark_dirty(image);
        return image;
    }

    // Puts a converted picture on a drawable of the drawing thread's connection (drawing thread).
    void putPicture(xcb_drawable_t on, bool argb, int width, int height, cairo_surface_t* image) {
        cairo_surface_t* target =
            cairo_xcb_surface_create(drawC, on, argb ? drawArgbVisual : drawRootVisual, width, height);
        cairo_t* cr = cairo_create(target);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
    }

    // An overlay's picture goes to the server a band of rows at a time, each converted into a
    // surface of one band (`band`, of the drawable's width) by `convert(first, rows)` just before it
    // is put: no screen-sized conversion surface is held beside the frames (drawing thread).
    static constexpr std::size_t kBandBytes = std::size_t(1) << 20;
    static int bandRows(int width, int height) {
        return int(std::clamp<std::size_t>(kBandBytes / (std::size_t(width) * 4), 1, std::size_t(height)));
    }
    // `more`, when given, is asked before each band after the first: false ends the put there (whether
    // it was put whole is returned).
    bool putInBands(xcb_drawable_t on, bool argb, int width, int height, cairo_surface_t* band,
                    const std::function<void(int, int)>& convert, const std::function<bool()>& more = {}) {
        cairo_surface_t* target =
            cairo_xcb_surface_create(drawC, on, argb ? drawArgbVisual : drawRootVisual, width, height);
        cairo_t* cr = cairo_create(target);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        const int rows = std::max(1, cairo_image_surface_get_height(band));
        bool whole = true;
        for (int first = 0; first < height; first += rows) {
            if (first > 0 && more && !more()) {
                whole = false;
                break;
            }
            const int count = std::min(rows, height - first);
            convert(first, count);
            cairo_set_source_surface(cr, band, 0, first);
            cairo_rectangle(cr, 0, first, width, count);
            cairo_fill(cr);
        }
        cairo_destroy(cr);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
        return whole;
    }

    // Waits until the server has taken what the drawing thread sent; what else comes back is the
    // errors of windows that went while drawn (drawing thread).
    void takeDrawnRoundTrip() {
        std::free(xcb_get_input_focus_reply(drawC, xcb_get_input_focus(drawC), nullptr));
        while (xcb_generic_event_t* e = xcb_poll_for_event(drawC)) std::free(e);
    }

    // Whether a picture waits to be put (drawing thread).
    bool drawingWaits() {
        std::lock_guard<std::mutex> lock(drawingMutex);
        return !drawingHeld && !drawings.empty();
    }

    // The drawing thread's conversion surfaces, a band of rows of each overlay size: those of sizes
    // no longer asked for go, those newly asked for are made and their memory taken at once
    // (drawing thread).
    void keepConversionsReady(const std::vector<std::pair<int, int>>& sizes) {
        for (auto it = conversions.begin(); it != conversions.end();) {
            if (std::find(sizes.begin(), sizes.end(), it->first) != sizes.end()) {
                ++it;
                continue;
            }
            cairo_surface_destroy(it->second);
            it = conversions.erase(it);
        }
        for (const auto& size : sizes) {
            if (conversions.count(size)) continue;
            cairo_surface_t* made = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.first,
                                                               bandRows(size.first, size.second));
            if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(made);
                continue;
            }
            clearSurface(size.first, cairo_image_surface_get_height(made), made);
            conversions.emplace(size, made);
            // The server's side too: a picture of this size put once into a pixmap of the
            // overlays' depth, so that the first overlay's picture does not wait for the server to
            // take the memory such a picture needs. A picture to put meanwhile (a press as the
            // program starts) goes first: the rest of this is left.
            if (!xcb_connection_has_error(drawC)) {
                const bool argb = drawArgbVisual != nullptr;
                const xcb_pixmap_t pixmap = xcb_generate_id(drawC);
                xcb_create_pixmap(drawC, argb ? 32 : screen->root_depth, pixmap, screen->root,
                                  std::uint16_t(size.first), std::uint16_t(size.second));
                const bool whole = putInBands(pixmap, argb, size.first, size.second, made, [](int, int) {},
                                              [this] { return !drawingWaits(); });
                xcb_free_pixmap(drawC, pixmap);
                if (whole)
                    takeDrawnRoundTrip();
                else
                    xcb_flush(drawC);
            }
        }
    }

    // A clear picture of that size: into `into` (an image surface of that size), else into a new
    // surface.
    static cairo_surface_t* clearSurface(int width, int height, cairo_surface_t* into = nullptr) {
        cairo_surface_t* image = surfaceToWrite(width, height, into);
        if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS)
            std::memset(cairo_image_surface_get_data(image), 0,
                        std::size_t(cairo_image_surface_get_stride(image)) * std::size_t(height));
        cairo_surface_mark_dirty(image);
        return image;
    }

    // The drawing thread: the newest picture of each window, one after the other, each through a
    // cairo surface of its own (the main loop sizes and destroys the windows' own).
    void drawPictures() {
        std::unique_lock<std::mutex> lock(drawingMutex);
        for (;;) {
            drawingBusy = false;
            drawingDone.notify_all();
            drawingWake.wait(lock, [this] {
                return drawingStop || (!drawingHeld && (readySizesChanged || !drawings.empty()));
            });
            if (drawingStop) return;
            if (readySizesChanged) {
                readySizesChanged = false;
                const auto sizes = readySizes;
                drawingBusy = true;
                lock.unlock();
                keepConversionsReady(sizes);
                lock.lock();
                // Held meanwhile (tests): the pictures wait.
                if (drawings.empty() || drawingHeld) continue;
            }
            for (const xcb_window_t gone : std::exchange(forgottenDrawings, {})) {
                drawnShapes.erase(gone);
                drawnCuts.erase(gone);
            }
            const xcb_window_t id = drawings.begin()->first;
            Drawing drawing = std::move(drawings.begin()->second);
            drawings.erase(drawings.begin());
            // A clear picture shows nothing of the window.
            if (drawing.picture) drawnWindows.insert(id);
            drawingBusy = true;
            lock.unlock();
            if (!xcb_connection_has_error(drawC)) {
                // A new window's question is answered while its picture is converted.
                const bool ask = drawing.cut && !drawnCuts.count(id);
                const auto asked = ask ? askWhetherCompositorRuns(drawC) : std::nullopt;
                // No picture: the window is all clear.
                static const Image kClear;
                const Image& picture = drawing.picture ? *drawing.picture : kClear;
                if (ask) drawnCuts[id] = !compositorRuns(drawC, asked);
                if (drawing.cut && drawnCuts[id]) {
                    auto& last = drawnShapes[id];
                    bool shaped = !last.empty();
                    cutToPicture(drawC, id, picture, last, shaped, drawing.alpha);
                }
                putDrawing(id, drawing, picture);
                // One round trip per picture: the server has taken it before the thread is done with
                // it, so that what the main connection asks afterwards (sync() and a screenshot)
                // sees it, and a slow server holds this thread back instead of piling pictures up.
                takeDrawnRoundTrip();
            }
            lock.lock();
        }
    }

    // Puts a drawing's picture (clear without one) on its window through the band kept for its size,
    // else through one made for it. A picture of another size than its window is converted whole
    // into a surface of its own: rows of the window's width read from it would run past its end
    // (drawing thread).
    void putDrawing(xcb_window_t id, const Drawing& drawing, const Image& picture) {
        if (drawing.picture && (picture.width != drawing.width || picture.height != drawing.height)) {
            cairo_surface_t* image = pictureSurface(picture, drawing.alpha);
            putPicture(id, drawing.argb, drawing.width, drawing.height, image);
            cairo_surface_destroy(image);
            return;
        }
        const auto kept = conversions.find({drawing.width, drawing.height});
        cairo_surface_t* band = kept != conversions.end() ? kept->second : nullptr;
        if (!band) {
            band = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, drawing.width,
                                              bandRows(drawing.width, drawing.height));
            if (cairo_surface_status(band) != CAIRO_STATUS_SUCCESS) return cairo_surface_destroy(band);
        }
        const int rows = cairo_image_surface_get_height(band);
        putInBands(id, drawing.argb, drawing.width, drawing.height, band, [&](int first, int count) {
            if (drawing.picture)
                pictureSurface(picture, drawing.alpha, band, first, count);
            else
                clearSurface(drawing.width, rows, band);
        });
        if (kept == conversions.end()) cairo_surface_destroy(band);
    }

    // Waits until the drawing thread has put every picture handed to it on the server.
    void waitForDrawings() {
        std::unique_lock<std::mutex> lock(drawingMutex);
        drawingDone.wait(lock, [this] { return drawings.empty() && !drawingBusy; });
    }

    // A destroyed window's picture still waiting is dropped, and the drawing thread forgets its
    // shape; one being drawn finds the window gone, which the server answers with an error only.
    void forgetDrawing(xcb_window_t id) {
        std::lock_guard<std::mutex> lock(drawingMutex);
        drawings.erase(id);
        drawnWindows.erase(id);
        if (drawer.joinable()) forgottenDrawings.push_back(id);
    }

    void stopDrawing() {
        if (drawer.joinable()) {
            {
                std::lock_guard<std::mutex> lock(drawingMutex);
                drawingStop = true;
            }
            drawingWake.notify_all();
            drawer.join();
        }
        keepConversionsReady({});
        if (drawDevice) {
            cairo_device_finish(drawDevice);
            cairo_device_destroy(drawDevice);
            drawDevice = nullptr;
        }
        if (drawC) xcb_disconnect(drawC), drawC = nullptr;
    }

    // The drawing thread with a connection of its own to the display, when one can be made, with the
    // main connection's visuals; without it the main loop draws everything itself.
    void startDrawing(const std::string& display, int screenNumber) {
        if (!rootVisual) return;
        int number = screenNumber;
        drawC = xcb_connect(display.empty() ? nullptr : display.c_str(), &number);
        if (!drawC || xcb_connection_has_error(drawC)) {
            if (drawC) xcb_disconnect(drawC), drawC = nullptr;
            return;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(drawC));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) return stopDrawing();
        for (auto d = xcb_screen_allowed_depths_iterator(it.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == rootVisual->visual_id) drawRootVisual = v.data;
                if (argbVisual && v.data->visual_id == argbVisual->visual_id) drawArgbVisual = v.data;
            }
        if (!drawRootVisual || (argbVisual && !drawArgbVisual)) return stopDrawing();
        // Made here, on the connecting thread: making it reads the environment, which the program's
        // threads must not do while the main thread may still change it.
        drawDevice = cairoDevice(drawC, drawRootVisual);
        drawer = std::thread([this] { drawPictures(); });
    }

    // The stand-alone status button's body under its picture: a light box with a dark edge, so it
    // shows on any desktop and a template glyph (drawn black) shows on it.
    static void paintButtonBody(cairo_t* cr, const XWindow& xw) {
        const double shade = xw.pressed ? 0.66 : xw.hover ? 0.97 : 0.86;
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        cairo_paint(cr);
        cairo_rectangle(cr, 1, 1, xw.width - 2, xw.height - 2);
        cairo_set_source_rgb(cr, shade, shade, shade);
        cairo_fill(cr);
    }

    void buttonLookChanged(xcb_window_t id, std::optional<bool> hover, std::optional<bool> pressed) {
        for (auto& [w, xw] : windows) {
            if (xw.id != id || !xw.statusButton) continue;
            const bool before = xw.hover, wasPressed = xw.pressed;
            if (hover) xw.hover = *hover;
            if (pressed) xw.pressed = *pressed;
            if (xw.hover != before || xw.pressed != wasPressed) xw.dirty = true;
        }
    }

    // The button's picture for a tray: a template glyph (drawn dark) gets a light edge, so that it
    // shows on dark panels as on light ones.
    static Image trayIcon(const Image& picture) {
        if (picture.width <= 0 || picture.height <= 0) return picture;
        Image out = picture;
        const int w = picture.width, h = picture.height;
        auto alpha = [&](int x, int y) {
            return x < 0 || y < 0 || x >= w || y >= h ? 0 : int(picture.rgba[(std::size_t(y) * w + x) * 4 + 3]);
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int edge = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) edge = std::max(edge, alpha(x + dx, y + dy));
                std::uint8_t* p = &out.rgba[(std::size_t(y) * w + x) * 4];
                const int a = p[3];
                // The glyph over a white edge as wide as one pixel around it.
                const int outA = a + edge * (255 - a) / 255;
                if (outA == 0) continue;
                for (int ch = 0; ch < 3; ++ch) p[ch] = std::uint8_t((p[ch] * a + 255 * edge * (255 - a) / 255) / outA);
                p[3] = std::uint8_t(outA);
            }
        return out;
    }

    // Holds the pointer while the application listens for clicks outside: presses in its own windows
    // still go to them, all others come here relative to the root. A tray's or panel's own hold
    // (its click that opened the menu) may still run: then it is tried again shortly.
    void holdPointer() {
        if (lost || pointerHeld || !outsideWanted) return;
        auto cookie = xcb_grab_pointer(c, 1, screen->root,
                                       XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE, XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
        xcb_grab_pointer_reply_t* reply = replyTo(xcb_grab_pointer_reply, cookie);
        pointerHeld = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        if (pointerHeld || holdTimer || ++holdTries > kHoldTries) return;
        holdTimer = RunLoop::main()->addTimer(kHoldRetry, [this] {
            holdTimer = 0;
            holdPointer();
        });
    }
    static constexpr int kHoldTries = 40;
    static constexpr auto kHoldRetry = std::chrono::milliseconds(50);

    void releasePointer() {
        if (holdTimer) RunLoop::main()->cancelTimer(holdTimer), holdTimer = 0;
        holdTries = 0;
        if (!pointerHeld) return;
        pointerHeld = false;
        if (!lost) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    }

    // Opacity and move animations are worked out when a picture is drawn, not announced step by
    // step: while one runs in a shown window, the window is drawn again at the display's pace.
    static bool fading(const View& view) {
        if (view.presentedAlphaValue() != view.alphaValue() || view.presentedFrame() != view.frame())
            return true;
        for (const auto& child : view.subviews())
            if (fading(*child)) return true;
        return false;
    }

    // Keys go to the toolkit's key window, whichever X window the server gives them to; the
    // server's focus follows it so that they come to this program at all.
    void followKeyWindow() {
        Window* key = Window::keyWindow();
        if (key == focused) return;
        auto it = windows.find(key);
        if (!key || it == windows.end() || !it->second.mapped) return;
        focused = key;
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, it->second.id, XCB_CURRENT_TIME);
    }

    // Events read off the connection while this thread waited for a reply or wrote requests (xcb
    // reads what has come while it writes): the reader no longer sees them, so they go to the main
    // loop from here.
    void handOverQueuedEvents() {
        std::lock_guard<std::mutex> lock(eventsMutex);
        if (takeArrived(false) && source) source->signal();
    }

    // Sends what is queued on the main connection, and hands over what the writing read.
    void flush() {
        xcb_flush(c);
        handOverQueuedEvents();
    }

    // The reply to a request on the main connection, waited for on any thread. The wait reads what
    // else has come off the connection too (events, the answers to pointer questions) while the
    // reader thread, asleep in poll() until more bytes come, sees none of it: it goes to the main
    // loop from here. Every wait on the main connection goes through here.
    template <typename Reply, typename Cookie>
    Reply* replyTo(Reply* (*reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) {
        Reply* got = reply(c, cookie, nullptr);
        handOverQueuedEvents();
        return got;
    }
    // The server has handled every request sent before on the main connection.
    void roundTrip() { std::free(replyTo(xcb_get_input_focus_reply, xcb_get_input_focus(c))); }

    // An overlay of the effects: a window that lets the mouse through and shows one picture.
    static bool isOverlay(const XWindow& xw) { return xw.window->ignoresMouseEvents() && !xw.statusButton; }

    // Whether overlays' pictures wait for the answer to a pointer question (main loop).
    bool overlaysWaitForPointer() {
        const auto now = platform::clock().now();
        for (const auto asked : unansweredPointerQuestions)
            if (now - asked < kPointerAnswerWait) return true;
        return false;
    }

    void drawDirty() {
        drawScheduled = false;
        if (lost) return;
        followKeyWindow();
        bool again = false;
        const bool overlaysWait = overlaysWaitForPointer();
        for (auto& [w, xw] : windows) {
            if (!xw.dirty) continue;
            // Looked at again at the next frame, and drawn at once when the answer has run.
            if (overlaysWait && xw.mapped && isOverlay(xw)) {
                again = true;
                continue;
            }
            draw(xw);
            if (xw.mapped && w->contentView() && fading(*w->contentView())) {
                xw.dirty = true;
                again = true;
            }
        }
        // Waiting for replies here (cairo asks the server things) may have read events off the
        // connection, where the reader no longer sees them.
        flush();
        if (again && !fadeTimer) {
            fadeTimer = RunLoop::main()->addTimer(kFadeFrame, [this] {
                fadeTimer = 0;
                if (!drawScheduled) drawDirty();
            });
        }
    }
};

X11Presenter::X11Presenter() : s_(std::make_unique<State>()) {}

namespace {
// The presenter whose server's pointer is the desktop's (the latest one connected).
const X11Presenter::State* realPointerOwner = nullptr;
}  // namespace

X11Presenter::~X11Presenter() {
    // Waits for a pointer call in progress on another thread: the connection goes below.
    if (realPointerOwner == s_.get()) {
        desktop::setRealPointer(std::nullopt);
        desktop::setDisplayImageSource(nullptr);
        realPointerOwner = nullptr;
    }
    if (s_->hotKeysListener) desktop::removeHotKeysListener(s_->hotKeysListener);
    s_->stopDrawing();
    if (s_->wake[1] >= 0) {
        const char byte = 1;
        while (::write(s_->wake[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    if (s_->reader.joinable()) s_->reader.join();
    if (s_->source) RunLoop::main()->removeSource(s_->source);
    if (s_->fadeTimer) RunLoop::main()->cancelTimer(s_->fadeTimer);
    if (s_->holdTimer) RunLoop::main()->cancelTimer(s_->holdTimer);
    for (int& w : s_->wake)
        if (w >= 0) ::close(w), w = -1;
    s_->trayItems.clear();
    for (auto& [w, xw] : s_->windows)
        if (xw.surface) cairo_surface_destroy(xw.surface), xw.surface = nullptr;
    if (s_->device) {
        cairo_device_finish(s_->device);
        cairo_device_destroy(s_->device);
    }
    if (s_->c) xcb_disconnect(s_->c);
}

std::shared_ptr<X11Presenter> X11Presenter::connect(const std::string& display, std::string* why) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        *why = "no X server answers at \"" + (display.empty() ? std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") : display) + "\"";
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    // A write to a server that went away must fail, not end the program.
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);

    std::shared_ptr<X11Presenter> p(new X11Presenter);
    State& s = *p->s_;
    s.c = c;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    s.screen = it.data;
    s.findVisuals();
    if (s.rootVisual) s.device = s.cairoDevice(c, s.rootVisual);
    s.loadKeymap();
    s.wmProtocols = s.atom("WM_PROTOCOLS");
    s.wmDeleteWindow = s.atom("WM_DELETE_WINDOW");
    s.netWmState = s.atom("_NET_WM_STATE");
    s.netWmStateAbove = s.atom("_NET_WM_STATE_ABOVE");
    s.netWmName = s.atom("_NET_WM_NAME");
    s.utf8String = s.atom("UTF8_STRING");
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
    s.shape = shape && shape->present;
    s.compositorSelection = s.atom(("_NET_WM_CM_S" + std::to_string(screenNumber)).c_str());
    s.readScreens();
    s.listenToRawInput();

    if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = "no pipe for the X event reader";
        return nullptr;
    }
    std::weak_ptr<X11Presenter> weak = p;
    s.source = RunLoopSource::create([weak] {
        if (auto self = weak.lock()) self->handleEvents();
    });
    RunLoop::main()->addSource(s.source);
    // Hot keys registered now or later are held on the server while they are registered.
    std::weak_ptr<X11Presenter> weakSelf = p;
    s.hotKeysListener = desktop::addHotKeysListener([weakSelf] {
        if (auto self = weakSelf.lock()) self->s_->holdHotKeys();
    });
    s.holdHotKeys();
    // The reader waits on the connection and queues what arrives; the main loop handles it.
    s.reader = std::thread([&s] {
        const int fd = xcb_get_file_descriptor(s.c);
        for (;;) {
            // What the waits of other threads read off the connection before this thread started, or
            // since it last looked, is taken before waiting for more.
            bool any = false;
            bool broken = false;
            {
                std::lock_guard<std::mutex> lock(s.eventsMutex);
                any = s.takeArrived(true);
                broken = xcb_connection_has_error(s.c);
            }
            if (any || broken) s.source->signal();
            if (broken) return;
            pollfd fds[2] = {{fd, POLLIN, 0}, {s.wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    });
    s.startDrawing(display, screenNumber);
    // The desktop's pointer is the server's: where effects start, where the cursor is warped to.
    // Called on any thread: only the connection (safe across threads) and the fixed primary
    // monitor's place are used.
    desktop::RealPointer pointer;
    pointer.location = [st = &s] { return st->pointerPoint(false); };
    pointer.warp = [st = &s](Point to) {
        if (xcb_connection_has_error(st->c)) return;
        auto pixel = [](double v, int offset) {
            return std::int16_t(std::clamp(std::isnan(v) ? 0.0 : std::round(v) + offset, -30000.0, 30000.0));
        };
        {
            // The server places it, within its screen: asked again next time.
            std::lock_guard<std::mutex> lock(st->eventsMutex);
            st->knownPointer.reset();
            ++st->pointerEvents;
        }
        xcb_warp_pointer(st->c, XCB_NONE, st->screen->root, 0, 0, 0, 0, pixel(to.x, st->primaryX),
                         pixel(to.y, st->primaryY));
        st->flush();
    };
    pointer.latest = [st = &s] { return st->pointerPoint(true); };
    pointer.ask = [st = &s](std::function<void(std::optional<Point>)> answer) {
        st->askPointer(std::move(answer));
    };
    desktop::setRealPointer(std::move(pointer));
    realPointerOwner = &s;
    // A display's picture is what the server shows on its monitor at that moment (a magnifier takes
    // it before its own overlay shows there).
    desktop::setDisplayImageSource([st =
                                        &s](std::uint32_t displayId) -> std::optional<desktop::DisplayImage> {
        if (st->lost || xcb_connection_has_error(st->c)) return std::nullopt;
        for (const auto& screen : ui::screens()) {
            if (screen.displayId != displayId) continue;
            const Rect f = screen.frame;
            const int width = int(f.width), height = int(f.height);
            if (width <= 0 || height <= 0 || width > 30000 || height > 30000) return std::nullopt;
            const int x = int(f.origin.x) + st->primaryX;
            const int y = st->primaryY + st->primaryHeight - int(f.origin.y + f.height);
            auto cookie = xcb_get_image(st->c, XCB_IMAGE_FORMAT_Z_PIXMAP, st->screen->root, std::int16_t(x),
                                        std::int16_t(y), std::uint16_t(width), std::uint16_t(height), ~0u);
            xcb_get_image_reply_t* reply = st->replyTo(xcb_get_image_reply, cookie);
            if (!reply) return std::nullopt;
            std::optional<desktop::DisplayImage> out;
            // Four bytes a pixel (depth 24 or 32); any other layout gives no picture.
            if (std::size_t(xcb_get_image_data_length(reply)) ==
                std::size_t(width) * std::size_t(height) * 4) {
                Image image = opaqueImageFromBgrx(xcb_get_image_data(reply), width, height);
                out = desktop::DisplayImage{image.width, image.height, std::move(image.rgba)};
            }
            std::free(reply);
            return out;
        }
        return std::nullopt;
    });
    s.flush();
    // Windows are pictured on the connecting (main) thread, also while the effects' renderer loads.
    detail::preparePictureCanvas();
    return p;
}

bool X11Presenter::isConnected() const { return !s_->lost && !xcb_connection_has_error(s_->c); }

xcb_connection_t* X11Presenter::connection() const { return s_->c; }

bool X11Presenter::sync() {
    State& s = *s_;
    if (s.lost) return false;
    if (!xcb_connection_has_error(s.c)) s.roundTrip();
    if (!handleEvents()) return false;
    s.drawDirty();
    s.waitForDrawings();
    if (!xcb_connection_has_error(s.c)) s.roundTrip();
    return !xcb_connection_has_error(s.c);
}

void X11Presenter::waitForPictures() {
    s_->waitForDrawings();
}

bool X11Presenter::handleEvents() {
    State& s = *s_;
    if (s.lost) return false;
    std::deque<xcb_generic_event_t*> batch;
    decltype(s.pointerAnswers) answers;
    {
        std::lock_guard<std::mutex> lock(s.eventsMutex);
        s.takeArrived(true);
        batch.swap(s.events);
        answers.swap(s.pointerAnswers);
    }
    // Handling an event may end this presenter (a window closes, the program quits): keep it alive.
    auto self = shared_from_this();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        xcb_generic_event_t* e = batch[i];
        const std::uint8_t type = e->response_type & 0x7f;
        switch (type) {
            case XCB_EXPOSE: {
                auto* ev = reinterpret_cast<xcb_expose_event_t*>(e);
                if (Window* w = s.windowOf(ev->window)) windowContentChanged(*w);
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                // Sized from outside (a tool, or no window manager to keep to the size): the windows
                // are laid out for the size the program gives them, so that size comes back, drawn
                // whole, instead of an area nothing draws.
                auto* ev = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                Window* w = s.windowOf(ev->window);
                auto it = w ? s.windows.find(w) : s.windows.end();
                if (it == s.windows.end()) break;
                auto& xw = it->second;
                if (ev->width == xw.width && ev->height == xw.height) break;
                const std::uint32_t size[] = {std::uint32_t(xw.width), std::uint32_t(xw.height)};
                xcb_configure_window(s.c, xw.id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                windowContentChanged(*w);
                break;
            }
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE: {
                auto* ev = reinterpret_cast<xcb_button_press_event_t*>(e);
                const Point p = s.screenPoint(ev->event, ev->event_x, ev->event_y, ev->root_x, ev->root_y);
                const std::uint64_t flags = modifierFlags(ev->state);
                const bool press = type == XCB_BUTTON_PRESS;
                // Outside every window of this program: only comes while the pointer is held.
                const bool outside = !s.windowOf(ev->event);
                if (ev->detail == 1) s.buttonLookChanged(ev->event, std::nullopt, press);
                if (ev->detail >= 4 && ev->detail <= 7) {
                    if (press)
                        postScrollEvent(p, ev->detail == 6 ? 1 : ev->detail == 7 ? -1 : 0,
                                        ev->detail == 4 ? 1 : ev->detail == 5 ? -1 : 0);
                    break;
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
                    postEventOutsideApplication(out);
                } else {
                    postMouseEvent(kind, p, std::max(1, s.clickCount), flags);
                }
                break;
            }
            case XCB_ENTER_NOTIFY:
            case XCB_LEAVE_NOTIFY: {
                auto* ev = reinterpret_cast<xcb_enter_notify_event_t*>(e);
                const bool in = type == XCB_ENTER_NOTIFY;
                s.buttonLookChanged(ev->event, in, in ? std::nullopt : std::optional<bool>(false));
                // The pointer left a window for somewhere else: no motion follows there, so the views
                // that track it hear of it through a move to where it is now.
                if (!in && ev->mode == XCB_NOTIFY_MODE_NORMAL && ev->detail != XCB_NOTIFY_DETAIL_INFERIOR &&
                    ev->event != s.screen->root) {
                    const Point p = s.screenPoint(ev->event, ev->event_x, ev->event_y, ev->root_x, ev->root_y);
                    postMouseEvent(EventType::MouseMoved, p, 0, modifierFlags(ev->state));
                }
                break;
            }
            case XCB_MOTION_NOTIFY: {
                auto* ev = reinterpret_cast<xcb_motion_notify_event_t*>(e);
                const Point p = s.screenPoint(ev->event, ev->event_x, ev->event_y, ev->root_x, ev->root_y);
                const std::uint32_t kind = (ev->state & kButton1Mask)   ? EventType::LeftMouseDragged
                                           : (ev->state & kButton3Mask) ? EventType::RightMouseDragged
                                                                        : EventType::MouseMoved;
                postMouseEvent(kind, p, 0, modifierFlags(ev->state));
                break;
            }
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE: {
                auto* ev = reinterpret_cast<xcb_key_press_event_t*>(e);
                // Only a held hot key comes to the root: it goes to the application's hot keys.
                if (ev->event == s.screen->root) {
                    if (const auto key = virtualKeyOf(s.plainSymbolFor(ev->detail))) {
                        auto event = desktop::createKeyboardEvent(desktop::SourceKind::HIDSystemState, *key,
                                                                  type == XCB_KEY_PRESS);
                        event.flags = modifierFlags(ev->state);
                        desktop::dispatchHotKey(event);
                    }
                    break;
                }
                // The keyboard as its HID values (a key capture reads those), modifiers included.
                if (const std::uint32_t usage = keyboardUsage(s.plainSymbolFor(ev->detail)))
                    desktop::injectKeyboardHidValue(usage, type == XCB_KEY_PRESS ? 1 : 0);
                if (type == XCB_KEY_RELEASE) break;
                std::uint16_t code = 0;
                std::string chars;
                if (keyFromSymbol(s.symbolFor(ev->detail, ev->state), code, chars))
                    postKeyDown(code, chars, modifierFlags(ev->state));
                break;
            }
            case XCB_MAPPING_NOTIFY:
                s.loadKeymap();
                s.holdHotKeys();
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
        std::free(e);
        batch[i] = nullptr;
    }
    for (auto& [w, xw] : s.windows)
        if (xw.dirty && xw.statusButton && !s.lost) windowContentChanged(*xw.window);
    // After the events read with them: an answer tells where the pointer was when asked, which
    // events read before it do not undo.
    for (auto& [answer, at] : answers) {
        if (!s.unansweredPointerQuestions.empty()) s.unansweredPointerQuestions.pop_front();
        if (answer)
            answer(at ? std::optional<Point>(
                            Point{double(at->first - s.primaryX), double(at->second - s.primaryY)})
                      : std::nullopt);
    }
    // The overlays that waited for these answers are drawn now, moved or not.
    if (!answers.empty() && !s.lost)
        for (auto& [w, xw] : s.windows)
            if (xw.dirty && xw.mapped && State::isOverlay(xw)) {
                windowContentChanged(*xw.window);
                break;
            }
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

std::uint32_t X11Presenter::xWindowOf(const Window& window) const {
    auto it = s_->windows.find(&window);
    return it == s_->windows.end() ? 0 : it->second.id;
}

std::optional<Image> X11Presenter::screenshot(const Window& window) {
    auto it = s_->windows.find(&window);
    if (it == s_->windows.end() || s_->lost) return std::nullopt;
    const auto& xw = it->second;
    auto cookie = xcb_get_image(s_->c, XCB_IMAGE_FORMAT_Z_PIXMAP, xw.id, 0, 0, std::uint16_t(xw.width),
                                std::uint16_t(xw.height), ~0u);
    xcb_get_image_reply_t* reply = s_->replyTo(xcb_get_image_reply, cookie);
    if (!reply) return std::nullopt;
    Image image;
    image.width = xw.width;
    image.height = xw.height;
    image.rgba.resize(std::size_t(xw.width) * std::size_t(xw.height) * 4);
    if (std::size_t(xcb_get_image_data_length(reply)) >= image.rgba.size())
        image = opaqueImageFromBgrx(xcb_get_image_data(reply), xw.width, xw.height);
    std::free(reply);
    return image;
}

std::optional<std::string> X11Presenter::statusItemBusName(const StatusItem& item) const {
    auto it = s_->trayItems.find(&item);
    if (it == s_->trayItems.end() || !it->second) return std::nullopt;
    return it->second->busName();
}

void X11Presenter::windowShown(Window& w) {
    State& s = *s_;
    if (s.lost || s.inTray(w)) return;
    auto& xw = s.create(w);
    s.configure(xw);
    xw.mapped = true;
    xw.dirty = true;
    xw.clearWidth = xw.clearHeight = 0;
    xcb_map_window(s.c, xw.id);
    s.restack();
    windowContentChanged(w);
}

void X11Presenter::windowHidden(Window& w) {
    State& s = *s_;
    auto it = s.windows.find(&w);
    if (s.lost || it == s.windows.end()) return;
    if (s.focused == &w) s.focused = nullptr;
    it->second.mapped = false;
    xcb_unmap_window(s.c, it->second.id);
    s.flush();
}

void X11Presenter::windowChanged(Window& w) {
    State& s = *s_;
    auto it = s.windows.find(&w);
    if (s.lost || it == s.windows.end()) return;
    s.configure(it->second);
    s.restack();
    windowContentChanged(w);
}

void X11Presenter::State::configure(XWindow& xw) {
    const Window& w = *xw.window;
    int x, y, width, height;
    rootFrame(w, x, y, width, height);
    if (x != xw.x || y != xw.y || width != xw.width || height != xw.height) {
        const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y), std::uint32_t(width),
                                        std::uint32_t(height)};
        xcb_configure_window(c, xw.id,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        if (width != xw.width || height != xw.height) {
            cairo_xcb_surface_set_size(xw.surface, width, height);
            xw.dirty = true;
        }
        xw.x = x, xw.y = y, xw.width = width, xw.height = height;
    }
    nameWindow(xw);
    setInputPassThrough(xw);
}

void X11Presenter::windowContentChanged(Window& w) {
    State& s = *s_;
    // A status item's button drew anew (its disabled look came or went): the tray's icon follows.
    const StatusItem* item = nullptr;
    if (!s.lost && s.isStatusItemWindow(w, &item))
        if (auto tray = s.trayItems.find(item); tray != s.trayItems.end() && tray->second && w.frame().width > 0)
            tray->second->setIcon(State::trayIcon(w.picture(1.0)));
    auto it = s.windows.find(&w);
    if (s.lost || it == s.windows.end()) return;
    it->second.dirty = true;
    if (s.drawScheduled) return;
    s.drawScheduled = true;
    std::weak_ptr<X11Presenter> weak = weak_from_this();
    RunLoop::main()->perform([weak] {
        if (auto p = weak.lock()) p->s_->drawDirty();
    });
}

void X11Presenter::windowDestroyed(Window& w) {
    State& s = *s_;
    auto it = s.windows.find(&w);
    if (it == s.windows.end()) return;
    if (s.focused == &w) s.focused = nullptr;
    if (it->second.surface) cairo_surface_destroy(it->second.surface);
    s.forgetDrawing(it->second.id);
    if (!s.lost) {
        xcb_destroy_window(s.c, it->second.id);
        s.flush();
    }
    s.windows.erase(it);
}

void X11Presenter::statusItemChanged(StatusItem& item) {
    State& s = *s_;
    auto found = s.trayItems.find(&item);
    if (found == s.trayItems.end()) {
        std::string why;
        StatusItem* target = &item;
        std::weak_ptr<X11Presenter> weak = weak_from_this();
        auto tray = StatusNotifierItem::create(
            kTrayItemId,
            [weak, target](int x, int y) {
                auto self = weak.lock();
                if (!self) return;
                const auto items = StatusBar::systemStatusBar().items();
                if (std::find(items.begin(), items.end(), target) == items.end()) return;
                // The menu opens below the point the tray gave: the button's window ends there.
                self->s_->activatedAt[target] = self->s_->trayPoint(x, y);
                StatusBar::systemStatusBar().layout();
                target->button().performClick();
            },
            std::nullopt, &why);
        // Without a bus the item keeps its own window; it is not tried again at every change.
        if (!tray) logf(LogLevel::Info, "the status item stays in its own window: %s", why.c_str());
        if (tray)
            tray->setWatcherHandler([weak, target](bool) {
                if (auto self = weak.lock()) self->trayWatcherChanged(*target);
            });
        found = s.trayItems.emplace(&item, std::move(tray)).first;
        if (!found->second) return;
        if (found->second->hasWatcher()) trayWatcherChanged(item);
    }
    if (!found->second) return;
    std::string title = item.button().title();
    if (title.empty()) title = Bundle::main().displayName();
    if (title.empty()) title = kTrayItemId;
    found->second->setTitle(title);
    found->second->setStatus(item.isVisible() ? "Active" : "Passive");
    if (Window* w = item.button().window(); w && w->frame().width > 0)
        found->second->setIcon(State::trayIcon(w->picture(1.0)));
}

// A tray took the item: the window that stood in for it goes. The tray went: the item is the
// stand-alone button again, back at its place at the top right.
void X11Presenter::trayWatcherChanged(StatusItem& item) {
    State& s = *s_;
    const auto items = StatusBar::systemStatusBar().items();
    if (std::find(items.begin(), items.end(), &item) == items.end() || s.lost) return;
    Window* w = item.button().window();
    auto tray = s.trayItems.find(&item);
    if (!w || tray == s.trayItems.end() || !tray->second) return;
    if (tray->second->hasWatcher()) {
        if (auto xw = s.windows.find(w); xw != s.windows.end() && xw->second.mapped) windowHidden(*w);
        return;
    }
    s.activatedAt.erase(&item);
    StatusBar::systemStatusBar().layout();
    if (w->isVisible()) windowShown(*w);
}

void X11Presenter::statusItemRemoved(StatusItem& item) {
    s_->trayItems.erase(&item);
    s_->activatedAt.erase(&item);
}

void X11Presenter::prepareOverlayPictures(const std::vector<Size>& sizes) {
    std::vector<std::pair<int, int>> pixels;
    // Within what an X drawable and a cairo image can be.
    constexpr double kLargest = 32767;
    for (const Size& size : sizes) {
        if (!(size.width >= 1 && size.width <= kLargest && size.height >= 1 && size.height <= kLargest)) continue;
        const std::pair<int, int> p{int(std::ceil(size.width)), int(std::ceil(size.height))};
        if (std::find(pixels.begin(), pixels.end(), p) == pixels.end()) pixels.push_back(p);
    }
    {
        std::lock_guard<std::mutex> lock(s_->drawingMutex);
        if (!s_->drawer.joinable() || s_->readySizes == pixels) return;
        s_->readySizes = std::move(pixels);
        s_->readySizesChanged = true;
    }
    s_->drawingWake.notify_one();
}

bool X11Presenter::withdrawUnshownWindow(Window& w) {
    State& s = *s_;
    auto it = s.windows.find(&w);
    // Only the drawing thread's pictures wait; the main loop puts its own at once.
    if (s.lost || it == s.windows.end() || !s.drawer.joinable()) return false;
    std::lock_guard<std::mutex> lock(s.drawingMutex);
    if (s.drawnWindows.count(it->second.id)) return false;
    s.drawings.erase(it->second.id);
    return true;
}

void X11Presenter::holdDrawingForTesting(bool held) {
    {
        std::lock_guard<std::mutex> lock(s_->drawingMutex);
        s_->drawingHeld = held;
    }
    s_->drawingWake.notify_all();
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

Rect X11Presenter::statusItemButtonFrame(const StatusItem& item, Rect offScreenFrame) {
    if (auto it = s_->activatedAt.find(&item); it != s_->activatedAt.end())
        return {it->second, offScreenFrame.width, offScreenFrame.height};
    // Without a tray the button stays where the bar puts it, at the top right of the main screen,
    // which leaves its menu room on the screen.
    return offScreenFrame;
}

namespace {
// The desktop's opener of addresses, found on the PATH.
std::optional<std::string> desktopOpener() {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/xdg-open";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}
}  // namespace

std::string startPresenterFromEnvironment() {
    const char* forced = std::getenv("VELMORA_DISPLAY");
    if (forced && std::string(forced) == "offscreen") {
        log(LogLevel::Debug, "windows stay off-screen (VELMORA_DISPLAY=offscreen)");
        return "offscreen";
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        log(LogLevel::Debug, "no DISPLAY: windows stay off-screen");
        return "offscreen";
    }
    std::string why;
    auto p = X11Presenter::connect(display, &why);
    if (!p) {
        logf(LogLevel::Warning, "windows stay off-screen: %s", why.c_str());
        return "offscreen";
    }
    setPresenter(p);
    // Links open in the desktop's browser, through its opener.
    if (auto opener = desktopOpener())
        desktop::setURLOpener(desktop::commandURLOpener(*opener));
    else
        log(LogLevel::Warning, "no xdg-open on the PATH: links stay in the simulated workspace");
    // Windows already shown (and the status items) appear now.
    for (Window* w : Window::orderedWindows()) p->windowShown(*w);
    StatusBar::systemStatusBar().layout();
    logf(LogLevel::Info, "windows are shown on the X server at %s", display);
    return "x11";
}

}  // namespace platform::ui

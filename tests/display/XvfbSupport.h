#pragma once

// An X server of a test's own and a person at it, for the suites that show windows on a real server.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/DrawingContext.h"
#include "platform/ui/Geometry.h"

inline constexpr int kXvfbWidth = 640;
inline constexpr int kXvfbHeight = 480;


// An Xvfb server of the test's own on a free display number (the server reports it once it listens).
class XvfbServer {
public:
    XvfbServer() {
        int ready[2];
        if (::pipe(ready) != 0) return;
        const pid_t test = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server ends with the test process (with the thread that starts it: the main
            // one), even one that aborts; one that ended already before this is not waited for.
            if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != test) ::_exit(127);
            ::close(ready[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(ready[1]);
            const std::string size = std::to_string(kXvfbWidth) + "x" + std::to_string(kXvfbHeight) + "x24";
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten",
                    "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char c;
        std::string number;
        while (pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(ready[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XvfbServer() { stop(SIGTERM); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Empty when the server did not start.
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }
    void stop(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A person at the server: a connection of its own that moves the pointer and presses keys through
// the server's test extension.
class XUser {
public:
    explicit XUser(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~XUser() { xcb_disconnect(c_); }
    XUser(const XUser&) = delete;
    XUser& operator=(const XUser&) = delete;

    // Clicks at a screen point (y up from the bottom of the server's screen).
    void clickAt(platform::Point p) {
        const auto x = std::int16_t(p.x), y = std::int16_t(kXvfbHeight - p.y);
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }
    void moveTo(platform::Point p) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(p.x),
                            std::int16_t(kXvfbHeight - p.y), 0);
        xcb_flush(c_);
    }
    // Another program moves the pointer (a warp: no input device moved, so no raw event comes of it).
    void warpTo(platform::Point p) {
        xcb_warp_pointer(c_, XCB_NONE, root_, 0, 0, 0, 0, std::int16_t(p.x), std::int16_t(kXvfbHeight - p.y));
        xcb_flush(c_);
    }
    // The mouse moves by so many pixels (y up).
    void moveBy(int dx, int dy) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, std::int16_t(dx),
                            std::int16_t(-dy), 0);
        xcb_flush(c_);
    }
    // Where the pointer is on the server (x, y from the top left); a round trip, so what this person
    // did before has been done.
    std::pair<int, int> pointer() {
        auto* reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
        const std::pair<int, int> at =
            reply ? std::pair<int, int>{reply->root_x, reply->root_y} : std::pair{-1, -1};
        std::free(reply);
        return at;
    }
    // The first button down or up where the pointer is.
    void button(bool down) {
        xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }
    // Holds the server for this connection alone (the server handles no other client's requests
    // meanwhile), and lets it go; each done once this returns.
    void holdServer() {
        xcb_grab_server(c_);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    void releaseServer() {
        xcb_ungrab_server(c_);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    // Whether another program could take the pointer now (no one holds it).
    bool pointerFree() {
        auto* reply = xcb_grab_pointer_reply(
            c_, xcb_grab_pointer(c_, 0, root_, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                 XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
            nullptr);
        const bool free = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        if (free) xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
        // The release is done before anyone else asks: a round trip.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return free;
    }
    // Whether another program could take the key of a symbol (without modifiers) now: no one holds it.
    bool keyFree(std::uint32_t sym) {
        const auto code = keycodeOf(sym);
        if (!code) return false;
        xcb_generic_error_t* error = xcb_request_check(
            c_, xcb_grab_key_checked(c_, 0, root_, 0, *code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool free = !error;
        std::free(error);
        if (free) xcb_ungrab_key(c_, *code, root_, 0);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return free;
    }
    // Presses the keys of the modifier symbols, then presses and releases the key of a symbol, then
    // releases the modifiers.
    bool typeWithModifiers(const std::vector<std::uint32_t>& modifiers, std::uint32_t sym) {
        std::vector<xcb_keycode_t> held;
        for (std::uint32_t m : modifiers) {
            const auto code = keycodeOf(m);
            if (!code) return false;
            held.push_back(*code);
        }
        const auto code = keycodeOf(sym);
        if (!code) return false;
        for (auto h : held) xcb_test_fake_input(c_, XCB_KEY_PRESS, h, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_KEY_PRESS, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
        return true;
    }
    // Maps the key of a symbol anew to the symbols it has: every client hears that the key map
    // changed, as when the keyboard in use changes.
    bool remapKey(std::uint32_t sym) {
        const auto code = keycodeOf(sym);
        if (!code) return false;
        auto* reply = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, *code, 1), nullptr);
        if (!reply) return false;
        xcb_change_keyboard_mapping(c_, 1, *code, reply->keysyms_per_keycode,
                                    xcb_get_keyboard_mapping_keysyms(reply));
        std::free(reply);
        xcb_flush(c_);
        return true;
    }
    // Presses and releases the key of a symbol, with Shift held when asked.
    bool typeSymbol(std::uint32_t sym, bool shift = false) {
        const auto code = keycodeOf(sym);
        const auto shiftCode = keycodeOf(0xffe1);
        if (!code || (shift && !shiftCode)) return false;
        if (shift) xcb_test_fake_input(c_, XCB_KEY_PRESS, *shiftCode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_KEY_PRESS, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        if (shift) xcb_test_fake_input(c_, XCB_KEY_RELEASE, *shiftCode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
        return true;
    }
    // The server's windows, bottom to top.
    std::vector<xcb_window_t> stacking() {
        std::vector<xcb_window_t> out;
        auto* reply = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (!reply) return out;
        const xcb_window_t* children = xcb_query_tree_children(reply);
        out.assign(children, children + xcb_query_tree_children_length(reply));
        std::free(reply);
        return out;
    }
    // The window the server shows on top at a screen point (y up from the bottom, as clickAt takes
    // it): the one a click there reaches. None where only the root shows.
    xcb_window_t windowAt(platform::Point p) {
        auto* reply = xcb_translate_coordinates_reply(
            c_,
            xcb_translate_coordinates(c_, root_, root_, std::int16_t(p.x), std::int16_t(kXvfbHeight - p.y)),
            nullptr);
        const xcb_window_t top = reply ? reply->child : XCB_NONE;
        std::free(reply);
        return top;
    }
    bool isOverrideRedirect(xcb_window_t w) {
        auto* reply = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool yes = reply && reply->override_redirect;
        std::free(reply);
        return yes;
    }
    // Whether the window is mapped on the server (shown where no window above covers it).
    bool isViewable(xcb_window_t w) {
        auto* reply = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool yes = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return yes;
    }
    // Sizes a window from outside, as another program (or a person with a tool) may.
    void resize(xcb_window_t w, int width, int height) {
        const std::uint32_t size[] = {std::uint32_t(width), std::uint32_t(height)};
        xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    // The window's frame on the server: x, y from the top left, width, height.
    std::vector<int> geometry(xcb_window_t w) {
        auto* reply = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        std::vector<int> out;
        if (reply) out = {reply->x, reply->y, reply->width, reply->height};
        std::free(reply);
        return out;
    }

    // A text property of the window (its name, say) as it is stored; empty when it has none.
    std::string textProperty(xcb_window_t w, const char* name) {
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 1, std::uint16_t(std::strlen(name)), name), nullptr);
        std::string out;
        if (atom && atom->atom != XCB_NONE) {
            auto* reply = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, w, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
            if (reply && reply->format == 8)
                out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                           std::size_t(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        std::free(atom);
        return out;
    }

    // A pixel of what the server's screen shows (0xRRGGBBAA), from the top left.
    std::uint32_t screenPixel(int x, int y) {
        auto* reply = xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(x),
                                                            std::int16_t(y), 1, 1, ~0u),
                                          nullptr);
        std::uint32_t pixel = 0;
        if (reply && xcb_get_image_data_length(reply) >= 4) {
            const std::uint8_t* d = xcb_get_image_data(reply);
            pixel = std::uint32_t(d[2]) << 24 | std::uint32_t(d[1]) << 16 | std::uint32_t(d[0]) << 8 | 0xFF;
        }
        std::free(reply);
        return pixel;
    }

    // Paints the root window (what the screen shows where no window is) with a colour per pixel
    // (0xRRGGBB, from the top left).
    void paintRoot(const std::function<std::uint32_t(int x, int y)>& colour) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const xcb_pixmap_t pixmap = xcb_generate_id(c_);
        xcb_create_pixmap(c_, screen->root_depth, pixmap, root_, kXvfbWidth, kXvfbHeight);
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        xcb_create_gc(c_, gc, pixmap, 0, nullptr);
        // In bands that each fit one request.
        constexpr int kBand = 50;
        std::vector<std::uint8_t> band(std::size_t(kXvfbWidth) * kBand * 4);
        for (int top = 0; top < kXvfbHeight; top += kBand) {
            const int rows = std::min(kBand, kXvfbHeight - top);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < kXvfbWidth; ++x) {
                    const std::uint32_t c = colour(x, top + y);
                    std::uint8_t* p = &band[(std::size_t(y) * kXvfbWidth + x) * 4];
                    p[0] = std::uint8_t(c);
                    p[1] = std::uint8_t(c >> 8);
                    p[2] = std::uint8_t(c >> 16);
                    p[3] = 0;
                }
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, kXvfbWidth, std::uint16_t(rows), 0,
                          std::int16_t(top), 0, screen->root_depth, std::uint32_t(kXvfbWidth * rows * 4),
                          band.data());
        }
        xcb_change_window_attributes(c_, root_, XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_clear_area(c_, 0, root_, 0, 0, 0, 0);
        xcb_free_gc(c_, gc);
        xcb_free_pixmap(c_, pixmap);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    // What the server's screen shows, as a picture (to look at).
    platform::ui::Image screenImage() {
        auto* reply = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, kXvfbWidth, kXvfbHeight, ~0u),
            nullptr);
        platform::ui::Image image;
        if (reply &&
            std::size_t(xcb_get_image_data_length(reply)) >= std::size_t(kXvfbWidth) * kXvfbHeight * 4)
            image = platform::ui::opaqueImageFromBgrx(xcb_get_image_data(reply), kXvfbWidth, kXvfbHeight);
        std::free(reply);
        return image;
    }

    // Takes (or gives up) the selection a compositing manager of the first screen owns, as one
    // would that has started (or ended).
    void claimCompositorSelection(bool claim) {
        static constexpr char kName[] = "_NET_WM_CM_S0";
        auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof kName - 1, kName), nullptr);
        if (!atom) return;
        if (claim && !selectionOwner_) {
            selectionOwner_ = xcb_generate_id(c_);
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, selectionOwner_, root_, 0, 0, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        }
        xcb_set_selection_owner(c_, claim ? selectionOwner_ : XCB_NONE, atom->atom, XCB_CURRENT_TIME);
        std::free(atom);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    std::optional<xcb_keycode_t> keycodeOf(std::uint32_t sym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        auto* reply = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
            nullptr);
        if (!reply) return std::nullopt;
        std::optional<xcb_keycode_t> found;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int per = reply->keysyms_per_keycode;
        for (int code = setup->min_keycode; code <= setup->max_keycode && !found; ++code)
            if (syms[(code - setup->min_keycode) * per] == sym) found = xcb_keycode_t(code);
        std::free(reply);
        return found;
    }
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_window_t selectionOwner_ = 0;
};

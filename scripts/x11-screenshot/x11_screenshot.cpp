// Writes what an X server shows (its whole first screen) as a PNG, with DISPLAY naming the server:
//   x11-screenshot [--after-window <ms>] [--after-input] <file.png>
// --after-window waits (up to 60 s) until some window is on the screen, then the given time more.
// --after-input then waits until its standard input ends: a caller that knows when the screen shows
// what it wants starts the tool early (it may take a while to start) and closes the pipe then.
// scripts/screenshot uses it for the README's picture.
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/ui/DrawingContext.h"

namespace {

bool someWindowIsMapped(xcb_connection_t* c, xcb_window_t root) {
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree) return false;
    bool mapped = false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !mapped; ++i) {
        auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        mapped = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
    }
    std::free(tree);
    return mapped;
}

}  // namespace

int main(int argc, char** argv) {
    int afterWindowMs = -1;
    bool afterInput = false;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--after-window" && i + 1 < argc)
            afterWindowMs = std::atoi(argv[++i]);
        else if (arg == "--after-input")
            afterInput = true;
        else if (out.empty() && arg.rfind("--", 0) != 0)
            out = arg;
        else
            out.clear(), i = argc;
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: x11-screenshot [--after-window <ms>] [--after-input] <file.png>\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "x11-screenshot: no X server answers at DISPLAY\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (afterWindowMs >= 0) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!someWindowIsMapped(c, screen->root)) {
            if (std::chrono::steady_clock::now() > giveUp) {
                std::fprintf(stderr, "x11-screenshot: no window came on the screen\n");
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(afterWindowMs));
    }
    if (afterInput)
        while (std::fgetc(stdin) != EOF) {
        }
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    auto* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, std::uint16_t(width), std::uint16_t(height), ~0u),
        nullptr);
    if (!reply || xcb_get_image_data_length(reply) < width * height * 4) {
        std::fprintf(stderr, "x11-screenshot: the server gave no picture of its screen\n");
        return 1;
    }
    const auto image = platform::ui::opaqueImageFromBgrx(xcb_get_image_data(reply), width, height);
    std::free(reply);
    xcb_disconnect(c);
    if (!platform::ui::writePNG(image, out)) {
        std::fprintf(stderr, "x11-screenshot: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

#include "platform/ui/X11PresenterState.h"

namespace platform::ui {

namespace {

// The pictures of the server's monitors, taken on a connection of their own: a monitor's picture is
// a reply of up to a few hundred megabytes, and on the main connection every question of the main
// loop would wait behind it. Taken on whichever thread asks (a magnifier's render thread, as a
// rule); the source holds this, so a capture in progress as the presenter goes keeps its connection
// until it ends, and the presenter waits for none.
class ScreenPictures {
  public:
    ScreenPictures(xcb_connection_t* c, xcb_window_t root, int primaryX, int primaryY, int primaryHeight)
        : c_(c), root_(root), primaryX_(primaryX), primaryY_(primaryY), primaryHeight_(primaryHeight) {}
    ~ScreenPictures() { xcb_disconnect(c_); }
    ScreenPictures(const ScreenPictures&) = delete;
    ScreenPictures& operator=(const ScreenPictures&) = delete;

    // What the server shows on the display's monitor now (none for a display it does not have, or
    // a layout other than four bytes a pixel).
    std::optional<desktop::DisplayImage> take(std::uint32_t displayId) const {
        if (xcb_connection_has_error(c_)) return std::nullopt;
        for (const auto& screen : ui::screens()) {
            if (screen.displayId != displayId) continue;
            const Rect f = screen.frame;
            const int width = int(f.width), height = int(f.height);
            if (width <= 0 || height <= 0 || width > 30000 || height > 30000) return std::nullopt;
            const int x = int(f.origin.x) + primaryX_;
            const int y = primaryY_ + primaryHeight_ - int(f.origin.y + f.height);
            const auto cookie =
                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(x), std::int16_t(y),
                              std::uint16_t(width), std::uint16_t(height), ~0u);
            xcb_generic_error_t* error = nullptr;
            xcb_get_image_reply_t* reply = xcb_get_image_reply(c_, cookie, &error);
            std::free(error);
            if (!reply) return std::nullopt;
            std::optional<desktop::DisplayImage> out;
            if (std::size_t(xcb_get_image_data_length(reply)) ==
                std::size_t(width) * std::size_t(height) * 4) {
                Image image = opaqueImageFromBgrx(xcb_get_image_data(reply), width, height);
                out = desktop::DisplayImage{image.width, image.height, std::move(image.rgba)};
            }
            std::free(reply);
            return out;
        }
        return std::nullopt;
    }

  private:
    xcb_connection_t* const c_;
    const xcb_window_t root_;
    // The primary monitor in root pixels, fixed once the server is learnt.
    const int primaryX_, primaryY_, primaryHeight_;
};

}  // namespace

// A display's picture is what the server shows on its monitor at that moment (a magnifier takes it
// before its own overlay shows anything there). The connection is made here, on the connecting
// thread: making it reads the environment, which the program's threads must not do.
void X11Presenter::State::offerScreenPictures(const std::string& display, int screenNumber) {
    int number = screenNumber;
    xcb_connection_t* on = xcb_connect(display.empty() ? nullptr : display.c_str(), &number);
    if (!on || xcb_connection_has_error(on)) {
        if (on) xcb_disconnect(on);
        log(LogLevel::Warning,
            "no connection for the screen's pictures: a magnifier shows nothing in its lens");
        return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(on));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(on);
        return;
    }
    const auto pictures =
        std::make_shared<const ScreenPictures>(on, it.data->root, primaryX, primaryY, primaryHeight);
    desktop::setDisplayImageSource([pictures](std::uint32_t displayId) { return pictures->take(displayId); });
}

}  // namespace platform::ui

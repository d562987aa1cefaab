#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What each simulated display shows, for programs that capture a display's picture. Tests and
// scenarios set it per display id; a display without a picture gives no image.
namespace platform::desktop {

// RGBA, 4 bytes per pixel, top row first.
struct DisplayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

void setDisplayImage(std::uint32_t displayId, std::optional<DisplayImage> image);
// Where the picture of a display without one set comes from: the real screen's, which a presenter on
// a real display installs (null: none). Installed and removed on the main thread, called on any: a
// call holds the source it began with until it ends, so a source holds what it uses itself (not its
// installer's state), and one removed or replaced meanwhile goes once the calls in progress end;
// removing it waits for none of them.
using DisplayImageSource = std::function<std::optional<DisplayImage>(std::uint32_t displayId)>;
void setDisplayImageSource(DisplayImageSource source);
// A copy of the display's picture: the one set for it, else the source's; none when neither has one.
// Any thread. A real screen's picture may take seconds on a large screen (a screen's worth crosses
// the connection to its server, and a busy server answers late): where a presenter shows windows,
// the main loop leaves it to another thread.
std::optional<DisplayImage> displayCreateImage(std::uint32_t displayId);
std::size_t displayCaptureCount();

// A display stream as a program sets one up (display, size in pixels, pixel format such as 'BGRA').
// Making one is what has the system ask the user for the screen-recording right; streams are
// recorded in order, whether or not they are ever started.
struct DisplayStreamRecord {
    std::uint32_t displayId = 0;
    int width = 0;
    int height = 0;
    std::uint32_t pixelFormat = 0;
    bool operator==(const DisplayStreamRecord&) const = default;
};
void displayStreamCreate(std::uint32_t displayId, int width, int height, std::uint32_t pixelFormat);
std::vector<DisplayStreamRecord> displayStreams();
void resetDisplayImagesForTesting();

}  // namespace platform::desktop

#pragma once

#include <cstdint>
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
// A copy of the display's picture; none when the display has none (or is not there).
std::optional<DisplayImage> displayCreateImage(std::uint32_t displayId);
std::size_t displayCaptureCount();
void resetDisplayImagesForTesting();

}  // namespace platform::desktop

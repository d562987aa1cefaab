#include "platform/desktop/DisplayCapture.h"

#include <map>
#include <mutex>

namespace platform::desktop {

namespace {

struct CaptureState {
    std::mutex mutex;
    std::map<std::uint32_t, DisplayImage> images;
    std::size_t captures = 0;
    std::vector<DisplayStreamRecord> streams;
    DisplayImageSource source;
};

CaptureState& captureState() {
    static CaptureState s;
    return s;
}

}  // namespace

void setDisplayImage(std::uint32_t displayId, std::optional<DisplayImage> image) {
    std::lock_guard lock(captureState().mutex);
    if (image && image->width > 0 && image->height > 0 &&
        image->rgba.size() == std::size_t(image->width) * std::size_t(image->height) * 4)
        captureState().images[displayId] = std::move(*image);
    else
        captureState().images.erase(displayId);
}

void setDisplayImageSource(DisplayImageSource source) {
    std::lock_guard lock(captureState().mutex);
    captureState().source = std::move(source);
}

std::optional<DisplayImage> displayCreateImage(std::uint32_t displayId) {
    DisplayImageSource source;
    {
        std::lock_guard lock(captureState().mutex);
        ++captureState().captures;
        auto it = captureState().images.find(displayId);
        if (it != captureState().images.end()) return it->second;
        source = captureState().source;
    }
    if (!source) return std::nullopt;
    auto image = source(displayId);
    // What a source gives is held to the same shape as a picture set for the display.
    if (image && (image->width <= 0 || image->height <= 0 ||
                  image->rgba.size() != std::size_t(image->width) * std::size_t(image->height) * 4))
        return std::nullopt;
    return image;
}

std::size_t displayCaptureCount() {
    std::lock_guard lock(captureState().mutex);
    return captureState().captures;
}

void displayStreamCreate(std::uint32_t displayId, int width, int height, std::uint32_t pixelFormat) {
    std::lock_guard lock(captureState().mutex);
    captureState().streams.push_back({displayId, width, height, pixelFormat});
}

std::vector<DisplayStreamRecord> displayStreams() {
    std::lock_guard lock(captureState().mutex);
    return captureState().streams;
}

void resetDisplayImagesForTesting() {
    std::lock_guard lock(captureState().mutex);
    captureState().images.clear();
    captureState().captures = 0;
    captureState().streams.clear();
}

}  // namespace platform::desktop

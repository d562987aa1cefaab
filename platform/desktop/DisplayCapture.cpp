#include "platform/desktop/DisplayCapture.h"

#include <map>
#include <mutex>

namespace platform::desktop {

namespace {

struct State {
    std::mutex mutex;
    std::map<std::uint32_t, DisplayImage> images;
    std::size_t captures = 0;
    std::vector<DisplayStreamRecord> streams;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void setDisplayImage(std::uint32_t displayId, std::optional<DisplayImage> image) {
    std::lock_guard lock(state().mutex);
    if (image && image->width > 0 && image->height > 0 &&
        image->rgba.size() == std::size_t(image->width) * std::size_t(image->height) * 4)
        state().images[displayId] = std::move(*image);
    else
        state().images.erase(displayId);
}

std::optional<DisplayImage> displayCreateImage(std::uint32_t displayId) {
    std::lock_guard lock(state().mutex);
    ++state().captures;
    auto it = state().images.find(displayId);
    if (it == state().images.end()) return std::nullopt;
    return it->second;
}

std::size_t displayCaptureCount() {
    std::lock_guard lock(state().mutex);
    return state().captures;
}

void displayStreamCreate(std::uint32_t displayId, int width, int height, std::uint32_t pixelFormat) {
    std::lock_guard lock(state().mutex);
    state().streams.push_back({displayId, width, height, pixelFormat});
}

std::vector<DisplayStreamRecord> displayStreams() {
    std::lock_guard lock(state().mutex);
    return state().streams;
}

void resetDisplayImagesForTesting() {
    std::lock_guard lock(state().mutex);
    state().images.clear();
    state().captures = 0;
    state().streams.clear();
}

}  // namespace platform::desktop

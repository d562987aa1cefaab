#include "platform/desktop/Desktop.h"

#include <mutex>

namespace platform::desktop {

namespace {

struct State {
    std::mutex mutex;
    Point pointer;
    std::vector<Point> warps;
    std::string frontmost;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

Point pointerLocation() {
    std::lock_guard lock(state().mutex);
    return state().pointer;
}

void warpPointer(Point location) {
    std::lock_guard lock(state().mutex);
    state().pointer = location;
    state().warps.push_back(location);
}

std::vector<Point> pointerWarps() {
    std::lock_guard lock(state().mutex);
    return state().warps;
}

std::string frontmostApplicationBundleIdentifier() {
    std::lock_guard lock(state().mutex);
    return state().frontmost;
}

void setFrontmostApplication(const std::string& bundleIdentifier) {
    std::lock_guard lock(state().mutex);
    state().frontmost = bundleIdentifier;
}

void resetForTesting() {
    std::lock_guard lock(state().mutex);
    state().pointer = {};
    state().warps.clear();
    state().frontmost.clear();
}

}  // namespace platform::desktop

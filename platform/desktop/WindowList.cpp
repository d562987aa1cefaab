#include "platform/desktop/WindowList.h"

#include <mutex>

namespace platform::desktop {

namespace {

struct WindowListState {
    std::mutex mutex;
    Value::Array windows;
    bool available = true;
};

WindowListState& windowListState() {
    static WindowListState s;
    return s;
}

}  // namespace

Value::Dictionary boundsDictionary(const Rect& bounds) {
    return {{"X", Value(bounds.origin.x)},
            {"Y", Value(bounds.origin.y)},
            {"Width", Value(bounds.width)},
            {"Height", Value(bounds.height)}};
}

Value::Dictionary windowDescription(const WindowInfo& w) {
    Value::Dictionary d;
    if (w.number) d[kCGWindowNumber] = Value(static_cast<std::int64_t>(*w.number));
    if (w.ownerPid) d[kCGWindowOwnerPID] = Value(*w.ownerPid);
    if (w.layer) d[kCGWindowLayer] = Value(*w.layer);
    if (w.bounds) d[kCGWindowBounds] = Value(boundsDictionary(*w.bounds));
    if (w.name) d[kCGWindowName] = Value(*w.name);
    if (w.alpha) d[kCGWindowAlpha] = Value(*w.alpha);
    if (w.onScreen) d[kCGWindowIsOnscreen] = Value(*w.onScreen);
    if (w.sharingState) d[kCGWindowSharingState] = Value(*w.sharingState);
    return d;
}

std::optional<Value::Array> copyWindowListInfo(std::uint32_t option, std::uint32_t relativeToWindow) {
    auto& s = windowListState();
    std::lock_guard lock(s.mutex);
    if (!s.available || relativeToWindow != kCGNullWindowID) return std::nullopt;
    if (option != kCGWindowListOptionOnScreenOnly) return s.windows;
    Value::Array visible;
    for (const auto& w : s.windows) {
        const auto* on = w.find(kCGWindowIsOnscreen);
        if (on && on->integerValue() == 1) visible.push_back(w);
    }
    return visible;
}

void setWindowList(const std::vector<WindowInfo>& windows) {
    Value::Array descriptions;
    for (const auto& w : windows) descriptions.emplace_back(windowDescription(w));
    setWindowListDescriptions(std::move(descriptions));
}

void setWindowListDescriptions(Value::Array descriptions) {
    auto& s = windowListState();
    std::lock_guard lock(s.mutex);
    s.windows = std::move(descriptions);
}

void setWindowListAvailable(bool available) {
    auto& s = windowListState();
    std::lock_guard lock(s.mutex);
    s.available = available;
}

void resetWindowListForTesting() {
    auto& s = windowListState();
    std::lock_guard lock(s.mutex);
    s.windows.clear();
    s.available = true;
}

}  // namespace platform::desktop

#include "platform/desktop/Desktop.h"

#include "platform/desktop/Scripting.h"
#include "platform/desktop/WindowList.h"

#include <mutex>

#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/Dock.h"
#include "platform/desktop/Events.h"

namespace platform::desktop {

namespace {

std::vector<Screen> defaultScreens() {
    Rect frame{{0, 0}, 1920, 1080};
    return {Screen{1, frame, Rect{{0, 0}, 1920, 1055}, 1.0}};
}

struct State {
    std::mutex mutex;
    Point pointer;
    std::vector<Point> warps;
    std::string frontmost;
    std::vector<Screen> screens = defaultScreens();
    std::vector<WorkspaceRecord> workspace;
    std::vector<InputSource> sources;
    std::string currentSource;
    std::vector<std::string> selections;
};

State& state() {
    static State s;
    return s;
}

bool record(WorkspaceCall call, const std::string& argument, std::vector<std::string> arguments = {}) {
    std::lock_guard lock(state().mutex);
    state().workspace.push_back({call, argument, std::move(arguments)});
    // An empty name or address opens nothing.
    return !argument.empty();
}

}  // namespace

Point pointerLocation() {
    std::lock_guard lock(state().mutex);
    return state().pointer;
}

void warpPointer(Point location) {
    {
        std::lock_guard lock(state().mutex);
        state().pointer = location;
        state().warps.push_back(location);
    }
    logCursorWarp(location);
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

std::vector<Screen> screens() {
    std::lock_guard lock(state().mutex);
    return state().screens;
}

void setScreens(std::vector<Screen> screens) {
    std::lock_guard lock(state().mutex);
    state().screens = std::move(screens);
}

std::optional<Screen> mainScreen() {
    std::lock_guard lock(state().mutex);
    if (state().screens.empty()) return std::nullopt;
    return state().screens.front();
}

std::optional<Screen> screenAtPoint(Point p) {
    std::lock_guard lock(state().mutex);
    for (const auto& s : state().screens) {
        const Rect& f = s.frame;
        if (p.x >= f.origin.x && p.x < f.origin.x + f.width && p.y >= f.origin.y && p.y < f.origin.y + f.height)
            return s;
    }
    return std::nullopt;
}

bool workspaceOpenURL(const std::string& url) { return record(WorkspaceCall::OpenURL, url); }
bool workspaceOpenFile(const std::string& path) { return record(WorkspaceCall::OpenFile, path); }
bool workspaceLaunchApplication(const std::string& path) { return record(WorkspaceCall::LaunchApplication, path); }
bool workspaceLaunchApplicationWithBundleIdentifier(const std::string& bundleIdentifier,
                                                    const std::vector<std::string>& arguments) {
    return record(WorkspaceCall::LaunchBundleIdentifier, bundleIdentifier, arguments);
}
void workspaceShowSearchResults(const std::string& query) {
    std::lock_guard lock(state().mutex);
    state().workspace.push_back({WorkspaceCall::ShowSearchResults, query, {}});
}

std::vector<WorkspaceRecord> workspaceCalls() {
    std::lock_guard lock(state().mutex);
    return state().workspace;
}

void setInputSources(std::vector<InputSource> sources, const std::string& currentIdentifier) {
    std::lock_guard lock(state().mutex);
    state().sources = std::move(sources);
    state().currentSource = currentIdentifier;
}

std::vector<InputSource> inputSources() {
    std::lock_guard lock(state().mutex);
    return state().sources;
}

std::string currentInputSource() {
    std::lock_guard lock(state().mutex);
    return state().currentSource;
}

void selectInputSource(const std::string& identifier) {
    std::lock_guard lock(state().mutex);
    state().currentSource = identifier;
    state().selections.push_back(identifier);
}

std::vector<std::string> inputSourceSelections() {
    std::lock_guard lock(state().mutex);
    return state().selections;
}

void resetForTesting() {
    {
        std::lock_guard lock(state().mutex);
        auto& s = state();
        s.pointer = {};
        s.warps.clear();
        s.frontmost.clear();
        s.screens = defaultScreens();
        s.workspace.clear();
        s.sources.clear();
        s.currentSource.clear();
        s.selections.clear();
    }
    resetEventsForTesting();
    resetWindowListForTesting();
    scripting::resetForTesting();
    resetAppleEventsForTesting();
    resetDockForTesting();
}

}  // namespace platform::desktop

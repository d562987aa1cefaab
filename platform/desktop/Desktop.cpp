#include "platform/desktop/Desktop.h"

#include "platform/desktop/Scripting.h"
#include "platform/desktop/WindowList.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/Dock.h"
#include "platform/desktop/Events.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"

namespace platform::desktop {

namespace {

std::vector<Screen> defaultScreens() {
    Rect frame{{0, 0}, 1920, 1080};
    return {Screen{1, frame, Rect{{0, 0}, 1920, 1055}, 1.0}};
}

struct DesktopState {
    std::mutex mutex;
    Point pointer;
    std::vector<Point> warps;
    std::string frontmost;
    std::string previousFront;
    std::vector<Screen> screens = defaultScreens();
    std::vector<WorkspaceRecord> workspace;
    std::vector<InputSource> sources;
    std::string currentSource;
    std::vector<std::string> selections;
    URLOpener opener;
};

DesktopState& desktopState() {
    static DesktopState s;
    return s;
}

// Its own lock: a call to the display may take a round trip, which must not hold up the desktop, nor
// another thread's call meanwhile (shared: only setting the pointer waits for the calls in progress).
struct RealPointerSlot {
    std::shared_mutex mutex;
    std::optional<RealPointer> pointer;
};

RealPointerSlot& realPointerSlot() {
    static RealPointerSlot s;
    return s;
}

bool record(WorkspaceCall call, const std::string& argument, std::vector<std::string> arguments = {}) {
    std::lock_guard lock(desktopState().mutex);
    desktopState().workspace.push_back({call, argument, std::move(arguments)});
    // An empty name or address opens nothing.
    return !argument.empty();
}

// What the real display's pointer answers through `call` (unset there: through `otherwise`), else
// the simulated pointer.
using PointerCall = std::function<std::optional<Point>()> RealPointer::*;
Point displayedOrSimulated(PointerCall call, PointerCall otherwise = nullptr) {
    {
        std::shared_lock lock(realPointerSlot().mutex);
        if (const auto& real = realPointerSlot().pointer) {
            const auto& answer = (*real).*call || !otherwise ? (*real).*call : (*real).*otherwise;
            if (answer)
                if (auto at = answer()) return *at;
        }
    }
    std::lock_guard lock(desktopState().mutex);
    return desktopState().pointer;
}

}  // namespace

Point pointerLocation() {
    return displayedOrSimulated(&RealPointer::location);
}

Point latestPointerLocation() {
    return displayedOrSimulated(&RealPointer::latest, &RealPointer::location);
}

Point knownPointerLocation() {
    return displayedOrSimulated(&RealPointer::known);
}

bool askPointerLocation(std::function<void(Point)> answer) {
    std::shared_lock lock(realPointerSlot().mutex);
    const auto& real = realPointerSlot().pointer;
    if (!real || !real->ask) return false;
    real->ask([answer = std::move(answer)](std::optional<Point> at) {
        if (at && answer) answer(*at);
    });
    return true;
}

bool askPointerPlace(std::function<void(std::optional<Point>)> answer) {
    std::shared_lock lock(realPointerSlot().mutex);
    const auto& real = realPointerSlot().pointer;
    return real && real->place && real->place(std::move(answer));
}

void warpPointer(Point location) {
    {
        std::lock_guard lock(desktopState().mutex);
        desktopState().pointer = location;
        desktopState().warps.push_back(location);
    }
    {
        std::shared_lock lock(realPointerSlot().mutex);
        if (const auto& real = realPointerSlot().pointer; real && real->warp) real->warp(location);
    }
    logCursorWarp(location);
}

void placeSimulatedPointer(Point location) {
    std::lock_guard lock(desktopState().mutex);
    desktopState().pointer = location;
}

void setRealPointer(std::optional<RealPointer> pointer) {
    {
        std::unique_lock lock(realPointerSlot().mutex);
        realPointerSlot().pointer = std::move(pointer);
    }
    // What waited for the display that went gets no answer from it.
    postEventsWaitingForPointer();
}

std::vector<Point> pointerWarps() {
    std::lock_guard lock(desktopState().mutex);
    return desktopState().warps;
}

std::string frontmostApplicationBundleIdentifier() {
    std::lock_guard lock(desktopState().mutex);
    return desktopState().frontmost;
}

void setFrontmostApplication(const std::string& bundleIdentifier) {
    std::lock_guard lock(desktopState().mutex);
    auto& s = desktopState();
    if (s.frontmost == bundleIdentifier) return;
    s.previousFront = s.frontmost;
    s.frontmost = bundleIdentifier;
}

std::string previousFrontmostApplicationBundleIdentifier() {
    std::lock_guard lock(desktopState().mutex);
    return desktopState().previousFront;
}

std::vector<Screen> screens() {
    std::lock_guard lock(desktopState().mutex);
    return desktopState().screens;
}

void setScreens(std::vector<Screen> screens) {
    std::lock_guard lock(desktopState().mutex);
    desktopState().screens = std::move(screens);
}

std::optional<Screen> mainScreen() {
    std::lock_guard lock(desktopState().mutex);
    if (desktopState().screens.empty()) return std::nullopt;
    return desktopState().screens.front();
}

std::optional<Screen> screenAtPoint(Point p) {
    std::lock_guard lock(desktopState().mutex);
    for (const auto& s : desktopState().screens) {
        const Rect& f = s.frame;
        if (p.x >= f.origin.x && p.x < f.origin.x + f.width && p.y >= f.origin.y && p.y < f.origin.y + f.height)
            return s;
    }
    return std::nullopt;
}

bool workspaceOpenURL(const std::string& url) {
    const bool recorded = record(WorkspaceCall::OpenURL, url);
    URLOpener opener;
    {
        std::lock_guard lock(desktopState().mutex);
        opener = desktopState().opener;
    }
    return opener ? recorded && opener(url) : recorded;
}

void setURLOpener(URLOpener opener) {
    std::lock_guard lock(desktopState().mutex);
    desktopState().opener = std::move(opener);
}

URLOpener commandURLOpener(std::string program) {
    return [program](const std::string& url) {
        // A scheme first: letters, then letters, digits, "+", "-" or "." up to the colon. Nothing
        // else reaches the program, so no address reads as one of its options.
        std::size_t i = 0;
        while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' ||
                                  url[i] == '-' || url[i] == '.'))
            ++i;
        if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0])) || i >= url.size() || url[i] != ':') {
            logf(LogLevel::Warning, "workspace: not an address to open: \"%s\"", url.c_str());
            return false;
        }
        auto opener = std::make_unique<Process>(program, std::vector<std::string>{url});
        opener->setStandardInput(Process::Stream::Null);
        opener->setTerminationHandler([program, url](const ProcessTermination& end) {
            if (end.reason == ProcessTermination::Reason::Exit && end.status == 0) return;
            logf(LogLevel::Warning, "workspace: %s could not open %s (%s %d)", program.c_str(), url.c_str(),
                 end.reason == ProcessTermination::Reason::Exit ? "status" : "signal", end.status);
        });
        if (!opener->launch()) {
            logf(LogLevel::Warning, "workspace: %s could not open %s: %s", program.c_str(), url.c_str(),
                 opener->error().c_str());
            return false;
        }
        // Dropped while it runs: it is reaped and its end still reported.
        return true;
    };
}
bool workspaceOpenFile(const std::string& path) { return record(WorkspaceCall::OpenFile, path); }
bool workspaceLaunchApplication(const std::string& path) { return record(WorkspaceCall::LaunchApplication, path); }
bool workspaceLaunchApplicationWithBundleIdentifier(const std::string& bundleIdentifier,
                                                    const std::vector<std::string>& arguments) {
    return record(WorkspaceCall::LaunchBundleIdentifier, bundleIdentifier, arguments);
}
void workspaceShowSearchResults(const std::string& query) {
    std::lock_guard lock(desktopState().mutex);
    desktopState().workspace.push_back({WorkspaceCall::ShowSearchResults, query, {}});
}

std::vector<WorkspaceRecord> workspaceCalls() {
    std::lock_guard lock(desktopState().mutex);
    return desktopState().workspace;
}

void setInputSources(std::vector<InputSource> sources, const std::string& currentIdentifier) {
    std::lock_guard lock(desktopState().mutex);
    desktopState().sources = std::move(sources);
    desktopState().currentSource = currentIdentifier;
}

std::vector<InputSource> inputSources() {
    std::lock_guard lock(desktopState().mutex);
    return desktopState().sources;
}

std::string currentInputSource() {
    std::lock_guard lock(desktopState().mutex);
    return desktopState().currentSource;
}

void selectInputSource(const std::string& identifier) {
    std::lock_guard lock(desktopState().mutex);
    desktopState().currentSource = identifier;
    desktopState().selections.push_back(identifier);
}

std::vector<std::string> inputSourceSelections() {
    std::lock_guard lock(desktopState().mutex);
    return desktopState().selections;
}

void resetForTesting() {
    {
        std::lock_guard lock(desktopState().mutex);
        auto& s = desktopState();
        s.pointer = {};
        s.warps.clear();
        s.frontmost.clear();
        s.previousFront.clear();
        s.screens = defaultScreens();
        s.workspace.clear();
        s.sources.clear();
        s.currentSource.clear();
        s.selections.clear();
        s.opener = nullptr;
    }
    resetEventsForTesting();
    resetWindowListForTesting();
    scripting::resetForTesting();
    resetAppleEventsForTesting();
    resetDockForTesting();
}

}  // namespace platform::desktop

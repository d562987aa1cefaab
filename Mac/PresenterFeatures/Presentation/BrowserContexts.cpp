#include "Presentation/BrowserContexts.h"

#include "Presentation/PFPresentationMonitor.h"
#include "platform/desktop/WindowList.h"

using platform::Rect;
using platform::Value;
namespace desktop = platform::desktop;
namespace scripting = platform::desktop::scripting;

namespace {

const char* queueLabel(BrowserContext::Kind kind) {
    switch (kind) {
        case BrowserContext::Kind::Safari:
            return "com.velmora.safariContext";
        case BrowserContext::Kind::Chrome:
            return "com.velmora.chromeContext";
        default:
            return "com.velmora.firefoxContext";
    }
}

int browserType(BrowserContext::Kind kind) {
    switch (kind) {
        case BrowserContext::Kind::Safari:
            return ScriptingBridgeContext::kBrowserSafari;
        case BrowserContext::Kind::Chrome:
            return ScriptingBridgeContext::kBrowserChrome;
        default:
            return ScriptingBridgeContext::kBrowserFirefox;
    }
}

bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool containsTitle(const WindowDescription& window, const std::string& title) {
    auto name = windowName(window);
    return name && name->size() >= title.size() && name->find(title) != std::string::npos;
}

bool pointInRect(platform::Point p, const Rect& r) {
    return p.x >= r.origin.x && p.x < r.origin.x + r.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.height;
}

platform::Point centre(const Rect& r) {
    return {r.origin.x + r.width * 0.5, r.origin.y + r.height * 0.5};
}

Rect windowBounds(const WindowDescription& window) {
    auto it = window.find(desktop::kCGWindowBounds);
    return convertDictToRect(it == window.end() ? nullptr : &it->second);
}


}  // namespace

BrowserContext::BrowserContext(Kind kind, const desktop::RunningApplication& app)
    : ScriptingBridgeContext(app),
      kind_(kind),
      browser_(scripting::ScriptedApplication::withProcessIdentifier(app.processIdentifier)) {
    makeSerialQueue(queueLabel(kind));
}

std::shared_ptr<SafariContext> SafariContext::create(const desktop::RunningApplication& app) {
    return std::make_shared<SafariContext>(app);
}

std::shared_ptr<ChromeContext> ChromeContext::create(const desktop::RunningApplication& app) {
    auto context = std::make_shared<ChromeContext>(app);
    if (!context->browser()->respondsTo("windows")) return nullptr;
    return context;
}

std::shared_ptr<FirefoxContext> FirefoxContext::create(const desktop::RunningApplication& app) {
    return std::make_shared<FirefoxContext>(app);
}

AppOrTabCode BrowserContext::canTabPresentWithName(Kind kind, const std::string& title) {
    const int column = static_cast<int>(kind);  // Safari, Chrome, Firefox
    if (titleHasSlidesSubstring(title)) return 9 + column;
    if (endsWith(title, " Microsoft PowerPoint Online")) return 4 + column;
    if (endsWith(title, " on Prezi")) return 15 + column;
    if (endsWith(title, " on Prezi Next")) return 18 + column;
    return kAppOrTabNone;
}

bool BrowserContext::isValidSafariWindow(const WindowDescription& w) {
    const auto alpha = windowNumber(w, desktop::kCGWindowAlpha);
    const auto name = windowName(w);
    return alpha && *alpha < 0.01 && windowOnScreen(w) && name && name->empty();
}

bool BrowserContext::isValidChromeWindow(const WindowDescription& w) {
    const auto name = windowName(w);
    if (!name || !name->empty()) return false;
    const auto alpha = windowNumber(w, desktop::kCGWindowAlpha);
    const bool hasOnScreen = w.count(desktop::kCGWindowIsOnscreen) != 0;
    return windowOnScreen(w) || (alpha && *alpha < 0.1 && !hasOnScreen);
}

bool BrowserContext::isValidFirefoxWindow(const WindowDescription& w, const ScreenFrames& screens) {
    const auto alpha = windowNumber(w, desktop::kCGWindowAlpha);
    const auto name = windowName(w);
    return alpha && *alpha > 0.99 && windowOnScreen(w) && name && !name->empty() &&
           windowScreenIndex(w, screens) != -1;
}

std::optional<WindowDescription> BrowserContext::findFullScreenPresentationWindow(
    Kind kind, const std::string& title, const Rect& bounds, const Value::Array& windows,
    const ScreenFrames& screens) {
    switch (kind) {
        case Kind::Safari: {
            if (windows.size() < 2) return std::nullopt;
            if (!isValidSafariWindow(windows[0].dictionary()) &&
                !isValidSafariWindow(windows[1].dictionary()))
                return std::nullopt;
            // The centre and the screens are compared in the window-list space, and the screen is recorded
            // there too, like every recorded bound.
            const auto c = centre(bounds);
            for (const auto& v : windows) {
                const auto& w = v.dictionary();
                if (!containsTitle(w, title)) continue;
                for (const auto& frame : screens) {
                    const auto flipped = convertRectCGtoNS(frame, screens);
                    if (!pointInRect(c, flipped)) continue;
                    const auto* owner =
                        w.count(desktop::kCGWindowOwnerPID) ? &w.at(desktop::kCGWindowOwnerPID) : nullptr;
                    return WindowDescription{
                        {desktop::kCGWindowBounds, Value(convertRectToDict(flipped))},
                        {desktop::kCGWindowName, Value(title)},
                        {desktop::kCGWindowOwnerPID, Value(owner ? owner->integerValue() : 0)}};
                }
            }
            return std::nullopt;
        }
        case Kind::Chrome: {
            if (windows.size() < 2) return std::nullopt;
            if (!isValidChromeWindow(windows[0].dictionary()) &&
                !isValidChromeWindow(windows[1].dictionary()))
                return std::nullopt;
            for (const auto& v : windows) {
                const auto& w = v.dictionary();
                if (!containsTitle(w, title)) continue;
                const auto r = windowBounds(w);
                for (const auto& frame : screens)
                    if (frame.width == r.width && frame.height == r.height) return w;
            }
            return std::nullopt;
        }
        case Kind::Firefox: {
            if (windows.empty()) return std::nullopt;
            const auto& w = windows[0].dictionary();
            bool counts = isValidFirefoxWindow(w, screens);
            if (endsWith(title, " Microsoft PowerPoint Online")) counts = windowScreenIndex(w, screens) != -1;
            if (!counts || endsWith(title, " | Prezi")) return std::nullopt;
            const auto c = centre(convertRectCGtoNS(windowBounds(w), screens));
            Rect fitting;
            for (const auto& frame : screens)
                if (pointInRect(c, frame)) fitting = frame;
            WindowDescription out{
                {desktop::kCGWindowName, Value(windowName(w).value_or(""))},
                {desktop::kCGWindowBounds, Value(convertRectToDict(convertRectCGtoNS(fitting, screens)))}};
            if (auto it = w.find(desktop::kCGWindowOwnerPID); it != w.end())
                out[desktop::kCGWindowOwnerPID] = it->second;
            return out;
        }
    }
    return std::nullopt;
}

void BrowserContext::detectPresentation(DetectionCompletion completion) {
    // Without a running presentation Chrome and Firefox look at their front titled window only.
    const bool frontOnly = kind_ != Kind::Safari && !PFPresentationMonitor::instance().isPresentationMode();
    using Found = std::pair<AppOrTabCode, std::optional<WindowDescription>>;
    runScan<Found>(
        [kind = kind_, browser = browser_, frontOnly, windows = getWindowsForPID(processId()),
         screens = currentScreenFrames()]() -> Found {
            Found held{kAppOrTabNone, std::nullopt};
            const auto count = browser->countWindows();
            for (std::size_t i = 0; i < count; ++i) {
                const auto window = browser->window(i);
                if (!window.visible) continue;
                const auto& title = kind == Kind::Chrome ? window.tab.title : window.name;
                if (title.empty()) continue;
                auto code = canTabPresentWithName(kind, title);
                if (code == kAppOrTabNone && kind != Kind::Firefox)
                    code = canTabPresentWithUrl(window.tab.url, browserType(kind));
                if (code == kAppOrTabNone) {
                    if (frontOnly) break;
                    continue;
                }
                // Firefox without any window in the list: nothing can be shown full screen.
                if (kind == Kind::Firefox && windows.empty()) return {kAppOrTabNone, std::nullopt};
                held.first = code;
                held.second = findFullScreenPresentationWindow(kind, title, window.bounds, windows, screens);
                if (held.second || frontOnly) break;
            }
            return held;
        },
        [completion = std::move(completion)](std::optional<Found> found) {
            if (!found) found = Found{kAppOrTabNone, std::nullopt};
            completion(found->first, std::move(found->second), std::nullopt);
        });
}

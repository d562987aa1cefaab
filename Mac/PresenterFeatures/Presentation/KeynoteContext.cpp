#include "Presentation/KeynoteContext.h"

#include "Presentation/PFPresentationMonitor.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/desktop/WindowList.h"

using platform::Value;
namespace desktop = platform::desktop;
namespace scripting = platform::desktop::scripting;

std::shared_ptr<KeynoteContext> KeynoteContext::create(const desktop::RunningApplication& app) {
    auto context = std::make_shared<KeynoteContext>(app);
    if (!context->app_->respondsTo("windows")) return nullptr;
    return context;
}

KeynoteContext::KeynoteContext(const desktop::RunningApplication& app)
    : ScriptingBridgeContext(app),
      app_(scripting::ScriptedApplication::withProcessIdentifier(app.processIdentifier)) {
    makeSerialQueue("com.velmora.keynoteContext");
}

long KeynoteContext::layerFromWindows(const Value::Array& windows, std::uint64_t windowId) {
    auto w = windowFromWindows(windows, windowId);
    if (!w) return -1;
    return static_cast<long>(windowNumber(*w, desktop::kCGWindowLayer).value_or(0));
}

std::optional<WindowDescription> KeynoteContext::windowFromWindows(const Value::Array& windows,
                                                                   std::uint64_t windowId) {
    for (const auto& w : windows) {
        const auto* number = w.find("kCGWindowNumber");
        if (number && static_cast<std::uint32_t>(number->integerValue()) == windowId) return w.dictionary();
    }
    return std::nullopt;
}

void KeynoteContext::detectPresentation(DetectionCompletion completion) {
    auto windows = getWindowsForPID(processId());
    auto screens = currentScreenFrames();
    // No more windows than screens: nothing can be a play window, so no scripting call is needed.
    if (windows.size() < screens.size() + 1) {
        const auto code = performDetectionWithThresholdForWindow(std::nullopt, std::nullopt);
        completion(code, currentDetectedWindow_, std::nullopt);
        return;
    }
    std::weak_ptr<ScriptingBridgeContext> weak = weak_from_this();
    const auto screenCount = screens.size();
    runScan<std::vector<WindowDescription>>(
        [app = app_, windows = std::move(windows), screens = std::move(screens)] {
            std::vector<WindowDescription> found;
            try {
                const auto count = app->countWindows();
                for (std::size_t i = 0; i < count; ++i) {
                    const auto w = app->window(i);
                    const auto layer = layerFromWindows(windows, static_cast<std::uint64_t>(w.id));
                    if (screenIndexWithRect(convertRectCGtoNS(w.bounds, screens), screens) == -1) continue;
                    if (layer <= 0 || w.name.empty()) continue;
                    auto description = windowFromWindows(windows, static_cast<std::uint64_t>(w.id));
                    if (description && windowNumber(*description, desktop::kCGWindowIsOnscreen) == 1.0)
                        found.push_back(std::move(*description));
                }
            } catch (const scripting::ScriptingError& e) {
                // The decision uses what was found before the failure.
                platform::logf(platform::LogLevel::Warning, "Keynote window scan stopped: %s", e.what());
            }
            return found;
        },
        [weak, screenCount,
         completion = std::move(completion)](std::optional<std::vector<WindowDescription>> found) {
            auto self = std::static_pointer_cast<KeynoteContext>(weak.lock());
            if (!self || !found) {
                completion(kAppOrTabNone, std::nullopt, std::nullopt);
                return;
            }
            self->decide(std::move(*found), screenCount, completion);
        });
}

void KeynoteContext::decide(std::vector<WindowDescription> found, std::size_t screenCount,
                            const DetectionCompletion& completion) {
    std::optional<WindowDescription> audience, presenter;
    long highest = 0, lowest = 0;
    for (const auto& w : found) {
        const long layer = static_cast<long>(windowNumber(w, desktop::kCGWindowLayer).value_or(0));
        if (!audience || layer > highest) audience = w, highest = layer;
        if (!presenter || layer < lowest) presenter = w, lowest = layer;
    }
    // A lone play window on several screens is the presenter's; the audience window is missing.
    if (found.size() <= 1 && screenCount >= 2) audience.reset();
    const auto code = performDetectionWithThresholdForWindow(audience, presenter);
    completion(code, currentDetectedWindow_, currentDetectedPrivateWindow_);
}

AppOrTabCode KeynoteContext::performDetectionWithThresholdForWindow(
    const std::optional<WindowDescription>& window, const std::optional<WindowDescription>& privateWindow) {
    if (window) {
        if (detectionThreshold_ <= 1) detectionThreshold_ = std::max(detectionThreshold_, 0) + 1;
    } else if (detectionThreshold_ >= 0) {
        --detectionThreshold_;
    }
    if (PFPresentationMonitor::instance().isPresentationMode()) {
        if (detectionThreshold_ < 0) {
            currentDetectedWindow_.reset();
            currentDetectedPrivateWindow_.reset();
            return kAppOrTabNone;
        }
        if (window) currentDetectedWindow_ = window;
        if (privateWindow) currentDetectedPrivateWindow_ = privateWindow;
        return kKeynotePresenting;
    }
    if (detectionThreshold_ == 2) {
        currentDetectedWindow_ = window;
        currentDetectedPrivateWindow_ = privateWindow;
        return kKeynotePresenting;
    }
    return kAppOrTabNone;
}

void KeynoteContext::startPresentationFromCurrentSlide(std::function<void(bool)> done) {
    runScan<bool>(
        [app = app_] {
            const auto documents = app->documents();
            if (documents.empty()) {
                platform::log(platform::LogLevel::Warning,
                              "Keynote has no open document; no slide show started");
                return false;
            }
            app->startFrom(0, documents.front().currentSlide);
            return true;
        },
        [done = std::move(done)](std::optional<bool> started) {
            if (!started) platform::log(platform::LogLevel::Warning, "Keynote did not start its slide show");
            if (done) done(started.value_or(false));
        });
}

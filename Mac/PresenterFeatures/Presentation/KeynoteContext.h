#pragma once

#include "Presentation/ScriptingBridgeContext.h"
#include "platform/desktop/Scripting.h"

// Keynote: recognises its play windows (a window that covers a whole screen, above the normal level,
// titled and on screen) with a small hysteresis, and starts its slide show.
class KeynoteContext : public ScriptingBridgeContext {
  public:
    static constexpr AppOrTabCode kKeynotePresenting = 7;

    // Nothing when Keynote has no scripting interface.
    static std::shared_ptr<KeynoteContext> create(const platform::desktop::RunningApplication& app);

    void detectPresentation(DetectionCompletion completion);
    // Starts the front document's slide show from its current slide; off the main thread. Without an
    // open document nothing starts and the answer is NO; answers on the main queue.
    void startPresentationFromCurrentSlide(std::function<void(bool started)> done = {});

    AppOrTabCode performDetectionWithThresholdForWindow(
        const std::optional<WindowDescription>& window,
        const std::optional<WindowDescription>& privateWindow);
    static long layerFromWindows(const platform::Value::Array& windows, std::uint64_t windowId);
    static std::optional<WindowDescription> windowFromWindows(const platform::Value::Array& windows,
                                                              std::uint64_t windowId);

    int detectionThreshold() const { return detectionThreshold_; }
    const std::optional<WindowDescription>& currentDetectedWindow() const { return currentDetectedWindow_; }
    const std::optional<WindowDescription>& currentDetectedPrivateWindow() const {
        return currentDetectedPrivateWindow_;
    }
    const std::shared_ptr<platform::desktop::scripting::ScriptedApplication>& app() const { return app_; }

    explicit KeynoteContext(const platform::desktop::RunningApplication& app);

  private:
    void decide(std::vector<WindowDescription> found, std::size_t screenCount,
                const DetectionCompletion& completion);

    std::shared_ptr<platform::desktop::scripting::ScriptedApplication> app_;
    int detectionThreshold_ = 0;
    std::optional<WindowDescription> currentDetectedWindow_;
    std::optional<WindowDescription> currentDetectedPrivateWindow_;
};

#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Presentation/PFPresentationMonitor.h"

class PFPresentationDetector;

// Starts the slide show of the front presentation application or tab on the presenter's request: it
// has the monitor run a fresh cycle and then sends the application's start keystroke, or has Keynote
// start through scripting. Keystrokes go out only while the watched application is in front.
class PFPresentationLauncher : public PFPresentationMonitorDelegate {
  public:
    static constexpr std::uint16_t kEscapeKey = 53;
    static constexpr auto kEscapeInterval = std::chrono::milliseconds(200);
    static constexpr auto kKeyPressDuration = std::chrono::milliseconds(5);

    PFPresentationLauncher(PFPresentationMonitor& monitor, PFPresentationDetector& detector);
    ~PFPresentationLauncher() override;

    void startPresentation();
    void monitoringCycleCompleted() override;
    // Starts the slide show of that code, asynchronously on the main queue.
    void startPresentation(AppOrTabCode code);
    // The Slides tabs in Safari and Chrome, which need two Escapes first.
    bool onlinePresentation() const;
    static bool onlinePresentation(AppOrTabCode code);
    void injectStartPresentationCode(AppOrTabCode code);
    void injectEscapeKey();
    static void injectKeyCode(std::uint16_t keyCode, std::uint64_t flags);

    bool startPresentationRequested() const { return startPresentationRequested_; }
    const std::optional<platform::Value::Dictionary>& lastSlideshowWindow() const {
        return lastSlideshowWindow_;
    }
    void setLastSlideshowWindow(std::optional<platform::Value::Dictionary> record) {
        lastSlideshowWindow_ = std::move(record);
    }

  private:
    void setupActionsKeysAndFlags();
    // Whether the application whose slide show is to start is the one in front; logged when not.
    bool intendedApplicationInFront() const;

    PFPresentationMonitor& monitor_;
    PFPresentationDetector& detector_;
    bool startPresentationRequested_ = false;
    std::map<AppOrTabCode, std::uint16_t> startSlideshowKeycodes_;
    std::map<AppOrTabCode, std::uint64_t> startSlideshowFlags_;
    std::optional<platform::Value::Dictionary> lastSlideshowWindow_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Devices/PZDeviceUIHooks.h"
#include "Presentation/PFWindowGeometry.h"
#include "platform/core/Clock.h"
#include "platform/desktop/Workspace.h"

namespace platform {
class Timer;
}
class PFPresentationDetector;
class PFPresentationLauncher;
class SafariContext;
class ChromeContext;
class FirefoxContext;
class KeynoteContext;
class PowerPoint2011Context;

// Posted on the default centre on the main thread, as are the started and ended notifications
// (named with the device layer that observes them). The object is the PFPresentationInfo of that
// moment (valid while the notification is delivered; observers copy it to keep it).
inline constexpr const char* kPResentationDisplaySwappedNotification =
    "kPresentationDisplaySwappedNotification";

class PFPresentationMonitorDelegate {
  public:
    virtual ~PFPresentationMonitorDelegate() = default;
    virtual void monitoringCycleCompleted() = 0;
};

// Knows whether a slide show runs in the front presentation application and on which screen the
// audience sees it: a detection cycle about once a second on the main thread, announcing starts, ends
// and screen changes. Main thread only.
class PFPresentationMonitor {
  public:
    static constexpr int kStateUnknown = 0;
    static constexpr int kStateNoSlideshow = 2;
    static constexpr int kStateSlideshow = 3;
    static constexpr std::chrono::milliseconds kCycleInterval{1000};

    static PFPresentationMonitor& instance();
    // Only instance() may create the monitor; any other creation fails with "Improper use of ...".
    PFPresentationMonitor();
    ~PFPresentationMonitor();
    PFPresentationMonitor(const PFPresentationMonitor&) = delete;
    PFPresentationMonitor& operator=(const PFPresentationMonitor&) = delete;

    // Runs the first check and starts the cycle; a further call is ignored.
    void startMonitoring();
    bool isPresentationMode() const { return slideshowState_ == kStateSlideshow; }
    int slideshowState() const { return slideshowState_; }
    long audienceScreenIndex() const { return audienceScreenIndex_; }
    int timeAfterUnpause() const { return timeAfterUnpause_; }
    // A slide show ends when the application says so, or when two cycles in a row found none; a
    // cycle that did not hear the application (its question failed or was not answered in time)
    // never ends it alone, and one that could not ask (an earlier question still runs) counts for
    // nothing. Whether the last end rested on a cycle that did not hear the application: the show may
    // well go on, and be found again.
    bool lastEndDoubtful() const { return lastEndDoubtful_; }
    void startPresentation();

    const std::optional<platform::desktop::RunningApplication>& frontMostApp() const { return frontMostApp_; }
    void setFrontMostApp(std::optional<platform::desktop::RunningApplication> app) {
        frontMostApp_ = std::move(app);
    }
    bool isOnlineApp() const { return isOnlineApp_; }
    void setLastSlideshowWindow(const WindowDescription& window, bool online);
    long screenIndexByCoordsSpecial(const platform::Rect& windowListRect) const;

    platform::Value::Array getWindowsForPID(int pid) const;
    platform::Value::Array getVisibleWindowsForPID(int pid) const;

    std::shared_ptr<SafariContext> safariContext();
    std::shared_ptr<ChromeContext> chromeContext();
    std::shared_ptr<FirefoxContext> firefoxContext();
    std::shared_ptr<KeynoteContext> keynoteContext();
    std::shared_ptr<PowerPoint2011Context> powerPoint2011Context();

    bool monitoringCycleInProgress() const { return monitoringCycleInProgress_; }
    void rescheduleMonitoringRightAway();
    // A cycle as soon as one can start: now when one is pending, right after the one in progress (or
    // the first check) otherwise. `done` runs once that cycle is over, its notifications posted; at
    // once when monitoring has not started. The cycles after it keep their one-second rhythm.
    void cycleRightAway(std::function<void()> done);
    PFPresentationMonitorDelegate* delegate() const { return delegate_; }
    void setDelegate(PFPresentationMonitorDelegate* delegate) { delegate_ = delegate; }
    // Timer target: starts a cycle.
    void monitorMode();

    PFPresentationDetector& detector() { return *detector_; }
    PFPresentationLauncher& launcher() { return *launcher_; }

    // Ends the monitor with its application contexts while the desktop they observe is still there
    // (the program's shut-down); a later instance() makes a new one.
    static void shutDown();

    // Test hooks: cycles completed so far, and a fresh monitor in place of the current one.
    std::uint64_t completedCycles() const { return completedCycles_; }
    static void resetForTesting();

  private:
    void rescheduleMonitoringTimer();
    void internalMonitorMode();
    void finishCycle(long previousIndex, bool ongoing);
    void slideshowDidStart();
    void slideshowDidStop();
    void post(const char* name);
    long lastSlideshowScreenIndex() const;
    template <class C>
    std::shared_ptr<C> context(std::shared_ptr<C>& cached, const char* bundleIdentifier);

    std::shared_ptr<platform::Timer> slideshowDetectionTimer_;
    long audienceScreenIndex_ = -1;
    int slideshowState_ = kStateUnknown;
    std::shared_ptr<ChromeContext> chromeContext_;
    std::shared_ptr<SafariContext> safariContext_;
    std::shared_ptr<FirefoxContext> firefoxContext_;
    std::shared_ptr<KeynoteContext> keynoteContext_;
    std::shared_ptr<PowerPoint2011Context> powerpoint2011Context_;
    int timeAfterUnpause_ = 0;
    // Cycles in a row, up to the last one, that found no slide show.
    int cyclesFoundNone_ = 0;
    bool lastEndDoubtful_ = false;
    bool isOnlineApp_ = false;
    bool monitoringCycleInProgress_ = false;
    bool monitoringStarted_ = false;
    std::optional<platform::desktop::RunningApplication> frontMostApp_;
    std::unique_ptr<PFPresentationDetector> detector_;
    std::unique_ptr<PFPresentationLauncher> launcher_;
    PFPresentationMonitorDelegate* delegate_ = nullptr;
    std::optional<platform::Clock::time_point> lastTimerInvocationTime_;
    std::uint64_t completedCycles_ = 0;
    // Asked for by cycleRightAway: those waiting for the next cycle to start, and those the cycle in
    // progress answers.
    std::vector<std::function<void()>> waitingForCycle_;
    std::vector<std::function<void()>> answeredByThisCycle_;
    // Answers that arrive after the monitor is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

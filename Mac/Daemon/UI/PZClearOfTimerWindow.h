#pragma once

#include <cstdint>
#include <functional>

#include "platform/core/NotificationCenter.h"

namespace platform::ui {
class Window;
}

// Keeps a window that opens where the timer window stands (a notice or the update window in the top
// right corner, the menu under the status item) in the presenter's sight while the timer counts.
// Either way keeps the window's own level and place while no timer window shows:
// - BelowTimer: a window the timer window covers moves below the timer's frame on the timer's screen,
//   following it as it moves; where there is no room (the timer fills its screen), it is raised
//   above the timer as with AboveTimer.
// - AboveTimer: the window is raised to the timer window's level, in front of it, while both show.
// Main thread only, as the windows are.
class PZClearOfTimerWindow {
  public:
    enum class Way { BelowTimer, AboveTimer };
    // `ownPlace` puts the window at its own place (nothing for a window that keeps where it is).
    PZClearOfTimerWindow(platform::ui::Window& window, Way way, std::function<void()> ownPlace = nullptr);
    ~PZClearOfTimerWindow();
    PZClearOfTimerWindow(const PZClearOfTimerWindow&) = delete;
    PZClearOfTimerWindow& operator=(const PZClearOfTimerWindow&) = delete;

    // Places the window now: at its own place and level, then clear of the timer window (raised only
    // once shown: call it again after showing). Also run whenever the timer window moves, shows or hides.
    void update();

    // The room between the timer's frame and a window placed below it.
    static constexpr double kGap = 8;

  private:
    platform::ui::Window& window_;
    Way way_;
    std::function<void()> ownPlace_;
    std::int64_t ownLevel_;
    platform::ObserverToken observer_{};
};

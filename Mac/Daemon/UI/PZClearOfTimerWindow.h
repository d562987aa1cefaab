#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/core/NotificationCenter.h"

namespace platform::ui {
class Window;
}

// Keeps a window that opens where the timer window stands (a notice or the update window in the top
// right corner, the menu under the status item, any window over the full-screen timer) in the
// presenter's sight while the timer counts. Every way keeps the window's own level and place while no
// timer window shows:
// - BelowTimer: a window the timer window covers moves below the timer's frame on the timer's screen,
//   following it as it moves; where there is no room (the timer fills its screen), it is raised
//   above the timer as with AboveTimer.
// - AboveTimer: the window is raised to the timer window's level, in front of it, while both show.
// - WhereCovered: the window keeps its place and is raised in front of the timer window only while
//   the timer covers part of it (the full-screen timer covers every window of its screen). It is
//   placed again whenever it shows, moves or changes its own level, so its owner need not call. A
//   timer the presenter drags over it stays in front, unless the timer fills its screen.
// A level the window's owner sets meanwhile becomes its own level. Main thread only, as the windows are.
class PZClearOfTimerWindow {
  public:
    enum class Way { BelowTimer, AboveTimer, WhereCovered };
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
    // `timerMoved`: the timer window moved, showed or changed level (not the window itself).
    void place(bool timerMoved);
    void placeClear(bool timerMoved);
    void lower();

    platform::ui::Window& window_;
    Way way_;
    std::function<void()> ownPlace_;
    std::int64_t ownLevel_;
    // The timer's level while the window is raised to it.
    std::optional<std::int64_t> raisedTo_;
    bool placing_ = false;
    platform::ObserverToken observer_{};
};

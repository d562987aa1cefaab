#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Value.h"

// Process-wide guard of the global swipe-navigation preference: for one scroll gesture it holds the
// value the scroll engine wants and puts the user's value back afterwards. A value changed and not
// yet put back is also remembered in the application's own preferences, so the next start restores
// it after a crash. That record stays until the user's value is on disk: a global domain that does
// not read at the gesture's end (another program caught writing it, a text it cannot hold) takes the
// value once a reading of it finds it whole again (one off the reading thread, the next gesture), at
// the latest at the program's end or the next start.
class ZRGestureSync2 {
  public:
    static constexpr const char* kSwipeKey = "AppleEnableSwipeNavigateWithScrolls";
    static constexpr const char* kDidChangeNotification = "AppleEnableSwipeNavigateWithScrollsDidChangeNotification";
    // Where the pending restore is remembered (the application's domain).
    static constexpr const char* kPendingDomain = "com.velmora.presenter";
    static constexpr const char* kPendingKey = "ZRSwipeNavigationPendingRestore";

    static ZRGestureSync2& instance();

    // Runs `call` on the guard's own thread, after every call posted before it. The scroll engine's
    // calls come from the main loop, which must not wait while the global domain is read (a large
    // one another program changed takes seconds) or written.
    void post(std::function<void(ZRGestureSync2&)> call);
    // Waits until every call posted so far has run.
    void finishPosted();
    // At the program's end: waits as finishPosted does, puts back a user's value that still waits
    // for the global domain to read, and later calls run where they are posted.
    void endPosting();

    void setEnable(bool enable);
    bool isEnabled();
    std::int32_t DisableReason();
    void setAppCurtainSwipe(bool value);
    void Restore();
    // At the program's start: puts back a value that an earlier run left changed (killed mid-gesture,
    // or ended while the global domain did not read), as the first scroll engine would.
    void restoreEarlierRun();
    std::int32_t state();

    // Announces a change of the preference (the distributed notification, with {"value": bool}).
    static std::function<void(bool)>& changeAnnouncer();
    // Back to a new guard (tests).
    void resetForTesting();

    // Readers of the system's mouse and trackpad preferences: -1 when unusable, else the value or
    // its default; the ones with an output answer 1 and store the value or the default.
    static std::int32_t SettingSwapLeftRightButton();
    static std::int32_t SettingDoubleClickSpeed(double* value);
    static std::int32_t SettingTrackpadScrollingSpeed(double* value);
    static std::int32_t SettingMouseScrollingSpeed(double* value);
    static std::int32_t SettingScrollBehavior();
    static std::int32_t SettingMomentumScroll();
    static std::int32_t SettingCurtainSwipe();
    static std::int32_t SettingTapBehavior();
    static std::int32_t SettingSecondaryClick();
    static std::int32_t SettingSecondaryClickBehavior(std::int32_t* value);
    static std::int32_t SettingLookUp();
    static std::int32_t Setting3FDrag();
    static std::int32_t SettingTrackingSpeed(double* value);
    static std::int32_t SettingScrollingDirection();
    static std::int32_t SettingScreenZoom();
    static std::int32_t SettingSmartZoom();
    static std::int32_t SettingRotate();
    static std::int32_t SettingTwoFingerHorizSwipe();
    static std::int32_t SettingThreeFingerHorizSwipe(std::int32_t* value);
    static std::int32_t SettingFourFingerHorizSwipe(std::int32_t* value);
    static std::int32_t SettingThreeFingerVertSwipe(std::int32_t* value);
    static std::int32_t SettingFourFingerVertSwipe(std::int32_t* value);
    static std::int32_t SettingTwoFingerLrEdgeSwipe();

  private:
    ZRGestureSync2() = default;
    void write(const platform::Value& value);
    void restoreLocked();
    void restorePendingFromEarlierRun();
    // Once the user's value is on disk: announced, and the crash-restore record dropped.
    void finishRestoreLocked();

    void runPosted();

    // The calls posted and not yet done, run one after another on a thread of the guard's own (made
    // with the first, outside any run loop, so each write is on disk when its call returns).
    std::mutex postMutex_;
    std::condition_variable postChanged_;
    std::deque<std::function<void(ZRGestureSync2&)>> posted_;
    bool running_ = false;
    bool postingEnded_ = false;
    std::thread poster_;
    std::recursive_mutex mutex_;
    bool mEnable = false;
    // The user's value as it stood (null when the preference was absent).
    platform::Value mUserValue;
    // The user's value was put back while the global domain did not read: it waits among the
    // domain's writes, and the crash-restore record stays, until it is on disk.
    std::atomic<bool> mRestoreWaiting{false};
    std::int32_t mAppCurtainSwipeState = 0;
};

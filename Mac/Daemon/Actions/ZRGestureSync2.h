#pragma once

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
// it after a crash.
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
    // At the program's end: waits as finishPosted does, and later calls run where they are posted.
    void endPosting();

    void setEnable(bool enable);
    bool isEnabled();
    std::int32_t DisableReason();
    void setAppCurtainSwipe(bool value);
    void Restore();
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
    std::int32_t mAppCurtainSwipeState = 0;
};

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class ZRInjector;
namespace platform {
class Timer;
}

// A gesture source over a virtual touch surface, with the injector of the running system.
class ZR650xGesture {
  public:
    ZR650xGesture(double unitInches, double widthInches, double heightInches, double resX, double resY);
    virtual ~ZR650xGesture();
    ZR650xGesture(const ZR650xGesture&) = delete;
    ZR650xGesture& operator=(const ZR650xGesture&) = delete;

    void injectMissionControl();
    void injectLaunchPad();
    // None on systems too old for gesture events; every injection then does nothing.
    ZRInjector* injector() const { return _injector.get(); }

  protected:
    double _unitInches, _widthInches, _heightInches;
    double _resX, _resY;
    std::unique_ptr<ZRInjector> _injector;
};

// Turns relative motion samples into what a trackpad's two-finger scroll produces: phased pixel
// scrolls with their companion swipe gestures, accelerated by finger speed, repeated every 11 ms
// while the button is held and faded once samples stop, with optional momentum after the release.
// Runs on the thread whose run loop it was first fed on (the main thread).
class ZR650xGesture_2FingerScroll : public ZR650xGesture {
  public:
    // Gesture event types of a sample.
    enum : std::int32_t { kBegin = 1, kChange = 2, kEnd = 3 };

    ZR650xGesture_2FingerScroll(double unitInches, double widthInches, double heightInches, double resX,
                                double resY);
    ~ZR650xGesture_2FingerScroll() override;

    // One sample: motion in counts, the period since the previous sample in milliseconds.
    void onGestureScrollEvent(std::int32_t gestureId, std::int32_t eventType, std::int32_t dx, std::int32_t dy,
                              std::int32_t period);

    void setScrollSpeed(double speed) { _scrollSpeed = speed; }
    void setScrollInertia(bool inertia) { _scrollingInertia = inertia; }
    void setNaturalScroll(bool natural) { _naturalScrolling = natural; }
    void setHorizontalNaturalScroll(bool natural) { _horizontalNaturalScrolling = natural; }
    void setCurtainSwipe(bool curtainSwipe) { _curtainSwipe = curtainSwipe; }
    void setNumberTimerInvocationsToStartDecay(std::int32_t ticks) { _numberTimerInvocationsToStartDecay = ticks; }
    double speedMultiplier() const { return _speedMultiplier; }
    void setSpeedMultiplier(double multiplier) { _speedMultiplier = multiplier; }

    // Ends a gesture that is still being repeated.
    void stopPendingGesture();
    // Makes a pending momentum step the last one and runs it now.
    void StopWheelInertia();

    // State a caller (and a test) can observe.
    bool repeating() const;
    double fadeFactor() const { return _exponentialDecay; }
    bool momentumPending() const { return _wheelInertiaCallbackTime != 0; }
    // Momentum speed in pixels per 10 ms on each axis.
    double wheelInertiaX() const { return _wheelInertiaX; }
    double wheelInertiaY() const { return _wheelInertiaY; }
    double wheelVerticalDistance() const { return _wheelVerticalDistance; }

    // The gain for a finger speed in inches per second, scaled by the scroll speed.
    double gainForSpeed(double inchesPerSecond) const;
    // 1 for motion along one axis, less for diagonal motion (0 without motion).
    static double multiplierBasedOnOrthagonalityAndSpeed(double vx, double vy);

  private:
    void scheduledGestureScrollEvent(std::int32_t gestureId, std::int32_t eventType, std::int32_t dx,
                                     std::int32_t dy, std::int32_t period);
    void onScrollTimer();
    void stopScrollTimer();
    void scroll(double px, double py, double xInches, double yInches, std::int32_t phase, std::int32_t momentum,
                std::uint64_t timestamp);
    void processWheelInertia(std::uint64_t dueTime);
    void requestWheelInertiaCallback(std::uint64_t intervalNs, std::uint64_t now, const char* why);
    void processWheelInertiaCallback(std::int32_t identifier);

    std::int32_t _microsecondsPerPeriod = 1000;
    std::uint64_t _lastGestureEventInNanoseconds = 0;
    double _scrollVelocityX = 0, _scrollVelocityY = 0;
    double _scrollVelocityXSmoothedForAccel = 0, _scrollVelocityYSmoothedForAccel = 0;
    double _wheelInertiaX = 0, _wheelInertiaY = 0;
    double _wheelVerticalDistance = 0;
    std::int32_t _wheelInertiaBoost = 0;
    std::int32_t _wheelScrollPhase = 0;
    std::int32_t _wheelInertiaPhase = 0;
    bool _wheelInertiaTerminate = false;
    std::int32_t _wheelInertiaCallbacksActive = 0;
    std::int32_t _wheelInertiaCallbackIdentifier = 0;
    std::uint64_t _wheelInertiaCallbackTime = 0;
    bool _localAppCurtainSwipe = true;
    bool _scrollingInertia = true;
    double _scrollSpeed = 1.0;
    std::int32_t _lastDx = 0, _lastDy = 0, _lastPeriod = 0;
    bool _naturalScrolling = false;
    bool _horizontalNaturalScrolling = false;
    bool _curtainSwipe = false;
    std::int32_t _nextScrollGestureId = 0, _nextScrollEventType = 5, _nextScrollDx = 0, _nextScrollDy = 0,
                 _nextScrollPeriod = 0;
    std::shared_ptr<platform::Timer> _scrollTimer;
    std::int32_t _numberTimerInvocationsToStartDecay = 5;
    std::int32_t _noReportsForHowManyTimerInvocations = 0;
    double _exponentialDecay = 1.0;
    double _speedMultiplier = 1.0;
    std::recursive_mutex _lock;
};

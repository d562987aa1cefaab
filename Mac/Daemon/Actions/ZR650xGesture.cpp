#include "Actions/ZR650xGesture.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Actions/ZRGestureSync2.h"
#include "Actions/ZRInjector.h"
#include "Actions/ZRInjectorFactory.h"
#include "platform/core/Timer.h"

namespace {

constexpr auto kRepeatInterval = std::chrono::microseconds(11000);
constexpr std::uint64_t kMomentumIntervalNs = 12000000;
constexpr double kMomentumStepSeconds = 0.012;
constexpr double kMomentumDecay = 0.955;
constexpr const char* kMomentumSelector = "processWheelInertiaCallback:";

// Finger speed (inches per second) to gain; above the last point the gain stays at its value.
constexpr double kGainCurve[][2] = {{0.0, 4.0}, {0.3, 8.0}, {20.0, 30.0}, {100.0, 4.0}};

double sign(double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; }

}  // namespace

ZR650xGesture::ZR650xGesture(double unitInches, double widthInches, double heightInches, double resX, double resY)
    : _unitInches(unitInches),
      _widthInches(widthInches),
      _heightInches(heightInches),
      _resX(resX),
      _resY(resY),
      _injector(ZRInjectorFactory::newInjectorWithUnit(unitInches, widthInches, heightInches)) {}

ZR650xGesture::~ZR650xGesture() = default;

void ZR650xGesture::injectMissionControl() { ZRInjector::InjectMissionControl(); }

void ZR650xGesture::injectLaunchPad() { ZRInjector::InjectLaunchpad(); }

ZR650xGesture_2FingerScroll::ZR650xGesture_2FingerScroll(double unitInches, double widthInches,
                                                         double heightInches, double resX, double resY)
    : ZR650xGesture(unitInches, widthInches, heightInches, resX, resY) {
    // The guard's calls run on its own thread: the main loop never reads or writes the global domain.
    ZRGestureSync2::instance().post([](ZRGestureSync2& guard) { guard.setEnable(true); });
}

ZR650xGesture_2FingerScroll::~ZR650xGesture_2FingerScroll() {
    // Its owner may go with the release, before the tick that would end the gesture: end it now, so
    // the scroll and swipe are closed and the swipe-navigation preference is put back. A pending
    // momentum step goes with the engine.
    if (repeating()) {
        stopScrollTimer();
        _nextScrollEventType = kEnd;
        scheduledGestureScrollEvent(_nextScrollGestureId, kEnd, 0, 0, _lastPeriod);
    }
    platform::cancelPreviousPerformRequests(this);
}

bool ZR650xGesture_2FingerScroll::repeating() const { return _scrollTimer && _scrollTimer->isValid(); }

void ZR650xGesture_2FingerScroll::stopScrollTimer() {
    if (_scrollTimer) _scrollTimer->invalidate();
    _scrollTimer.reset();
}

double ZR650xGesture_2FingerScroll::gainForSpeed(double v) const {
    constexpr std::size_t n = std::size(kGainCurve);
    double g = kGainCurve[n - 1][1];
    for (std::size_t i = 1; i < n; ++i) {
        if (v <= kGainCurve[i][0]) {
            const double x0 = kGainCurve[i - 1][0], y0 = kGainCurve[i - 1][1];
            const double x1 = kGainCurve[i][0], y1 = kGainCurve[i][1];
            g = v <= x0 ? y0 : y0 + (y1 - y0) * (v - x0) / (x1 - x0);
            break;
        }
    }
    return (g - 1.0) * _scrollSpeed + 1.0;
}

double ZR650xGesture_2FingerScroll::multiplierBasedOnOrthagonalityAndSpeed(double vx, double vy) {
    const double c = std::sqrt(vx * vx + vy * vy);
    if (c == 0) return 0;
    // Pi as the single-precision constant, widened.
    const double d = std::atan((2.0 - 1.0 / c) * 6.14205039) / static_cast<double>(3.1415927f) + 0.5;
    return d + (1.0 - d) * std::fabs(std::fabs(vx) - std::fabs(vy)) / c;
}

void ZR650xGesture_2FingerScroll::onGestureScrollEvent(std::int32_t gestureId, std::int32_t eventType,
                                                       std::int32_t dx, std::int32_t dy, std::int32_t period) {
    _nextScrollGestureId = gestureId;
    _nextScrollEventType = eventType;
    _nextScrollDx = dx;
    _nextScrollDy = dy;
    _nextScrollPeriod = period;
    _noReportsForHowManyTimerInvocations = 0;
    if (repeating()) {
        // The timer injects it; a fresh sample brings a faded repeat back towards full strength.
        _exponentialDecay = _exponentialDecay < 0.99 ? _exponentialDecay + (1.0 - _exponentialDecay) * 0.3 : 1.0;
        return;
    }
    scheduledGestureScrollEvent(gestureId, eventType, dx, dy, period);
    if (eventType == kBegin) _nextScrollEventType = kChange;
    _noReportsForHowManyTimerInvocations = 0;
    _exponentialDecay = 1.0;
    _scrollTimer = platform::Timer::scheduled(kRepeatInterval, true, [this](platform::Timer&) { onScrollTimer(); });
}

void ZR650xGesture_2FingerScroll::onScrollTimer() {
    if (_nextScrollEventType == kEnd) {
        stopScrollTimer();
    } else if (++_noReportsForHowManyTimerInvocations >= _numberTimerInvocationsToStartDecay) {
        _exponentialDecay *= 0.15;
    }
    scheduledGestureScrollEvent(_nextScrollGestureId, _nextScrollEventType, _nextScrollDx, _nextScrollDy,
                                _nextScrollPeriod);
}

void ZR650xGesture_2FingerScroll::stopPendingGesture() {
    if (_nextScrollEventType != kChange) return;
    stopScrollTimer();
    _nextScrollEventType = kEnd;
    scheduledGestureScrollEvent(_nextScrollGestureId, kEnd, 0, 0, _lastPeriod);
}

void ZR650xGesture_2FingerScroll::scroll(double px, double py, double xInches, double yInches, std::int32_t phase,
                                         std::int32_t momentum, std::uint64_t timestamp) {
    if (_injector)
        _injector->InjectScrollX(px, py, xInches, yInches, phase, momentum, timestamp, _localAppCurtainSwipe, true);
}

void ZR650xGesture_2FingerScroll::scheduledGestureScrollEvent(std::int32_t, std::int32_t e, std::int32_t dx,
                                                              std::int32_t dy, std::int32_t p) {
    double X = _speedMultiplier * dx;
    if (_horizontalNaturalScrolling) X = -X;
    double Y = _naturalScrolling ? -static_cast<double>(dy) : static_cast<double>(dy);
    if (e == kEnd) {
        X = _lastDx;
        Y = _lastDy;
        p = _lastPeriod;
    } else {
        _lastDx = static_cast<std::int32_t>(X);
        _lastDy = static_cast<std::int32_t>(Y);
        _lastPeriod = p;
    }
    const double f = _exponentialDecay;
    const double Xd = X * f, Yd = Y * f;
    const double XI = Xd / _resX, YI = Yd / _resY;
    const double t = static_cast<double>(p) * _microsecondsPerPeriod / 1000000.0;
    const bool horizontal = std::fabs(X) > std::fabs(Y);

    const auto advance = static_cast<std::uint64_t>(static_cast<std::int64_t>(p) * _microsecondsPerPeriod * 1000);
    if (e == kBegin) {
        ZRGestureSync2::instance().post(
            [value = _curtainSwipe](ZRGestureSync2& guard) { guard.setAppCurtainSwipe(value); });
        _lastGestureEventInNanoseconds = upTimeInNanoSeconds();
    } else if (e == kEnd) {
        ZRGestureSync2::instance().post([](ZRGestureSync2& guard) { guard.Restore(); });
        _lastGestureEventInNanoseconds += advance;
    } else {
        _lastGestureEventInNanoseconds += advance;
    }
    const std::uint64_t timestamp = _lastGestureEventInNanoseconds;

    if (_injector)
        _injector->InjectAppSwipeWithActiontime(timestamp, e == kEnd, e == kEnd, horizontal, Xd, Yd, XI, YI);

    // Vertical travel of the gesture, which sizes the momentum boost.
    double increment;
    if (e == kBegin) {
        _scrollVelocityX = _scrollVelocityY = 0;
        _scrollVelocityXSmoothedForAccel = _scrollVelocityYSmoothedForAccel = 0;
        _wheelInertiaX = _wheelInertiaY = 0;
        _wheelVerticalDistance = 0;
        increment = !horizontal && Yd != 0 ? sign(Yd) : 0;
    } else if (e == kEnd) {
        increment = 0;
    } else {
        increment = Yd;
        if (Yd != 0 && (Yd > 0) != (_wheelVerticalDistance > 0)) _wheelVerticalDistance = 0;
    }
    _wheelVerticalDistance += increment * _unitInches;

    // Only the dominant axis moves.
    if (horizontal) {
        _scrollVelocityX = t != 0 ? XI / std::max(_widthInches, _heightInches) / t * _unitInches : 0;
        _scrollVelocityY = 0;
    } else {
        _scrollVelocityX = 0;
        _scrollVelocityY = t != 0 ? YI / _widthInches / t * _unitInches : 0;
    }
    auto smooth = [](double v, double& s) {
        s = 0.01 * v + 0.99 * s;
        if (std::fabs(v) > std::fabs(s)) s = v;
    };
    smooth(_scrollVelocityX, _scrollVelocityXSmoothedForAccel);
    smooth(_scrollVelocityY, _scrollVelocityYSmoothedForAccel);
    const double orthogonality = multiplierBasedOnOrthagonalityAndSpeed(_scrollVelocityX, _scrollVelocityY);
    _scrollVelocityX *= orthogonality;
    _scrollVelocityY *= orthogonality;

    const double screenX = gainForSpeed(std::fabs(_scrollVelocityXSmoothedForAccel)) * _scrollVelocityX;
    const double screenY = gainForSpeed(std::fabs(_scrollVelocityYSmoothedForAccel)) * _scrollVelocityY;
    const double px = screenX * 100 * t, py = screenY * 100 * t;
    const double xInches = std::fabs(_scrollVelocityX * t), yInches = std::fabs(_scrollVelocityY * t);

    if (e == kEnd) {
        if (_wheelScrollPhase != 0) {
            scroll(px, py, xInches, yInches, 4, 0, timestamp);
            _wheelScrollPhase = 0;
        }
        if (_scrollingInertia && px * px + py * py > 4) {
            _wheelInertiaX = px;
            _wheelInertiaY = py;
            const auto boost = static_cast<std::int32_t>(
                std::min({10.0, std::fabs(py) / 10.0, 5.0 * std::fabs(_wheelVerticalDistance)}));
            if (boost > _wheelInertiaBoost) _wheelInertiaBoost = boost;
            if (_wheelInertiaCallbackTime == 0) {
                _wheelInertiaTerminate = false;
                _wheelInertiaPhase = 0;
                requestWheelInertiaCallback(kMomentumIntervalNs, upTimeInNanoSeconds(),
                                            "because we are handling a scroll");
            }
        }
        return;
    }
    if ((px != 0 || py != 0) && _wheelInertiaCallbackTime == 0) {
        _wheelScrollPhase = _wheelScrollPhase == 0 ? 1 : 2;
        scroll(px, py, xInches, yInches, _wheelScrollPhase, 0, timestamp);
    }
}

void ZR650xGesture_2FingerScroll::processWheelInertia(std::uint64_t dueTime) {
    _wheelInertiaPhase = _wheelInertiaPhase == 0 ? 1 : 2;
    if (_wheelInertiaBoost > 0) {
        _wheelInertiaX /= kMomentumDecay;
        _wheelInertiaY /= kMomentumDecay;
        --_wheelInertiaBoost;
    } else {
        for (double* v : {&_wheelInertiaX, &_wheelInertiaY})
            *v = std::fabs(*v) / (std::fabs(*v) + 0.07) * kMomentumDecay * *v;
    }
    double dx = 0, dy = 0;
    if (_wheelInertiaTerminate || (std::fabs(_wheelInertiaX) <= 0.04 && std::fabs(_wheelInertiaY) <= 0.04)) {
        _wheelInertiaPhase = 3;
    } else {
        dx = _wheelInertiaX * 100 * kMomentumStepSeconds;
        dy = _wheelInertiaY * 100 * kMomentumStepSeconds;
        requestWheelInertiaCallback(kMomentumIntervalNs, upTimeInNanoSeconds(), "to continue inertia");
    }
    scroll(dx, dy, std::fabs(_wheelInertiaX * kMomentumStepSeconds), std::fabs(_wheelInertiaY * kMomentumStepSeconds),
           0, _wheelInertiaPhase, dueTime);
}

void ZR650xGesture_2FingerScroll::requestWheelInertiaCallback(std::uint64_t intervalNs, std::uint64_t now,
                                                              const char*) {
    if (_wheelInertiaCallbackTime != 0) ++_wheelInertiaCallbackIdentifier;  // the pending one becomes stale
    ++_wheelInertiaCallbacksActive;
    _wheelInertiaCallbackTime = now + intervalNs;
    const std::int32_t identifier = _wheelInertiaCallbackIdentifier;
    const double seconds = static_cast<double>(intervalNs) / 1e9;
    const auto delay = std::chrono::duration_cast<platform::Clock::duration>(
        std::chrono::duration<double>(seconds > 0 ? seconds : 0.0001));
    platform::performAfterDelay(this, kMomentumSelector, delay,
                                [this, identifier] { processWheelInertiaCallback(identifier); });
}

void ZR650xGesture_2FingerScroll::processWheelInertiaCallback(std::int32_t identifier) {
    std::lock_guard lock(_lock);
    if (identifier != _wheelInertiaCallbackIdentifier || _wheelInertiaCallbackTime == 0) return;
    const std::uint64_t due = _wheelInertiaCallbackTime;
    _wheelInertiaCallbackTime = 0;
    ++_wheelInertiaCallbackIdentifier;
    processWheelInertia(due);
    --_wheelInertiaCallbacksActive;
}

void ZR650xGesture_2FingerScroll::StopWheelInertia() {
    std::lock_guard lock(_lock);
    if (_wheelInertiaCallbackTime == 0) return;
    ++_wheelInertiaCallbackIdentifier;
    _wheelInertiaCallbackTime = upTimeInNanoSeconds();
    _wheelInertiaTerminate = true;
    processWheelInertiaCallback(_wheelInertiaCallbackIdentifier);
}

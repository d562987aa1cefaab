#include "Actions/ZRInjector.h"

#include <chrono>
#include <cmath>
#include <memory>

#include "Actions/ZRPreferences.h"
#include "platform/core/Clock.h"
#include "platform/desktop/Desktop.h"

namespace desktop = platform::desktop;

namespace {

// Process-wide scroll, swipe and touch-frame state, shared by every injector on the main thread.
struct SharedState {
    std::unique_ptr<HysteresisSwitch> hysteresis;
    bool phasedScrollActive = false;
    bool inInertiaPhase = false;
    bool appSwipeActive = false;
    bool appSwipeHorizontal = false;
    bool sentTouchData = false;
    double centerX = 0, centerY = 0;
};

SharedState& shared() {
    static SharedState s;
    return s;
}

constexpr std::int32_t kGesture = 29;
constexpr std::int32_t kBegin = 61, kEnd = 62;

double sign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

}  // namespace

std::uint64_t upTimeInNanoSeconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(platform::clock().now().time_since_epoch()).count());
}

void HysteresisSwitch::decay() {
    const std::uint64_t now = upTimeInNanoSeconds();
    if (now < _lasttime) return;
    const double factor = std::exp(-(static_cast<double>(now - _lasttime) / 1e9) / _timeConstant);
    _first *= factor;
    _second *= factor;
    _lasttime = now;
}

void HysteresisSwitch::progressFirst(double amount) {
    decay();
    _first += amount * _priorityRatio;
    if (_active != 1 && _first >= _ratio * _second) _active = 1;
}

void HysteresisSwitch::progressSecond(double amount) {
    decay();
    _second += amount;
    if (_active != 2 && _second >= _ratio * _first) _active = 2;
}

void HysteresisSwitch::endFirst() {
    _first = 0;
    if (_active == 1) _active = 0;
}

void HysteresisSwitch::endSecond() {
    _second = 0;
    if (_active == 2) _active = 0;
}

ZRInjector::ZRInjector(double unit, double width, double height) : unit_(unit), width_(width), height_(height) {
    hysteresisSwitchPhasedUnphased();
}

HysteresisSwitch& ZRInjector::hysteresisSwitchPhasedUnphased() {
    if (!shared().hysteresis) shared().hysteresis = std::make_unique<HysteresisSwitch>(2.0, 0.3, 4.0);
    return *shared().hysteresis;
}

bool ZRInjector::phasedScrollActive() { return shared().phasedScrollActive; }
bool ZRInjector::appSwipeActive() { return shared().appSwipeActive; }
void ZRInjector::resetSharedStateForTesting() { shared() = SharedState{}; }

void ZRInjector::frameStart() { shared().sentTouchData = false; }

void ZRInjector::frameEndTime(std::uint64_t endTime, std::uint64_t fingertime, const std::vector<TouchPoint>& fingers,
                              std::int32_t fingercount) {
    auto& s = shared();
    if (s.sentTouchData) return;
    if (!fingers.empty()) {
        double sx = 0, sy = 0;
        for (const auto& f : fingers) {
            sx += f.x;
            sy += f.y;
        }
        s.centerX = sx / static_cast<double>(fingers.size());
        s.centerY = sy / static_cast<double>(fingers.size());
    }
    InjectEventType(kGesture, 0, 0, endTime, fingertime, fingers, fingercount, 0, 0, 0, 0, 0, 0, 0, 0, s.centerX,
                    s.centerY);
}

void ZRInjector::InjectEventType(std::int32_t, std::int32_t, std::int32_t, std::uint64_t, std::uint64_t,
                                 const std::vector<TouchPoint>&, std::int32_t, std::int32_t, std::uint32_t,
                                 std::uint16_t, double, double, double, double, double, double, double) {
    shared().sentTouchData = true;
}

void ZRInjector::InjectMouseRelativeEventX(double dx, double dy, std::uint32_t eventType) {
    if (silentPlayback_) return;
    const platform::Point p0 = desktop::createNullEvent().location;
    const platform::Point candidates[] = {{p0.x + dx, p0.y + dy}, {p0.x, p0.y + dy}, {p0.x + dx, p0.y}};
    for (const auto& target : candidates) {
        if (!desktop::screenAtPoint(target)) continue;
        desktop::postEvent(desktop::EventTap::HID,
                           desktop::createMouseEvent(desktop::SourceKind::None, eventType, target, 0));
        return;
    }
}

void ZRInjector::InjectScrollX(double x, double y, double xInches, double yInches, std::int32_t P, std::int32_t M,
                               std::uint64_t timestamp, bool pageswipe, bool applyHysteresis) {
    auto& s = shared();
    const std::uint64_t modifierFlags = desktop::currentModifierFlags();
    if (natural_)
        y = -y;
    else
        x = -x;

    if (P == 4) {
        if (!s.phasedScrollActive) return;
    } else if (P >= 1 && P <= 3) {
        if (applyHysteresis && hysteresisSwitchPhasedUnphased().doingSecond()) return;
        if (P == 1 && s.phasedScrollActive)
            P = 2;
        else if (P == 2 && !s.phasedScrollActive)
            P = 1;
    } else if (P == 0) {
        if (applyHysteresis) {
            hysteresisSwitchPhasedUnphased().progressSecond(std::fabs(xInches) + std::fabs(yInches));
            if (hysteresisSwitchPhasedUnphased().doingFirst()) return;
        }
        if (s.appSwipeActive)
            InjectAppSwipeWithActiontime(timestamp, true, false, s.appSwipeHorizontal, 0, 0, 0, 0);
        if (s.phasedScrollActive) InjectScrollX(0, 0, 0, 0, 4, 0, timestamp, false, applyHysteresis);
    }
    // A wheel event never interleaves with a running phased or momentum scroll.
    if (P == 0 && M == 0 && (s.inInertiaPhase || s.phasedScrollActive)) return;

    if (P == 0 || P == 1) {
        const auto toggle = ZRPreferences::read()("com.apple.universalaccess", "closeViewScrollWheelToggle");
        fullScreenZoom_ = (toggle.isBool() || toggle.isNumber()) && toggle.boolValue();
        const auto modifier = ZRPreferences::read()("com.apple.universalaccess", "closeViewScrollWheelModifiersInt");
        zoomModifier_ = modifier.isNumber() ? static_cast<std::int32_t>(modifier.integerValue()) : 0x40000;
    }
    if (M == 1 || P == 1) {
        scrollRemainderX_ = scrollRemainderY_ = 0;
        scrollXLastDir_ = scrollYLastDir_ = 0;
    }
    scrollRemainderX_ += x;
    scrollRemainderY_ += y;
    const double IX = std::trunc(scrollRemainderX_);
    const double IY = std::trunc(scrollRemainderY_);
    scrollRemainderX_ -= IX;
    scrollRemainderY_ -= IY;
    const bool moved = IX != 0 || IY != 0;
    if (!moved && (M == 2 || P == 1 || P == 2)) return;

    if (moved && (P == 1 || P == 2)) s.phasedScrollActive = true;
    if (P == 4) s.phasedScrollActive = false;
    s.inInertiaPhase = M == 1 || M == 2;

    struct Axis {
        double delta, inches, whole;
        double& lastDir;
        double& pixels;
        double& wheelInches;
        double line = 0;
        std::int64_t intLine = 0;
        std::int64_t fixedLine = 0;
    };
    Axis axes[2] = {{x, xInches, IX, scrollXLastDir_, scrollXAccumulatedPixelMotion_, scrollXAccumulatedWheelInches_},
                    {y, yInches, IY, scrollYLastDir_, scrollYAccumulatedPixelMotion_, scrollYAccumulatedWheelInches_}};
    for (auto& a : axes) {
        // A new direction starts the line accumulation afresh.
        if (a.lastDir == 0 || (a.delta < 0 && a.lastDir > 0) || (a.delta >= 0 && a.lastDir < 0)) {
            a.pixels = 0;
            a.wheelInches = 0;
        }
        a.lastDir = a.delta < 0 ? -1.0 : 1.0;
        a.pixels += a.delta;
        a.wheelInches += a.inches;
        if (a.whole != 0 && (a.inches >= 0.02 || a.wheelInches > 0.06)) {
            a.line = a.pixels / 10;
            a.pixels = 0;
            a.wheelInches = 0;
        }
        a.intLine = static_cast<std::int64_t>(std::trunc(a.line));
        if (a.intLine == 0 && a.line != 0) a.intLine = static_cast<std::int64_t>(a.lastDir);
        a.fixedLine = static_cast<std::int64_t>(std::round(a.line)) * 65536;
    }

    auto event = desktop::createScrollWheelEvent(desktop::SourceKind::None, desktop::ScrollUnits::Pixel, 2,
                                                 static_cast<std::int32_t>(IY), static_cast<std::int32_t>(IX));
    const bool zoomKey = zoomModifier_ == 0x40000 || zoomModifier_ == 0x80000 || zoomModifier_ == 0x100000;
    if (fullScreenZoom_ && zoomKey && (modifierFlags & 0x1E0000) == static_cast<std::uint64_t>(zoomModifier_))
        event.setIntegerField(55, 28);
    event.setIntegerField(99, pageswipe ? P : 0);
    event.setIntegerField(123, M);
    event.setIntegerField(137, natural_ ? 1 : 0);
    event.setIntegerField(11, axes[1].intLine);
    event.setIntegerField(12, axes[0].intLine);
    event.setIntegerField(93, axes[1].fixedLine);
    event.setIntegerField(94, axes[0].fixedLine);
    event.setIntegerField(96, static_cast<std::int64_t>(IY));
    event.setIntegerField(97, static_cast<std::int64_t>(IX));
    event.timestamp = upTimeInNanoSeconds();
    if (!silentPlayback_) desktop::postEvent(desktop::EventTap::HID, event);
}

void ZRInjector::sendAppSwipeEvent(std::uint64_t t, std::int32_t subtype, std::int32_t begend, std::int32_t state,
                                   std::uint32_t mask, std::uint16_t motion, double dx, double dy) {
    InjectEventType(kGesture, subtype, begend, t, t, {}, 0, state, mask, motion, dx, dy, 0, 0, 0, 0, 0);
}

void ZRInjector::InjectAppSwipeWithActiontime(std::uint64_t t, bool end, bool deliberateEnd, bool horizontal,
                                              double dx, double dy, double xInches, double yInches) {
    auto& s = shared();
    const std::uint32_t mask = horizontal ? (dx > 0 ? 8 : 4) : (dy > 0 ? 1 : 2);
    const std::uint16_t motion = horizontal ? 1 : 2;
    auto& hysteresis = hysteresisSwitchPhasedUnphased();
    if (deliberateEnd) {
        hysteresis.endFirst();
    } else {
        hysteresis.progressFirst(std::fabs(xInches) + std::fabs(yInches));
        if (!end && hysteresis.doingSecond()) return;
    }
    if (s.appSwipeActive) {
        if (end) {
            s.appSwipeActive = false;
            sendAppSwipeEvent(t, 6, kEnd, 4, mask, motion, 0, 0);
            sendAppSwipeEvent(t, 6, 0, 4, mask, motion, 0, 0);
        } else {
            sendAppSwipeEvent(t, 6, 0, 2, mask, motion, -dx, dy);
        }
        return;
    }
    if (end || (std::fabs(dx) < 0.1 && std::fabs(dy) < 0.1)) return;
    s.appSwipeActive = true;
    s.appSwipeHorizontal = horizontal;
    const double sx = horizontal ? -sign(dx) : 0;
    const double sy = horizontal ? 0 : sign(dy);
    sendAppSwipeEvent(t, 0, 0, 1, mask, motion, sx, sy);
    sendAppSwipeEvent(t, 6, kBegin, 1, mask, motion, sx, sy);
    sendAppSwipeEvent(t, 6, 0, 1, mask, motion, sx, sy);
}

void ZRInjector::sendTwoPhase(std::uint64_t actiontime, std::uint64_t fingertime,
                              const std::vector<TouchPoint>& fingers, std::int32_t fingercount, std::int32_t state,
                              std::uint32_t swipemask, std::int32_t subtype, std::uint16_t motion, double dx,
                              double dy, double cx, double cy) {
    auto send = [&](std::int32_t begend, double vdx, double vdy) {
        InjectEventType(kGesture, subtype, begend, actiontime, fingertime, fingers, fingercount, state, swipemask,
                        motion, vdx, vdy, 0, 0, 0, cx, cy);
    };
    if (state == 1) {
        send(kBegin, dx, dy);
        send(0, dx, dy);
    } else if (state == 2) {
        send(0, dx, dy);
    } else if (state == 4 || state == 8) {
        send(kEnd, 0, 0);
    }
}

void ZRInjector::InjectZoomWithactiontime(std::uint64_t actiontime, std::uint64_t fingertime,
                                          const std::vector<TouchPoint>& fingers, std::int32_t fingercount,
                                          std::int32_t state, std::uint32_t swipemask, double scaleFactor, double cx,
                                          double cy) {
    sendTwoPhase(actiontime, fingertime, fingers, fingercount, state, swipemask, 8, 3, scaleFactor, 0, cx, cy);
}

void ZRInjector::InjectRotateWithActiontime(std::uint64_t actiontime, std::uint64_t fingertime,
                                            const std::vector<TouchPoint>& fingers, std::int32_t fingercount,
                                            std::int32_t state, std::uint32_t swipemask, double rotation, double cx,
                                            double cy) {
    sendTwoPhase(actiontime, fingertime, fingers, fingercount, state, swipemask, 5, 4, 0, rotation, cx, cy);
}

void ZRInjector::InjectSmartZoom() { InjectEventType(kGesture, 22, 0, 0, 0, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

void ZRInjector::PostKeyboardEvent(desktop::SourceKind source, std::uint16_t virtualKey, std::uint64_t flags,
                                   bool keyDown) {
    auto event = desktop::createKeyboardEvent(source, virtualKey, keyDown);
    event.flags |= flags;
    desktop::postEvent(desktop::EventTap::HID, event);
}

namespace {
void pressShortcut(std::uint16_t virtualKey, std::uint64_t flags) {
    ZRInjector::PostKeyboardEvent(desktop::SourceKind::None, virtualKey, flags, true);
    ZRInjector::PostKeyboardEvent(desktop::SourceKind::None, virtualKey, flags, false);
}
}  // namespace

void ZRInjector::InjectDictionaryLookup() {
    if (!silentPlayback_) pressShortcut(2, 0x140000);
}
void ZRInjector::InjectMoveToLeftSpace() { pressShortcut(123, 0x40000); }
void ZRInjector::InjectMoveToRightSpace() { pressShortcut(124, 0x40000); }
void ZRInjector::InjectMoveToRightApplication() {
    PostKeyboardEvent(desktop::SourceKind::CombinedSessionState, 48, 0x100000, true);
    platform::clock().sleepFor(std::chrono::milliseconds(100));
    PostKeyboardEvent(desktop::SourceKind::CombinedSessionState, 48, 0x100000, false);
}

void ZRInjector::InjectMissionControl() { desktop::workspaceLaunchApplicationWithBundleIdentifier("com.apple.exposelauncher", {}); }
void ZRInjector::InjectAppExpose() { desktop::workspaceLaunchApplicationWithBundleIdentifier("com.apple.exposelauncher", {"2"}); }
void ZRInjector::InjectShowDesktop() { desktop::workspaceLaunchApplicationWithBundleIdentifier("com.apple.exposelauncher", {"1"}); }
void ZRInjector::InjectLaunchpad() { desktop::workspaceLaunchApplicationWithBundleIdentifier("com.apple.launchpad.launcher", {}); }
void ZRInjector::InjectDashboard() { desktop::workspaceLaunchApplicationWithBundleIdentifier("com.apple.dashboardlauncher", {}); }

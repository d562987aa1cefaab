#include "Actions/ZR650xGesture_FreePan.h"

#include <cmath>

#include "Actions/ZRInjector.h"
#include "Actions/ZRInjectorFactory.h"
#include "Utils/PZAdditions.h"

namespace {

constexpr double kBeginDistance = 20.0;      // counts
constexpr std::int32_t kBeginHoldMs = 501;   // a hold this long begins the scroll even without motion
constexpr std::int32_t kSmartZoomMaxMs = 500;

}  // namespace

ZR650xGesture_FreePan::ZR650xGesture_FreePan(ZROrlentaDevice* device)
    : ZRGestureHandlerBase(device),
      _Gesture2FingerScrollHandler(std::make_unique<ZR650xGesture_2FingerScroll>(2, 2, 2, 800, 800)) {}

ZR650xGesture_FreePan::~ZR650xGesture_FreePan() = default;

void ZR650xGesture_FreePan::setupDevice(ZROrlentaDevice*, const platform::Value::Dictionary& pidDict) {
    const bool natural = pidDict.count("scrollDirectionNatural") ? boolForKey(pidDict, "scrollDirectionNatural") : true;
    auto& engine = *_Gesture2FingerScrollHandler;
    engine.setNaturalScroll(natural);
    engine.setHorizontalNaturalScroll(natural);
    engine.setScrollSpeed(0.9);
    engine.setNumberTimerInvocationsToStartDecay(7);
    engine.setScrollInertia(false);
    engine.setCurtainSwipe(false);
}

std::int32_t ZR650xGesture_FreePan::buttonPressDurationInMs() const {
    return static_cast<std::int32_t>((_buttonReleasedTime - _buttonPressedTime) / 1000000);
}

void ZR650xGesture_FreePan::forward(std::int32_t eventType, std::int32_t dx, std::int32_t dy, std::int32_t period) {
    _Gesture2FingerScrollHandler->onGestureScrollEvent(0, eventType, dx, dy, period);
}

void ZR650xGesture_FreePan::onGestureDxDy(std::uint32_t, std::uint32_t, std::int32_t eventType, std::int32_t period,
                                          std::int32_t dx, std::int32_t dy, std::int32_t, std::int32_t) {
    switch (eventType) {
        case 1:
            _buttonPressedTime = upTimeInNanoSeconds();
            _gestureStarted = false;
            _accumulatedDeltaX = dx;
            _accumulatedDeltaY = dy;
            break;
        case 2:
            _accumulatedDeltaX += dx;
            _accumulatedDeltaY += dy;
            if (_gestureStarted) {
                forward(2, dx, dy, period);
                break;
            }
            _buttonReleasedTime = upTimeInNanoSeconds();
            if (std::hypot(_accumulatedDeltaX, _accumulatedDeltaY) > kBeginDistance ||
                buttonPressDurationInMs() >= kBeginHoldMs) {
                _gestureStarted = true;
                forward(1, dx, dy, period);
            }
            break;
        case 3:
            _buttonReleasedTime = upTimeInNanoSeconds();
            _accumulatedDeltaX = _accumulatedDeltaY = 0;
            if (_gestureStarted) {
                _gestureStarted = false;
                forward(3, dx, dy, period);
            } else if (buttonPressDurationInMs() <= kSmartZoomMaxMs) {
                if (auto injector = ZRInjectorFactory::newInjectorWithUnit(1.0, 1.0, 1.0)) injector->InjectSmartZoom();
            }
            break;
        default:
            break;
    }
}

void ZR650xGesture_FreePan::stopPendingGesture() {
    // A cancelled press ends a scroll in progress; it is not a short press, so it makes no smart zoom.
    _gestureStarted = false;
    _buttonReleasedTime = upTimeInNanoSeconds();
    _accumulatedDeltaX = _accumulatedDeltaY = 0;
    _Gesture2FingerScrollHandler->stopPendingGesture();
}

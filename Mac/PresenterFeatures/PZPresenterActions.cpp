#include "PZPresenterActions.h"

#include <cstdlib>
#include <memory>

#include "Actions/IOHIDSystemUtils.h"
#include "Actions/ZR650xGesture_FreePan.h"
#include "Actions/ZRActionRegistry.h"
#include "Actions/ZRInjector.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZR1B04FeatureImplementation.h"
#include "Devices/ZROrlentaDevice.h"
#include "PFPresenterFeatureController.h"
#include "Presentation/PFPresentationMonitor.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Timer.h"
#include "platform/desktop/Events.h"

using platform::Value;
namespace desktop = platform::desktop;

PZPresenterActionsInclusion::PZPresenterActionsInclusion() = default;

namespace {

const RegisterAction registrations[] = {
    {actionClass<PZPresenterNextAction>(), 182},
    {actionClass<PZPresenterVignetteAction>(), 183},
    {actionClass<PZPresenterBackAction>(), 184},
    {actionClass<PZPresenterMagnifierAction>(), 187},
    {actionClass<PZPresenterVolumeControlAction>(), 10000},
    {actionClass<PZPresenterScrollAction>(), 10001},
    {actionClass<PZPresenterPanAction>(), 10002},
    {actionClass<PZPresenterFocusScreenAction>(), 10004},
    {actionClass<PZPresenterFastForwardAction>(), 10005},
    {actionClass<PZPresenterFastBackwardAction>(), 10006},
    {actionClass<PZPresenterCircleHighlight>(), 10007},
    {actionClass<PZPresenterNoAction>(), 10008},
    {actionClass<PZPresenterStartPresentationAction>(), 10009},
};

constexpr std::uint16_t kRightArrow = 124;
constexpr std::uint16_t kLeftArrow = 123;
constexpr auto kSlideKeyPause = std::chrono::milliseconds(20);
constexpr auto kFastKeyPause = std::chrono::milliseconds(5);
constexpr auto kFastKeyInterval = std::chrono::milliseconds(100);
// Volume: motion that begins the gesture, and motion per step (more than this many counts).
constexpr std::int32_t kVolumeStartCounts = 40;
constexpr std::int32_t kVolumeStepCounts = 80;
// Scroll: the gesture's period at the press and release, and samples in a row that switch the axis.
constexpr std::int32_t kScrollEdgePeriodMs = 8;
constexpr std::int32_t kScrollAxisSwitchSamples = 4;

ZR1B04FeatureImplementation* specialKeysBridge(ZROrlentaDevice* device) {
    return device ? device->getFeatureImplementation<ZR1B04FeatureImplementation>() : nullptr;
}

Value::Dictionary settingsOf(ZROrlentaDevice& device) {
    auto settings = PZDeviceUIRep::settingsForDevicePath(device.devicePath());
    return settings ? settings->dictionary() : Value::Dictionary{};
}

// A boolean setting that counts as on when it is absent.
bool onUnlessOff(const Value::Dictionary& settings, const char* key) {
    auto it = settings.find(key);
    return it == settings.end() || it->second.integerValue() != 0;
}

void postLeftMouse(std::uint32_t type, platform::Point at) {
    desktop::postEvent(desktop::EventTap::HID,
                       desktop::createMouseEvent(desktop::SourceKind::HIDSystemState, type, at, 0));
}

platform::Point cursorLocation() { return desktop::createNullEvent().location; }

void postKey(std::uint16_t virtualKey, bool down) {
    desktop::postEvent(desktop::EventTap::HID,
                       desktop::createKeyboardEvent(desktop::SourceKind::None, virtualKey, down));
}

// The key posted down whose up is still to come. The timer that posts the up holds it: a timer
// discarded with its run loop leaves no key behind to post.
struct HeldSlideKey {
    std::uint16_t key;
};

std::weak_ptr<HeldSlideKey>& heldSlideKey() {
    static std::weak_ptr<HeldSlideKey> held;
    return held;
}

}  // namespace

void PZPostSlideKey(std::uint16_t virtualKey, std::chrono::milliseconds pause) {
    // A key still held from the press before goes up first: two presses never overlap.
    PZReleaseSlideKey();
    postKey(virtualKey, true);
    auto held = std::make_shared<HeldSlideKey>(HeldSlideKey{virtualKey});
    heldSlideKey() = held;
    // The up from a timer: the main loop does not sleep meanwhile.
    platform::DispatchQueue::main().asyncAfter(pause, [held] {
        if (heldSlideKey().lock() == held) PZReleaseSlideKey();
    });
}

void PZReleaseSlideKey() {
    auto held = heldSlideKey().lock();
    heldSlideKey().reset();
    if (held) postKey(held->key, false);
}

// ---- stateless actions

void PZPresenterNextAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {
    PFPresenterFeatureController::instance().recenterHighlight();
    PZPostSlideKey(kRightArrow, kSlideKeyPause);
}

void PZPresenterBackAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {
    PFPresenterFeatureController::instance().recenterHighlight();
    PZPostSlideKey(kLeftArrow, kSlideKeyPause);
}

void PZPresenterFocusScreenAction::executeAction(const Value&, ZROrlentaDevice* device, std::int32_t) {
    PFPresenterFeatureController::instance().startFocusScreen();
    if (auto* bridge = specialKeysBridge(device)) bridge->divertShortPressesForASingleKeyPress();
}

void PZPresenterStartPresentationAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {
    platform::DispatchQueue::main().async([] { PFPresentationMonitor::instance().startPresentation(); });
}

// ---- stateful actions

void PZPresenterStatefulAction::executeActionKeyPress(const Value&, ZROrlentaDevice* device, bool pressed,
                                                      std::int32_t controlId) {
    if (pressed) ctrlID_ = controlId;
    if (!specialKeysBridge(device)) return;
    if (pressed)
        onPress(*device);
    else
        onRelease(*device);
}

namespace {
// The remote whose press holds the running effect: the last one pressed. Only compared, never
// followed, so a remote gone meanwhile does no harm.
const ZROrlentaDevice* effectHolder = nullptr;

void holdEffect(ZROrlentaDevice& device, PFPresenterFeatureController& effects) {
    effectHolder = &device;
    specialKeysBridge(&device)->setRawXYDelegate(&effects);
}
}  // namespace

void PZPresenterEffectAction::onRelease(ZROrlentaDevice& device) {
    specialKeysBridge(&device)->setRawXYDelegate(nullptr);
    // Another remote took the effect over with its own press: its release ends it, not this one.
    if (effectHolder && effectHolder != &device) return;
    effectHolder = nullptr;
    PFPresenterFeatureController::instance().stopCurrentFeature();
}

void PZPresenterVignetteAction::onPress(ZROrlentaDevice& device) {
    const Value::Dictionary settings = settingsOf(device);
    double size = static_cast<double>(LumenorDefault);
    if (!isOnboardingRunning())
        if (auto it = settings.find(kHighlightVignetteDiameterKey); it != settings.end()) size = it->second.real(size);
    auto& effects = PFPresenterFeatureController::instance();
    effects.startVignetteWithCursorVisible(onUnlessOff(settings, kHighlightVignetteCursorKey), size, settings);
    holdEffect(device, effects);
}

void PZPresenterMagnifierAction::onPress(ZROrlentaDevice& device) {
    const Value::Dictionary settings = settingsOf(device);
    auto& effects = PFPresenterFeatureController::instance();
    effects.startMagnifierWithCursorVisible(onUnlessOff(settings, kHighlightMagnifierCursorKey), settings);
    holdEffect(device, effects);
}

void PZPresenterCircleHighlight::onPress(ZROrlentaDevice& device) {
    const Value::Dictionary settings = settingsOf(device);
    auto& effects = PFPresenterFeatureController::instance();
    effects.startCircleWithCursorVisible(onUnlessOff(settings, kHighlightCircleCursorKey), settings);
    holdEffect(device, effects);
}

void PZPresenterNoAction::onPress(ZROrlentaDevice& device) {
    auto& effects = PFPresenterFeatureController::instance();
    effects.startNoHighlighting();
    holdEffect(device, effects);
}

PZPresenterFastAction::~PZPresenterFastAction() {
    if (timer_) timer_->invalidate();
}

void PZPresenterFastAction::onPress(ZROrlentaDevice& device) {
    if (timer_) timer_->invalidate();
    const std::uint16_t key = virtualKey_;
    timer_ = platform::Timer::scheduled(kFastKeyInterval, true,
                                        [key](platform::Timer&) { PZPostSlideKey(key, kFastKeyPause); });
    specialKeysBridge(&device)->setRawXYDelegate(&PFPresenterFeatureController::instance());
    timer_->fire();
}

void PZPresenterFastAction::onRelease(ZROrlentaDevice& device) {
    if (timer_) timer_->invalidate();
    timer_.reset();
    specialKeysBridge(&device)->setRawXYDelegate(nullptr);
}

void PZPresenterPanAction::onPress(ZROrlentaDevice& device) {
    specialKeysBridge(&device)->setRawXYDelegate(this);
    postLeftMouse(desktop::EventType::LeftMouseDown, cursorLocation());
}

void PZPresenterPanAction::onRawX(int dx, int dy) {
    const platform::Point at = cursorLocation();
    postLeftMouse(desktop::EventType::LeftMouseDragged, {at.x + dx, at.y + dy});
}

void PZPresenterPanAction::onRelease(ZROrlentaDevice& device) {
    postLeftMouse(desktop::EventType::LeftMouseUp, cursorLocation());
    specialKeysBridge(&device)->setRawXYDelegate(nullptr);
}

// ---- volume

void PZPresenterVolumeControlAction::onPress(ZROrlentaDevice& device) {
    sigmaDx_ = sigmaDy_ = 0;
    gestureStarted_ = verticalLocked_ = false;
    specialKeysBridge(&device)->setRawXYDelegate(this);
}

void PZPresenterVolumeControlAction::onRelease(ZROrlentaDevice& device) {
    specialKeysBridge(&device)->setRawXYDelegate(nullptr);
}

void PZPresenterVolumeControlAction::onRawX(int dx, int dy) {
    const std::int64_t ax = std::llabs(dx), ay = std::llabs(dy);
    const std::int32_t x = ax >= 2 * ay ? dx : 0;
    const std::int32_t y = ay >= 2 * ax && ay > 0 ? -dy : 0;
    sigmaDx_ += applyXAcceleration(x);
    sigmaDy_ += applyYAcceleration(y);
    if (!gestureStarted_) {
        if (std::abs(sigmaDy_) >= kVolumeStartCounts && std::abs(sigmaDy_) > std::abs(sigmaDx_)) {
            verticalLocked_ = gestureStarted_ = true;
            sigmaDx_ = sigmaDy_ = 0;
        }
        return;
    }
    if (sigmaDy_ < -kVolumeStepCounts) {
        sigmaDy_ = 0;
        onDownAction();
    } else if (sigmaDy_ > kVolumeStepCounts) {
        sigmaDy_ = 0;
        onUpAction();
    }
}

void PZPresenterVolumeControlAction::onUpAction() { IOHIDSystemUtils::postAuxKey(0); }

void PZPresenterVolumeControlAction::onDownAction() { IOHIDSystemUtils::postAuxKey(1); }

// ---- scroll

std::function<std::unique_ptr<ZRGestureHandlerBase>()>& PZPresenterScrollAction::gestureFactoryForTesting() {
    static std::function<std::unique_ptr<ZRGestureHandlerBase>()> factory;
    return factory;
}

PZPresenterScrollAction::PZPresenterScrollAction() {
    if (const auto& factory = gestureFactoryForTesting())
        gestureFreePan_ = factory();
    else
        gestureFreePan_ = std::make_unique<ZR650xGesture_FreePan>(nullptr);
    gestureFreePan_->setupDevice(nullptr, Value::Dictionary{{"scrollDirectionNatural", Value(false)}});
}

PZPresenterScrollAction::~PZPresenterScrollAction() = default;

void PZPresenterScrollAction::onPress(ZROrlentaDevice& device) {
    numberOfTimesMovingVertically_ = numberOfTimesMovingHorizontally_ = 0;
    verticalLocked_ = false;
    lastScrollEvent_ = 0;
    specialKeysBridge(&device)->setRawXYDelegate(this);
    gestureFreePan_->onGestureDxDy(0, 0, 1, kScrollEdgePeriodMs, 0, 0, 0, 0);
}

void PZPresenterScrollAction::onRelease(ZROrlentaDevice& device) {
    specialKeysBridge(&device)->setRawXYDelegate(nullptr);
    gestureFreePan_->onGestureDxDy(0, 0, 3, kScrollEdgePeriodMs, 0, 0, 0, 0);
}

void PZPresenterScrollAction::updateDirectionChangeCounters(std::int32_t dx, std::int32_t dy) {
    const std::int64_t ax = std::llabs(dx), ay = std::llabs(dy);
    if (verticalLocked_)
        numberOfTimesMovingHorizontally_ = ax >= 2 && ax >= 6 * ay ? numberOfTimesMovingHorizontally_ + 1 : 0;
    else
        numberOfTimesMovingVertically_ = ay >= 2 && ay >= 6 * ax ? numberOfTimesMovingVertically_ + 1 : 0;
}

void PZPresenterScrollAction::onRawX(int dx, int dy) {
    const std::uint64_t now = upTimeInNanoSeconds();
    if (lastScrollEvent_ == 0) lastScrollEvent_ = now;
    const auto period = std::int32_t((now - lastScrollEvent_) / 1000000);
    updateDirectionChangeCounters(dx, dy);
    const std::int64_t ax = std::llabs(dx), ay = std::llabs(dy);
    if (numberOfTimesMovingHorizontally_ >= kScrollAxisSwitchSamples) {
        verticalLocked_ = false;
        numberOfTimesMovingHorizontally_ = 0;
    } else if (!(!verticalLocked_ && ax >= 2 && ax >= 2 * ay) &&
               numberOfTimesMovingVertically_ >= kScrollAxisSwitchSamples) {
        verticalLocked_ = true;
        numberOfTimesMovingVertically_ = 0;
    }
    if (period >= 1) {
        if (verticalLocked_)
            gestureFreePan_->onGestureDxDy(0, 0, 2, period, 0, -dy, 0, 0);
        else
            gestureFreePan_->onGestureDxDy(0, 0, 2, period, dx, 0, 0, 0);
    }
    lastScrollEvent_ = now;
}

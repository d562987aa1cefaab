#include "PFPresenterFeatureController.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "Devices/ZR1B04EffectsHooks.h"
#include "PFFeatureControllerGL.h"
#include "PFFocusController.h"
#include "PFNoHighlightController.h"
#include "Presentation/PFPresentationMonitor.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/PZAdditions.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using platform::Point;
using platform::Value;

namespace {

std::unique_ptr<PFPresenterFeatureController>& slot() {
    static std::unique_ptr<PFPresenterFeatureController> controller;
    return controller;
}

// Set when the process ends: the controller then lives on to the end, and its tear-down (which
// reaches services that may already be gone) is skipped.
bool& processEnding() {
    static bool ending = false;
    return ending;
}

bool& creating() {
    static bool flag = false;
    return flag;
}

PFPresentationState& presentationState() {
    static PFPresentationState state;
    return state;
}

constexpr const char* kImproperUse =
    "Improper use of PresenterFeatures class. Use [PZPresenterFeatures instance] instead";

// Releases a stopping slot once its fade has ended, unless a later stop has put another effect there.
template <typename T>
std::function<void()> releaseWhenDone(std::shared_ptr<T>& stoppingSlot, const std::shared_ptr<T>& controller,
                                      std::weak_ptr<bool> alive) {
    std::weak_ptr<T> fading = controller;
    return [&stoppingSlot, fading, alive] {
        if (alive.expired()) return;
        if (auto current = fading.lock(); current && stoppingSlot == current) stoppingSlot.reset();
    };
}

template <typename T>
bool interruptAndClear(std::shared_ptr<T>& slotToClear) {
    if (!slotToClear) return false;
    auto controller = std::move(slotToClear);
    slotToClear.reset();
    controller->interrupt();
    return true;
}

}  // namespace

PFPresenterFeatureController& PFPresenterFeatureController::instance() {
    auto& controller = slot();
    static const bool registered = [] { return std::atexit([] { processEnding() = true; }) == 0; }();
    (void)registered;
    if (!controller) {
        controller.reset(new PFPresenterFeatureController);
        creating() = true;
        controller->initOnce();
        creating() = false;
    }
    return *controller;
}

void PFPresenterFeatureController::shutDown() {
    auto old = std::move(slot());
    slot().reset();
    old.reset();
}

void PFPresenterFeatureController::resetForTesting() {
    shutDown();
}

void PFPresenterFeatureController::setPresentationState(PFPresentationState state) {
    presentationState() = std::move(state);
}

void PFPresenterFeatureController::initOnce() {
    if (!creating()) throw std::logic_error(kImproperUse);
    highlightPosition_ = {};
    screens_.reset();
    drawingIsPerformed_ = true;
    isCursorOn_ = false;
    cursorBehaviour_ = kHighlightFirst;
    featureAfterScreenChange_ = PFFeatureKindNone;
    featureFreezeEnabled_ = {{"Highlight", Value(true)}, {"Magnifier", Value(true)}, {"Circle", Value(true)}};
    hotKeyRefs_.clear();
    // What a real display said since it was connected, when nothing may have moved the pointer since.
    pointerAsLeft_ = platform::ui::latestMouseLocation();
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(this, platform::ui::kApplicationDidChangeScreenParametersNotification,
                                            nullptr, [this](const auto&) { screenConfigurationDidChange(); }));
    // Defaults change on any thread (another program's domain is read again on a background thread):
    // the handler runs on the main loop, at once when the change is made there.
    observers_.push_back(center.addObserver(this, platform::UserDefaults::kDidChangeNotification, nullptr,
                                            [this](const auto&) { usedDefaultsWereChanged(); },
                                            platform::RunLoop::main()));
    // The overlays let every click through to what lies under them, where the presenter sees only
    // the overlay: a click that the window system gives a window of this program under the focus
    // screen or a frozen effect (the menu left open, its pop-up) ends the overlay and goes no
    // further. Made with the controller, before the menu's own monitors, so it sees such a click first.
    namespace ui = platform::ui;
    std::weak_ptr<bool> alive = alive_;
    overlayClickMonitor_ = ui::addLocalMonitorForEvents(
        ui::eventMask(ui::EventType::LeftMouseDown) | ui::eventMask(ui::EventType::RightMouseDown) |
            ui::eventMask(ui::EventType::OtherMouseDown),
        [this, alive](const ui::Event& event) -> std::optional<ui::Event> {
            if (alive.expired() || !overlayCoversClick(event)) return event;
            stopCurrentFeature();
            return std::nullopt;
        });
}

// The window of the click lies under a window of the focus screen or of a frozen effect at the click.
bool PFPresenterFeatureController::overlayCoversClick(const platform::ui::Event& event) {
    if (!event.window || (!focusController_ && !frozenFeature_)) return false;
    std::vector<const platform::ui::Window*> overlays;
    if (focusController_)
        for (const auto& c : focusController_->focusWindowControllers()) overlays.push_back(c->window());
    const PFFeatureControllerGL* const effects[] = {vignetteController_.get(), magnifierController_.get(),
                                                    laserController_.get()};
    if (frozenFeature_)
        for (const auto* effect : effects)
            if (effect)
                for (const auto& c : effect->featureWindowControllers()) overlays.push_back(c->window());
    for (const platform::ui::Window* w : platform::ui::Window::orderedWindows()) {
        if (w == event.window) return false;
        if (std::find(overlays.begin(), overlays.end(), w) != overlays.end() &&
            platform::ui::pointInRect(event.screenLocation, w->frame()))
            return true;
    }
    return false;
}

PFPresenterFeatureController::~PFPresenterFeatureController() {
    if (processEnding()) return;
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::ui::removeMonitor(overlayClickMonitor_);
    removeFocusScreenMonitors();
    unregisterHotKeys();
    if (hotKeyHandler_) platform::desktop::removeApplicationHotKeyHandler(hotKeyHandler_);
}

bool PFPresenterFeatureController::presentationMode() const {
    if (presentationState().isPresentationMode) return presentationState().isPresentationMode();
    return PFPresentationMonitor::instance().isPresentationMode();
}

std::int64_t PFPresenterFeatureController::audienceScreenIndex() const {
    if (presentationState().audienceScreenIndex) return presentationState().audienceScreenIndex();
    return PFPresentationMonitor::instance().audienceScreenIndex();
}

bool PFPresenterFeatureController::startable() const {
    if (!platform::ui::screens().empty()) return true;
    platform::log(platform::LogLevel::Warning, "Presenter effects: no screen to show an effect on");
    return false;
}

// Settings and sizes.

void PFPresenterFeatureController::updateSettings(const Value::Dictionary& settings) {
    if (isOnboardingRunning()) {
        featureFreezeEnabled_ = {{"Highlight", Value(false)}, {"Magnifier", Value(false)}, {"Circle", Value(false)}};
    } else {
        const std::pair<const char*, const char*> entries[] = {{"Highlight", kHighlightVignetteFreezeEffectKey},
                                                               {"Magnifier", kHighlightMagnifierFreezeEffectKey},
                                                               {"Circle", kHighlightCircleFreezeEffectKey}};
        for (auto [entry, key] : entries) {
            auto it = settings.find(key);
            featureFreezeEnabled_[entry] = it == settings.end() ? Value(false) : it->second;
        }
    }
    uiSettings_ = settings;
    if (const std::string* behaviour = stringForKey(uiSettings_, kCursorHighlightBehaviourKey)) {
        if (*behaviour == kCursorHighlightBehaviourCursorFirstValue) cursorBehaviour_ = kCursorFirst;
        if (*behaviour == kCursorHighlightBehaviourHighlightFirstValue) cursorBehaviour_ = kHighlightFirst;
    }
}

double PFPresenterFeatureController::percentage(const char* key, double fallback, double lowest,
                                                double highest) const {
    if (!uiSettings_.count(key)) return fallback;
    // The settings file is outside input: a size past the slider's ends (or not a number at all)
    // would reach the frame and texture sizes.
    const double stored = floatForKey(uiSettings_, key);
    return std::isnan(stored) ? fallback : std::clamp(stored, lowest, highest);
}

double PFPresenterFeatureController::currentVignettePercentage() const {
    return percentage(kHighlightVignetteDiameterKey, LumenorDefault, LumenorMinimum, LumenorMaximum);
}
double PFPresenterFeatureController::currentMagnifierPercentage() const {
    return percentage(kHighlightMagnifierDiameterKey, MagnifierDefault, MagnifierMinimum, MagnifierMaximum);
}
double PFPresenterFeatureController::currentCirclePercentage() const {
    return percentage(kHighlightCircleDiameterKey, 3.9f, CircleMinimum, CircleMaximum);
}

double PFPresenterFeatureController::circleDotDiameter() const {
    if (uiSettings_.count(kHighlightCircleSetupKey) && integerForKey(uiSettings_, kHighlightCircleSetupKey) != 0)
        return 0;
    // The dot never outgrows the largest circle.
    const double d = percentage(kHighlightCircleDotDiameterKey, CircleInnerSize, 0, CircleMaximum);
    // Without a screen under the highlight there is nothing to size the dot against.
    if (!screens_ || currentScreenIndex_ < 0 || std::size_t(currentScreenIndex_) >= screens_->size()) return 0;
    const auto& frame = (*screens_)[std::size_t(currentScreenIndex_)].frame;
    return d * std::min(frame.width, frame.height) / 100;
}

// Screens.

std::optional<platform::desktop::Screen> PFPresenterFeatureController::featureScreen() const {
    const auto list = platform::ui::screens();
    if (list.empty()) return std::nullopt;
    if (!presentationMode()) return list.front();
    const std::int64_t index = audienceScreenIndex();
    if (index >= 0 && std::size_t(index) < list.size()) return list[std::size_t(index)];
    return list.front();
}

std::optional<platform::desktop::Screen> PFPresenterFeatureController::privateScreen() const {
    if (!presentationMode()) return std::nullopt;
    const auto list = platform::ui::screens();
    if (list.empty()) return std::nullopt;
    if (audienceScreenIndex() != 0) return list.front();
    if (list.size() >= 2) return list[1];
    return std::nullopt;
}

Point PFPresenterFeatureController::centerOfFeatureScreen() const {
    auto screen = featureScreen();
    if (!screen) return {0, 0};
    return {screen->frame.origin.x + screen->frame.width / 2, screen->frame.origin.y + screen->frame.height / 2};
}

bool PFPresenterFeatureController::updateScreenIndex() {
    if (!screens_) return false;
    const std::int64_t index = screenContainingPoint(highlightPosition_, *screens_);
    if (index < 0 || index == currentScreenIndex_) return false;
    currentScreenIndex_ = index;
    return true;
}

void PFPresenterFeatureController::warpCursorTo(Point p) {
    const double height = screens_ && !screens_->empty() ? screens_->front().frame.height : 0;
    PZWarpMouseCursorPosition({p.x, height - 1 - p.y});
    pointerAsLeft_ = p;
}

// Every end of a frozen state is told, however it ends: a bridge that diverted the remote's left
// click for the freeze gives it back.
void PFPresenterFeatureController::leaveFrozenState() {
    if (std::exchange(frozenFeature_, false))
        platform::NotificationCenter::defaultCenter().post(kFrozenEffectEndedNotification);
}

// Starting effects.

void PFPresenterFeatureController::prepareFeatureStart(bool cursorVisible) {
    // A new effect in place of one on the screen takes its place, wherever the pointer is.
    const bool replacing = vignetteController_ || magnifierController_ || laserController_;
    interruptCurrentAnimation();
    unregisterHotKeys();
    // Whatever was frozen went with the interruption; the new effect starts held.
    leaveFrozenState();
    isCursorOn_ = cursorVisible;
    screens_ = platform::ui::screens();
    const Point pointer = platform::ui::latestMouseLocation();
    // The presenter's own mouse moved the pointer since the program last saw or placed it (the last
    // effect's start, a recentring, the program's start): the effect starts where it now is, and
    // the pointer stays there.
    const bool moved = !replacing && pointerAsLeft_ &&
                       (std::abs(pointer.x - pointerAsLeft_->x) >= 1 || std::abs(pointer.y - pointerAsLeft_->y) >= 1);
    if (moved) recenteredPointer_ = false;
    const Point start = moved ? pointer : featureStartPosition();
    pointerAsLeft_ = pointer;
    // Asked before the start may warp the cursor, so that the answer tells where the presenter left it.
    const bool warps = recenteredPointer_;
    if (!replacing) askWherePointerIs(pointer, warps);
    adjustStartPosition(start);
}

// Another program may have moved the pointer (a warp makes no input event, so what the display
// said last still stands): the display is asked without waiting. An answer that puts the pointer
// elsewhere than the start took it makes the effect start where the pointer was after all.
void PFPresenterFeatureController::askWherePointerIs(Point assumed, bool warped) {
    const std::uint64_t start = ++starts_;
    std::weak_ptr<bool> alive = alive_;
    pointerAskedAt_ = platform::clock().now();
    const bool asked = platform::ui::askMouseLocation([this, alive, start, assumed, warped](Point pointer) {
        if (alive.expired() || start != starts_) return;
        pointerAskedAt_.reset();
        if (std::abs(pointer.x - assumed.x) < 1 && std::abs(pointer.y - assumed.y) < 1) return;
        // An effect that has ended leaves the answer to the next start, which finds the pointer moved.
        if (!screens_ ||
            !(vignetteController_ || magnifierController_ || laserController_ || noHighlightController_))
            return;
        pointerWasElsewhereAtStart(pointer, warped);
    });
    if (!asked) pointerAskedAt_.reset();
}

bool PFPresenterFeatureController::startAwaitsPointer() const {
    return pointerAskedAt_ && platform::clock().now() - *pointerAskedAt_ < platform::ui::kPointerAnswerWait;
}

// The effect goes where it would have started, with the remote's motion since; a cursor the start
// warped goes back there too.
void PFPresenterFeatureController::pointerWasElsewhereAtStart(Point pointer, bool warped) {
    Point p{pointer.x + highlightPosition_.x - startedAt_.x, pointer.y + highlightPosition_.y - startedAt_.y};
    if (screenContainingPoint(p, *screens_) < 0) p = findPointOnTheEdgeOfScreen(p, *screens_);
    highlightPosition_ = p;
    pointerAsLeft_ = pointer;
    recenteredPointer_ = false;
    toRecalcSize_ = updateScreenIndex() || toRecalcSize_;
    if (warped) warpCursorTo(p);
    doDrawOperation(toRecalcSize_);
    toRecalcSize_ = false;
}

Point PFPresenterFeatureController::featureStartPosition() const {
    if (lastActivityDate_)
        return isCursorOn_ && !recenteredPointer_ ? platform::ui::latestMouseLocation() : highlightPosition_;
    if (presentationMode() && (boolForKey(uiSettings_, kCursorCenteringKey) || recenteredPointer_))
        return centerOfFeatureScreen();
    return platform::ui::latestMouseLocation();
}

void PFPresenterFeatureController::adjustStartPosition(Point start) {
    if (screenContainingPoint(highlightPosition_, *screens_) < 0)
        highlightPosition_ = findPointOnTheEdgeOfScreen(highlightPosition_, *screens_);
    if (recenteredPointer_) warpCursorTo(highlightPosition_);
    if (screenContainingPoint(start, *screens_) < 0) start = findPointOnTheEdgeOfScreen(start, *screens_);
    highlightPosition_ = start;
    startedAt_ = start;
    currentScreenIndex_ = screenContainingPoint(start, *screens_);
    recenteredPointer_ = false;
}

template <typename Controller, typename Make>
void PFPresenterFeatureController::startOverlay(std::shared_ptr<Controller>& running, bool cursorVisible,
                                                const Value::Dictionary& settings, Make make) {
    // The same kind again: it is held again where it is.
    if (running) {
        unregisterHotKeys();
        leaveFrozenState();
        return;
    }
    if (!startable()) return;
    const Value::Dictionary copy = settings;
    updateSettings(copy);
    prepareFeatureStart(cursorVisible);
    lastActivityDate_ = platform::clock().wallNow();
    running = make();
    running->fadeIn();
}

void PFPresenterFeatureController::startVignetteWithCursorVisible(bool cursorVisible, double,
                                                                  const Value::Dictionary& settings) {
    startOverlay(vignetteController_, cursorVisible, settings, [this] {
        return std::make_shared<PFVignetteControllerGL>(currentVignettePercentage(), highlightPosition_,
                                                        colorForKey(uiSettings_, kHighlightVignetteColorKey));
    });
}

void PFPresenterFeatureController::startMagnifierWithCursorVisible(bool cursorVisible,
                                                                   const Value::Dictionary& settings) {
    startOverlay(magnifierController_, cursorVisible, settings, [this] {
        return std::make_shared<PFMagnifierControllerGL>(currentMagnifierPercentage(), highlightPosition_,
                                                         colorForKey(uiSettings_, kHighlightMagnifierInnerColorKey));
    });
}

void PFPresenterFeatureController::startCircleWithCursorVisible(bool cursorVisible,
                                                                const Value::Dictionary& settings) {
    startOverlay(laserController_, cursorVisible, settings, [this, cursorVisible] {
        return std::make_shared<PFLaserControllerGL>(currentCirclePercentage(), highlightPosition_,
                                                     cursorVisible ? 0 : circleDotDiameter(),
                                                     colorForKey(uiSettings_, kHighlightCircleInnerColorKey));
    });
}

void PFPresenterFeatureController::startFocusScreen() {
    if (!startable()) return;
    const auto list = platform::ui::screens();
    const std::int64_t index = audienceScreenIndex();
    // An audience screen that is no longer attached shows nothing rather than a focus screen that
    // can never be seen or finish its fade.
    if (index != -1 && (index < 0 || std::size_t(index) >= list.size())) {
        platform::logf(platform::LogLevel::Warning, "Focus screen: audience screen %lld is not attached",
                       static_cast<long long>(index));
        return;
    }
    screens_ = list;
    focusController_ = PFFocusController::create("", index);
    namespace desktop = platform::desktop;
    removeFocusScreenMonitors();
    const std::uint64_t mask = desktop::eventMaskBit(desktop::EventType::LeftMouseDown) |
                               desktop::eventMaskBit(desktop::EventType::RightMouseDown) |
                               desktop::eventMaskBit(desktop::EventType::OtherMouseDown);
    std::weak_ptr<bool> alive = alive_;
    globalFocusScreenMonitor_ = desktop::addGlobalMonitor(mask, [this, alive](const desktop::Event&) {
        if (!alive.expired()) stopCurrentFeature();
    });
    localFocusScreenMonitor_ =
        desktop::addLocalMonitor(mask, [this, alive](const desktop::Event&) -> std::optional<desktop::Event> {
            if (!alive.expired()) stopCurrentFeature();
            return std::nullopt;
        });
    registerHotKeys();
}

void PFPresenterFeatureController::startNoHighlighting() {
    if (!startable()) return;
    prepareFeatureStart(true);
    noHighlightController_ = std::make_unique<PFNoHighlightController>();
}

void PFPresenterFeatureController::removeFocusScreenMonitors() {
    if (localFocusScreenMonitor_) platform::desktop::removeMonitor(localFocusScreenMonitor_);
    if (globalFocusScreenMonitor_) platform::desktop::removeMonitor(globalFocusScreenMonitor_);
    localFocusScreenMonitor_ = globalFocusScreenMonitor_ = 0;
}

bool PFPresenterFeatureController::isFocusScreenActive() const {
    return focusController_ && focusController_->isActive();
}

bool PFPresenterFeatureController::hasStoppingControllers() const {
    return stoppingVignetteController_ || stoppingMagnifierController_ || stoppingLaserController_ ||
           stoppingFocusController_;
}

// Motion.

void PFPresenterFeatureController::onRawX(std::int32_t dx, std::int32_t dy) {
    if (!screens_) return;
    Point p{highlightPosition_.x + dx, highlightPosition_.y - dy};
    if (screenContainingPoint(p, *screens_) < 0) p = findPointOnTheEdgeOfScreen(p, *screens_);
    highlightPosition_ = p;
    toRecalcSize_ = updateScreenIndex();
    if (cursorBehaviour_ == kCursorFirst && isCursorOn_ && !frozenFeature_) warpCursorTo(p);
    if (!drawingIsPerformed_) return;
    drawingIsPerformed_ = false;
    // At most one draw per display refresh, always at the newest position: motion that arrives
    // before the next refresh only moves the point the waiting draw will use. The first motion after
    // a pause is drawn at once.
    std::weak_ptr<bool> alive = alive_;
    auto draw = [this, alive] {
        if (alive.expired()) return;
        lastDrawTime_ = platform::clock().now();
        doDrawOperation(toRecalcSize_);
        toRecalcSize_ = false;
        if (cursorBehaviour_ == kHighlightFirst && isCursorOn_ && !frozenFeature_) warpCursorTo(highlightPosition_);
    };
    const auto now = platform::clock().now();
    const auto due = lastDrawTime_ ? *lastDrawTime_ + refreshInterval() : now;
    if (due <= now)
        platform::DispatchQueue::main().async(std::move(draw));
    else
        platform::DispatchQueue::main().asyncAfter(due - now, std::move(draw));
}

platform::Clock::duration PFPresenterFeatureController::refreshInterval() const {
    constexpr double kDefaultRefreshRate = 60;
    double rate = kDefaultRefreshRate;
    if (screens_ && currentScreenIndex_ >= 0 && std::size_t(currentScreenIndex_) < screens_->size())
        if (const double own = (*screens_)[std::size_t(currentScreenIndex_)].refreshRate; own > 0) rate = own;
    return std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(1.0 / rate));
}

void PFPresenterFeatureController::doDrawOperation(bool resize) {
    if (vignetteController_) {
        if (resize)
            vignetteController_->moveVignetteAt(highlightPosition_, currentVignettePercentage());
        else
            vignetteController_->moveFeatureAt(highlightPosition_);
    }
    if (magnifierController_) {
        if (resize)
            magnifierController_->moveMagnifierAt(highlightPosition_, currentMagnifierPercentage());
        else
            magnifierController_->moveFeatureAt(highlightPosition_);
    }
    if (noHighlightController_) noHighlightController_->setNewPosition(highlightPosition_);
    if (laserController_)
        laserController_->moveLaserAt(highlightPosition_, currentCirclePercentage(),
                                      isCursorOn_ ? 0 : circleDotDiameter());
    drawingIsPerformed_ = true;
}

// Stopping.

bool PFPresenterFeatureController::freezeCondition() const {
    if (frozenFeature_) return false;
    return (vignetteController_ && boolForKey(featureFreezeEnabled_, "Highlight")) ||
           (magnifierController_ && boolForKey(featureFreezeEnabled_, "Magnifier")) ||
           (laserController_ && boolForKey(featureFreezeEnabled_, "Circle"));
}

void PFPresenterFeatureController::stopCurrentFeature() {
    // The observer sees the effect once more before it goes: a press and release that waited
    // together behind a busy main loop start and stop an effect within one pass, between two of
    // its own looks, and are told as the press they were rather than not at all.
    if (stopObserver_ &&
        (vignetteController_ || magnifierController_ || laserController_ || focusController_))
        stopObserver_();
    stopFeature();
    if (stopObserver_) stopObserver_();
}

void PFPresenterFeatureController::stopFeature() {
    if (freezeCondition()) {
        registerHotKeysForHighlightUnfreeze();
        frozenFeature_ = true;
        return;
    }
    if (frozenFeature_) unregisterHotKeys();
    leaveFrozenState();
    featureAfterScreenChange_ = PFFeatureKindNone;
    isCursorOn_ = false;
    std::weak_ptr<bool> alive = alive_;
    if (focusController_) {
        auto focus = std::move(focusController_);
        focusController_.reset();
        stoppingFocusController_ = focus;
        focus->fadeOut(releaseWhenDone(stoppingFocusController_, focus, alive));
        removeFocusScreenMonitors();
        unregisterHotKeys();
    }
    auto fade = [&](auto& running, auto& stopping) {
        if (!running) return;
        auto controller = std::move(running);
        running.reset();
        stopping = controller;
        controller->fadeOut(releaseWhenDone(stopping, controller, alive));
    };
    fade(magnifierController_, stoppingMagnifierController_);
    fade(vignetteController_, stoppingVignetteController_);
    fade(laserController_, stoppingLaserController_);
    noHighlightController_.reset();
    screens_.reset();
}

void PFPresenterFeatureController::takeDownEffects() {
    unregisterHotKeys();
    leaveFrozenState();
    removeFocusScreenMonitors();
    interruptCurrentAnimation();
    noHighlightController_.reset();
    isCursorOn_ = false;
    screens_.reset();
    if (stopObserver_) stopObserver_();
}

bool PFPresenterFeatureController::freezeHighlight(bool keep) {
    if (!keep) stopCurrentFeature();
    return freezeCondition();
}

void PFPresenterFeatureController::recenterHighlight() {
    if (!presentationMode()) return;
    Point p = highlightPosition_;
    if (boolForKey(uiSettings_, kCursorCenteringKey)) p = centerOfFeatureScreen();
    highlightPosition_ = p;
    updateScreenIndex();
    recenteredPointer_ = true;
    pointerAsLeft_ = platform::ui::latestMouseLocation();
}

void PFPresenterFeatureController::interruptCurrentAnimation() {
    featureAfterScreenChange_ = PFFeatureKindNone;
    if (!vignetteController_ && !stoppingVignetteController_ && !magnifierController_ &&
        !stoppingMagnifierController_ && !focusController_ && !stoppingFocusController_ && !laserController_ &&
        !stoppingLaserController_)
        return;
    interruptAndClear(vignetteController_);
    interruptAndClear(stoppingVignetteController_);
    interruptAndClear(magnifierController_);
    interruptAndClear(stoppingMagnifierController_);
    if (interruptAndClear(focusController_)) unregisterHotKeys();
    interruptAndClear(stoppingFocusController_);
    interruptAndClear(laserController_);
    interruptAndClear(stoppingLaserController_);
    // The next effect takes over at once: the interrupted windows go within a millisecond on their
    // own, and the main loop never waits for them (input and drawing would queue behind it).
}

// Screen configuration changes.

void PFPresenterFeatureController::screenConfigurationDidChange() {
    featureAfterScreenChange_ = PFFeatureKindNone;
    if (interruptAndClear(vignetteController_)) {
        featureAfterScreenChange_ = PFFeatureKindVignette;
    } else if (interruptAndClear(magnifierController_)) {
        featureAfterScreenChange_ = PFFeatureKindMagnifier;
    } else if (interruptAndClear(focusController_)) {
        featureAfterScreenChange_ = PFFeatureKindFocus;
        unregisterHotKeys();
        // Its click monitors go with it: a later click must not stop another effect.
        removeFocusScreenMonitors();
    } else if (interruptAndClear(laserController_)) {
        featureAfterScreenChange_ = PFFeatureKindCircle;
    } else {
        (void)(interruptAndClear(stoppingVignetteController_) || interruptAndClear(stoppingMagnifierController_) ||
               interruptAndClear(stoppingFocusController_) || interruptAndClear(stoppingLaserController_));
    }
}

void PFPresenterFeatureController::usedDefaultsWereChanged() {
    const Value::Dictionary settings = uiSettings_;
    switch (featureAfterScreenChange_) {
        case PFFeatureKindVignette:
            startVignetteWithCursorVisible(boolForKey(settings, kHighlightVignetteCursorKey),
                                           settings.count(kHighlightVignetteDiameterKey)
                                               ? floatForKey(settings, kHighlightVignetteDiameterKey)
                                               : 0,
                                           settings);
            break;
        case PFFeatureKindMagnifier:
            startMagnifierWithCursorVisible(boolForKey(settings, kHighlightMagnifierCursorKey), settings);
            break;
        case PFFeatureKindCircle:
            startCircleWithCursorVisible(boolForKey(settings, kHighlightCircleCursorKey), settings);
            break;
        case PFFeatureKindFocus:
            startFocusScreen();
            break;
        default:
            break;
    }
    featureAfterScreenChange_ = PFFeatureKindNone;
}

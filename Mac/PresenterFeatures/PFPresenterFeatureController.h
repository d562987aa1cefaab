#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices/ZR1B04EventsListener.h"
#include "PFGeometry.h"
#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Value.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/HotKeys.h"
#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"

class PFVignetteControllerGL;
class PFMagnifierControllerGL;
class PFLaserControllerGL;
class PFFocusController;
class PFNoHighlightController;


// What the effects need to know of a running presentation: whether a slide show runs and the index
// of its audience screen in the screen list (-1 for none). The presentation monitor answers unless
// answers are set here (tests).
struct PFPresentationState {
    std::function<bool()> isPresentationMode;
    std::function<std::int64_t()> audienceScreenIndex;
};

// Effect numbers remembered across a screen configuration change.
enum PFFeatureKind : std::int32_t {
    PFFeatureKindVignette = 0,
    PFFeatureKindMagnifier = 1,
    PFFeatureKindCircle = 2,
    PFFeatureKindFocus = 3,
    PFFeatureKindNone = 4
};

// The one owner of the pointer effects over the screens: where they start, how the remote's motion
// moves them, freezing on release, and taking them down again. Main thread only.
class PFPresenterFeatureController : public ZR1B04EventsProtocol2 {
public:
    // The cursor behaviours while the cursor follows the highlight.
    static constexpr std::int32_t kCursorFirst = 3;
    static constexpr std::int32_t kHighlightFirst = 4;

    static PFPresenterFeatureController& instance();
    // Ends the controller and its effects' windows while the desktop is still there (the program's
    // shut-down); a later instance() makes a new one.
    static void shutDown();
    // A fresh controller in place of the current one (tests); the old one's effects are dropped.
    static void resetForTesting();
    static void setPresentationState(PFPresentationState state);

    // Set-up of the single instance; anything but instance() calling it throws.
    void initOnce();
    ~PFPresenterFeatureController() override;

    void startVignetteWithCursorVisible(bool cursorVisible, double size, const platform::Value::Dictionary& uiSettings);
    void startMagnifierWithCursorVisible(bool cursorVisible, const platform::Value::Dictionary& uiSettings);
    void startCircleWithCursorVisible(bool cursorVisible, const platform::Value::Dictionary& uiSettings);
    void startFocusScreen();
    void startNoHighlighting();
    void stopCurrentFeature();
    // Called at the end of every stopCurrentFeature (an effect frozen or taken down, by its button,
    // a click, a key or the next press), for whoever tells what the screen shows as it happens; also
    // at its start while an effect is still on the screen, so that one started since the last look
    // is seen before it goes.
    void setStopObserver(std::function<void()> observer) { stopObserver_ = std::move(observer); }
    // Takes whatever shows down at once (held, frozen or fading, the focus screen too) and tells the
    // stop observer: the program ends.
    void takeDownEffects();
    bool freezeHighlight(bool keep);
    void recenterHighlight();
    void onRawX(std::int32_t dx, std::int32_t dy) override;

    bool isFocusScreenActive() const;
    bool frozenFeature() const { return frozenFeature_; }
    std::optional<platform::desktop::Screen> featureScreen() const;
    std::optional<platform::desktop::Screen> privateScreen() const;
    platform::Point centerOfFeatureScreen() const;
    double currentVignettePercentage() const;
    double currentMagnifierPercentage() const;
    double currentCirclePercentage() const;
    double circleDotDiameter() const;

    bool animationInProgress() const { return animationInProgress_; }
    void setAnimationInProgress(bool inProgress) { animationInProgress_ = inProgress; }
    platform::Point highlightLocation() const { return highlightPosition_; }
    // The last start still waits for the display's word on where the pointer is, which may move the
    // effect before its first picture (overlays hold their pictures for it, as long as
    // platform::ui::kPointerAnswerWait at most).
    bool startAwaitsPointer() const;
    void setHighlightLocation(platform::Point p) { highlightPosition_ = p; }
    const platform::Value::Dictionary& uiSettings() const { return uiSettings_; }
    void setUiSettings(const platform::Value::Dictionary& settings) { uiSettings_ = settings; }
    const platform::Value::Dictionary& featureFreezeEnabled() const { return featureFreezeEnabled_; }
    std::int32_t cursorBehaviour() const { return cursorBehaviour_; }
    std::int32_t currentFeatureDuringScreenConfigurationChange() const { return featureAfterScreenChange_; }

    // The hot keys: Return, Space and Escape while the focus screen is up; those and Delete and the
    // arrows while an effect is frozen.
    void registerHotKeys();
    void registerHotKeysForHighlightUnfreeze();
    void unregisterHotKeys();
    const std::vector<std::uint64_t>& hotKeyRefs() const { return hotKeyRefs_; }
    const platform::Value::Array* hotKeyData() const { return hotKeyData_ ? &*hotKeyData_ : nullptr; }
    int OnApplicationHotKeyEvent(platform::desktop::HotKeyID id);

    // The running effects (tests look at them).
    PFVignetteControllerGL* vignetteController() const { return vignetteController_.get(); }
    PFMagnifierControllerGL* magnifierController() const { return magnifierController_.get(); }
    PFLaserControllerGL* laserController() const { return laserController_.get(); }
    PFFocusController* focusController() const { return focusController_.get(); }
    PFNoHighlightController* noHighlightController() const { return noHighlightController_.get(); }
    bool hasStoppingControllers() const;

    void screenConfigurationDidChange();
    void usedDefaultsWereChanged();

private:
    PFPresenterFeatureController() = default;
    void updateSettings(const platform::Value::Dictionary& settings);
    void leaveFrozenState();
    void prepareFeatureStart(bool cursorVisible);
    // Where an effect starts when the presenter has not moved the pointer.
    platform::Point featureStartPosition() const;
    void adjustStartPosition(platform::Point start);
    void askWherePointerIs(platform::Point assumed, bool warped);
    void pointerWasElsewhereAtStart(platform::Point pointer, bool warped);
    bool updateScreenIndex();
    // One display refresh of the screen under the highlight: the least time between two draws.
    platform::Clock::duration refreshInterval() const;
    void doDrawOperation(bool resize);
    void warpCursorTo(platform::Point p);
    void interruptCurrentAnimation();
    void removeFocusScreenMonitors();
    bool overlayCoversClick(const platform::ui::Event& event);
    template <typename Controller, typename Make>
    void startOverlay(std::shared_ptr<Controller>& running, bool cursorVisible,
                      const platform::Value::Dictionary& settings, Make make);
    bool freezeCondition() const;
    void stopFeature();
    bool startable() const;
    bool presentationMode() const;
    std::int64_t audienceScreenIndex() const;
    void internalRegisterHotKeys(const platform::Value::Array& entries);
    double percentage(const char* key, double fallback, double lowest, double highest) const;

    platform::Point highlightPosition_;
    std::optional<PFScreenList> screens_;
    std::int64_t currentScreenIndex_ = 0;
    bool toRecalcSize_ = false;
    bool drawingIsPerformed_ = true;
    std::optional<platform::Clock::time_point> lastDrawTime_;
    bool isCursorOn_ = false;
    std::int32_t cursorBehaviour_ = kHighlightFirst;
    bool recenteredPointer_ = false;
    std::optional<std::chrono::system_clock::time_point> lastActivityDate_;
    // Where the pointer was at the program's start, the last effect's start or the last recentring,
    // or where the program last placed it: a pointer found elsewhere at a start was moved by the
    // presenter.
    std::optional<platform::Point> pointerAsLeft_;
    // Counts the starts, so that the display's answer to one start's question moves only that
    // start's effect; and where that effect started.
    std::uint64_t starts_ = 0;
    platform::Point startedAt_;
    // When the last start asked where the pointer is, until its answer has come.
    std::optional<platform::Clock::time_point> pointerAskedAt_;
    std::int32_t featureAfterScreenChange_ = PFFeatureKindNone;
    bool animationInProgress_ = false;
    bool frozenFeature_ = false;
    platform::Value::Dictionary featureFreezeEnabled_;
    platform::Value::Dictionary uiSettings_;
    std::vector<std::uint64_t> hotKeyRefs_;
    std::optional<platform::Value::Array> hotKeyData_;
    platform::desktop::HotKeyHandlerId hotKeyHandler_ = 0;
    platform::desktop::MonitorId localFocusScreenMonitor_ = 0;
    platform::desktop::MonitorId globalFocusScreenMonitor_ = 0;
    std::uint64_t overlayClickMonitor_ = 0;
    std::vector<platform::ObserverToken> observers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::function<void()> stopObserver_;

    std::shared_ptr<PFVignetteControllerGL> vignetteController_;
    std::shared_ptr<PFMagnifierControllerGL> magnifierController_;
    std::shared_ptr<PFLaserControllerGL> laserController_;
    std::shared_ptr<PFFocusController> focusController_;
    std::unique_ptr<PFNoHighlightController> noHighlightController_;
    std::shared_ptr<PFVignetteControllerGL> stoppingVignetteController_;
    std::shared_ptr<PFMagnifierControllerGL> stoppingMagnifierController_;
    std::shared_ptr<PFLaserControllerGL> stoppingLaserController_;
    std::shared_ptr<PFFocusController> stoppingFocusController_;
};
